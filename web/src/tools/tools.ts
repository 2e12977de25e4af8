// Plain helpers about tools that any window uses: what is installed, the
// platform key, what a conversion lacks, and the texts derived from records.
import { invoke, listen } from "../bridge";
import { StoreClient } from "../bridge/store";
import { availableTools, missingTools, pathToolRequirements, TOOL_IDS } from "../catalogue/toolRequirements";
import { TOOL_EVENTS, type InstallState, type ToolsOverview } from "./records";

/** The ids of the detected tools (installed_tools). */
export function getInstalledTools(refresh = false): Promise<string[]> {
  return invoke<string[]>("installed_tools", { refresh });
}

let userOs: Promise<string> | null = null;

/** The platform key ("linux_x86_64"); asked once per page, "" when the command failed. Never rejects. */
export function getUserOs(): Promise<string> {
  userOs ??= invoke<string>("get_user_os").then(
    (os) => (typeof os === "string" ? os : ""),
    () => "",
  );
  return userOs;
}

/** The next tools://install-finished payload; listens for that one only. */
export function waitForInstallFinished(): Promise<InstallState> {
  return new Promise((resolve) => {
    let done = false;
    let stop: (() => void) | null = null;
    void listen<InstallState>(TOOL_EVENTS.installFinished, ({ payload }) => {
      if (done) return;
      done = true;
      stop?.();
      resolve(payload);
    }).then((unlisten) => {
      if (done) unlisten();
      else stop = unlisten;
    });
  });
}

const MIB = 1048576;

/** "" for 0 or nothing; whole megabytes (at least 1) below 1000 MiB, else gigabytes with one decimal. */
export function formatDownloadSize(bytes: number | null | undefined): string {
  if (!bytes) return "";
  const megabytes = bytes / MIB;
  if (megabytes >= 1000) return `${(megabytes / 1024).toFixed(1)} GB`;
  return `${Math.max(1, Math.round(megabytes))} MB`;
}

/** The installable tools, in TOOL_IDS order, that converting any of the inputs to the target lacks. */
export async function missingToolsFor(inputs: readonly string[], target: string): Promise<string[]> {
  const [installed, os] = await Promise.all([getInstalledTools(false), getUserOs()]);
  const available = availableTools(installed, os);
  const lacking = new Set<string>();
  for (const input of new Set(inputs)) {
    missingTools(pathToolRequirements(input, target), available).forEach((tool) => lacking.add(tool));
  }
  return TOOL_IDS.filter((tool) => lacking.has(tool));
}

/** "JPG, PNG → PDF": the distinct inputs upper-cased, an arrow, the target. */
export function conversionLabel(inputs: readonly string[], target: string): string {
  return `${[...new Set(inputs)].map((f) => f.toUpperCase()).join(", ")} → ${target.toUpperCase()}`;
}

/** The format upper-cased and split at its first "_"; later underscores stay in the rest. */
export function splitFormatName(format: string): [string, string] {
  const upper = format.toUpperCase();
  const at = upper.indexOf("_");
  return at < 0 ? [upper, ""] : [upper.slice(0, at), upper.slice(at + 1)];
}

/** "jats_archiving" shows as "JATS ARCHIVING", "a_b_c" as "A B_C". */
export function formatDisplayName(format: string): string {
  return splitFormatName(format).filter(Boolean).join(" ");
}

export const OPTIONAL_DEPENDENCIES_KEY = "installed_optional_dependencies";
const OPTIONAL_DEPENDENCIES = ["ffmpeg", "pandoc", "magick"];

/** Notes in settings.json that FFmpeg, Pandoc and ImageMagick are all there; otherwise does nothing. */
export async function recordOptionalDependencies(overview: ToolsOverview): Promise<void> {
  const installed = new Set(overview.tools.filter((tool) => tool.installed).map((tool) => tool.id));
  if (!OPTIONAL_DEPENDENCIES.every((id) => installed.has(id))) return;
  const store = await StoreClient.load("settings.json");
  await store.set(OPTIONAL_DEPENDENCIES_KEY, { value: true });
  await store.save();
}
