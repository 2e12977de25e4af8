// The worker's texts: progress titles, job summaries and sizes; and the
// native prompt and notification it shows them with.
import { invoke } from "../bridge";
import { readQuickSetting } from "./settings";
import { RIGHT_CLICK_NOTIFICATIONS_KEY, rightClickPreferenceValue } from "../shellMenu/preferences";
import { quickBaseName, type QuickItemResult, type QuickJob, type QuickRunOutcome } from "./types";

export type Translate = (key: string, values?: Readonly<Record<string, unknown>>) => string;

export type QuickSummary =
  | { alert: false; title: string; body: string; reveal: string | null }
  | { alert: true; title: string; body: string; failedFiles: string[] };

const MIB = 1048576;

export function formatQuickSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < MIB) return `${Math.max(1, Math.round(bytes / 1024))} KB`;
  const m = bytes / MIB;
  if (m >= 1000) return `${(m / 1024).toFixed(1)} GB`;
  if (m < 10) return `${m.toFixed(1)} MB`;
  return `${Math.round(m)} MB`;
}

export function quickProgressTitle(job: QuickJob, t: Translate): string {
  const name = quickBaseName(job.files[0] ?? "");
  const count = job.files.length;
  const one = count === 1;
  switch (job.action.action) {
    case "compress":
      return one ? t("Compressing {name}…", { name }) : t("Compressing {count} files…", { count });
    case "crop":
      return one ? t("Cropping {name}…", { name }) : t("Cropping {count} files…", { count });
    case "trim":
      return one ? t("Trimming {name}…", { name }) : t("Trimming {count} files…", { count });
    default: {
      const format = job.action.action === "convert" ? job.action.format.toUpperCase() : "";
      return one ? t("Converting {name} to {format}…", { name, format }) : t("Converting {count} files to {format}…", { count, format });
    }
  }
}

const shownName = (result: QuickItemResult): string =>
  quickBaseName(result.folder || result.savedPaths?.[0] || result.path);

/** Null when the run was cancelled. */
export function quickJobSummary(
  job: QuickJob,
  outcome: QuickRunOutcome,
  skipped: readonly { path: string }[],
  t: Translate,
): QuickSummary | null {
  if (outcome.cancelled) return null;
  const done = outcome.results.filter((r) => r.status === "done");
  const small = outcome.results.filter((r) => r.status === "already-small");
  const failed = outcome.results.filter((r) => r.status === "failed");
  const compress = job.action.action === "compress";
  const lines: string[] = [];
  if (done.length === 1) {
    const only = done[0]!;
    const name = shownName(only);
    lines.push(
      compress && only.sizes
        ? t("{name}: {before} → {after}", { name, before: formatQuickSize(only.sizes.before), after: formatQuickSize(only.sizes.after) })
        : t("Saved {name} next to the original", { name }),
    );
  } else if (done.length > 1) {
    lines.push(t("Saved {count} files next to the originals", { count: done.length }));
  }
  if (small.length === 1) lines.push(t("Already as small as it can get, so it was left as it is"));
  else if (small.length > 1) lines.push(t("{count} files were already as small as they can get, so they were left as they are", { count: small.length }));
  if (skipped.length > 0) {
    const one = skipped.length === 1;
    if (compress) lines.push(one ? t("This file can't be compressed yet") : t("{count} files can't be compressed yet", { count: skipped.length }));
    else lines.push(one ? t("This file can't be converted to this format") : t("{count} files can't be converted to this format", { count: skipped.length }));
  }
  if (failed.length > 0) {
    const one = failed.length === 1;
    const title = compress
      ? one ? t("Couldn't compress this file") : t("{count} files couldn't be compressed", { count: failed.length })
      : one ? t("Couldn't convert this file") : t("{count} files couldn't be converted", { count: failed.length });
    const first = failed[0]!;
    const body = [`${quickBaseName(first.path)}: ${first.error ?? ""}`, ...lines].join("\n");
    return { alert: true, title, body, failedFiles: failed.map((r) => r.path) };
  }
  let title: string;
  if (done.length > 0) {
    const action = job.action;
    title =
      action.action === "crop" ? t("Cropped")
        : action.action === "trim" ? t("Trimmed")
        : action.action === "compress" ? t("Compressed")
        : t("Converted to {format}", { format: action.action === "convert" ? action.format.toUpperCase() : "" });
  } else {
    title = compress ? t("Nothing to compress") : t("Nothing to convert");
  }
  const first = done[0];
  const reveal = first ? first.folder || first.savedPaths?.[0] || null : null;
  return { alert: false, title, body: lines.join("\n"), reveal };
}

/** A desktop notification, only when the user switched them on; failures are logged. */
export async function notifyQuick(title: string, body = "", reveal: string | null = null): Promise<void> {
  try {
    const on = rightClickPreferenceValue(RIGHT_CLICK_NOTIFICATIONS_KEY, await readQuickSetting(RIGHT_CLICK_NOTIFICATIONS_KEY));
    if (!on) return;
    await invoke("quick_notify", { title, body, reveal });
  } catch (error) {
    console.error("Notification failed", error);
  }
}

/** The chosen button's index, or null (closed, or the prompt failed). */
export async function promptQuick(title: string, message: string, buttons: string[]): Promise<number | null> {
  try {
    const answer = await invoke<number | null>("quick_prompt", { title, message, buttons });
    return typeof answer === "number" ? answer : null;
  } catch (error) {
    console.error("Prompt failed", error);
    return null;
  }
}
