// One right-click job from plan to summary: file access, the edit, the
// reservations, the tool prompt, the run, and the clean-up that always runs.
import { invoke } from "../bridge";
import { config } from "../catalogue/formats";
import { beginConversionSession, registerStopper, throwIfCancelled, type ConversionSession } from "../converter/session";
import { isGifSetupJob } from "../preview/gifEdit";
import { conversionLabel, formatDownloadSize, missingToolsFor, waitForInstallFinished } from "../tools/tools";
import type { ToolInfo, ToolsOverview } from "../tools/records";
import type { ToolLabel } from "../tools/toolLabels";
import { RIGHT_CLICK_REVEAL_KEY } from "../shellMenu/preferences";
import type { QuickEditResult } from "./portableQuickEdit";
import { notifyQuick, promptQuick, quickJobSummary, quickProgressTitle, type QuickSummary, type Translate } from "./messages";
import { planQuickJob } from "./plan";
import { discardQuickOutput, readQuickSourcesAhead, reserveQuickOutput, runQuickItems, type DefaultArgsFor, type QuickRunOptions } from "./runner";
import type { ProbeAhead } from "../controls/sourceProbe";
import { readQuickConcurrency, readRightClickPreference } from "./settings";
import type { PreparedMap, QuickItem, QuickJob, QuickJobPlan, QuickRunOutcome } from "./types";

export interface QuickContext {
  t: Translate;
  label: (id: string) => ToolLabel;
}

export type StopReason = "file-access" | "unsupported" | "tools" | "preview" | "cancelled";

export type QuickJobOutcome =
  | { job: QuickJob; outcome: QuickRunOutcome; skipped: QuickJobPlan["skipped"]; message: QuickSummary | null }
  | { job: QuickJob; reason: StopReason; outcome: QuickRunOutcome; skipped: [] }
  | { job: QuickJob; error: string };

export interface QuickJobObserver {
  onJobStart?(job: QuickJob): void;
  onJobComplete?(outcome: QuickJobOutcome): void;
  onConversionStart?(info: { job: QuickJob; items: QuickItem[]; session: ConversionSession }): void;
  onConversionEnd?(): void;
  onFile?: QuickRunOptions["onFile"];
  onLog?: QuickRunOptions["onLog"];
  onArguments?: QuickRunOptions["onArguments"];
  onSaved?: QuickRunOptions["onSaved"];
}

export interface SessionHolder {
  current: ConversionSession | null;
}

export const QUICK_NOTIFY_DELAY_MS = 2000;

const text = (error: unknown): string =>
  error && typeof (error as { message?: unknown }).message === "string" ? (error as Error).message : String(error);

const stopped = (job: QuickJob, reason: StopReason): QuickJobOutcome => ({
  job,
  reason,
  outcome: { cancelled: true, results: [] },
  skipped: [],
});

/** Discards every reservation still in the map, each once. */
async function discardQuickOutputs(prepared: PreparedMap): Promise<void> {
  const entries = [...prepared.values()];
  prepared.clear();
  for (const entry of entries) if ("reserved" in entry) await discardQuickOutput(entry.reserved);
}

/** Asks to add the tools the job lacks; true when the conversion may go on. */
export async function confirmQuickTools(job: QuickJob, items: readonly QuickItem[], context: QuickContext): Promise<boolean> {
  const byTarget = new Map<string, string[]>();
  for (const item of items) byTarget.set(item.target, [...(byTarget.get(item.target) ?? []), item.inputFormat]);
  const missing = new Set<string>();
  for (const [target, inputs] of byTarget) {
    try {
      (await missingToolsFor(inputs, target)).forEach((tool) => missing.add(tool));
    } catch {
      // none known
    }
  }
  throwIfCancelled();
  if (missing.size === 0) return true;

  let overview: ToolsOverview | null = null;
  try {
    overview = await invoke<ToolsOverview>("tools_overview", { refresh: false });
  } catch {
    overview = null;
  }
  throwIfCancelled();
  const ids = [...missing];
  const tools = ids.map((id) => overview?.tools?.find((tool) => tool.id === id) ?? ({ id, installable: false } as Partial<ToolInfo>));
  const { t } = context;
  const programs = ids.map((id) => context.label(id).program).join(" + ");
  const conversion = conversionLabel(items.map((item) => item.inputFormat), items[0]?.target ?? "");
  const title = t("{conversion} needs {programs}", { conversion, programs });

  if (tools.some((tool) => !tool.installable)) {
    const answer = await promptQuick(
      title,
      t("Some tools aren't available as downloads for this computer. Open setup for manual installation options."),
      [t("Open setup"), t("Try anyway"), t("Cancel")],
    );
    throwIfCancelled();
    if (answer === 0) await invoke("open_tool_setup", { firstRun: false, autoInstall: false }).catch((e) => console.error(e));
    return answer === 1;
  }

  const size = formatDownloadSize(tools.reduce((sum, tool) => sum + (tool.downloadSize ?? 0), 0)) || "…";
  const answer = await promptQuick(
    title,
    t("Add it now and this conversion will continue automatically. It downloads once ({size}) and needs no admin password.", { size }),
    [t("Add {programs}", { programs }), t("Try anyway"), t("Cancel")],
  );
  throwIfCancelled();
  if (answer === 1) return true;
  if (answer !== 0) return false;

  void notifyQuick(t("Adding {programs}…", { programs }), t("Your conversion will continue when it's ready."));
  // Subscribed before the install starts, so a quick finish is not missed.
  const finished = waitForInstallFinished();
  try {
    await invoke("install_tools", { tools: ids });
  } catch (error) {
    await promptQuick(t("Couldn't add {programs}", { programs }), text(error), [t("Close")]);
    return false;
  }
  const state = await finished;
  throwIfCancelled();
  const failures = (state.failed ?? []).filter((failure) => missing.has(failure.tool));
  if (failures.length > 0) {
    const lines = failures.map((failure) => `${context.label(failure.tool).program}: ${failure.error}`).join("\n");
    const choice = await promptQuick(t("Couldn't add {programs}", { programs }), lines, [t("Open in Morvane"), t("Cancel")]);
    throwIfCancelled();
    if (choice === 0) await invoke("open_files_in_main_window", { files: job.files }).catch((e) => console.error(e));
    return false;
  }
  return true;
}

const needsEditor = (job: QuickJob): boolean =>
  job.action.action === "crop" || job.action.action === "trim" || isGifSetupJob(job);

export async function runQuickJob(
  job: QuickJob,
  context: QuickContext,
  defaultArgsFor: DefaultArgsFor,
  holder: SessionHolder,
  observer: QuickJobObserver = {},
): Promise<QuickJobOutcome> {
  let plan = planQuickJob(job);
  if (plan.items.length > 0) {
    const ok = await invoke<boolean>("quick_prepare_file_access", { files: plan.items.map((item) => item.path) });
    if (!ok) return stopped(job, "file-access");
  }

  let previews = new Map<string, unknown>();
  if (needsEditor(job)) {
    const toEdit = isGifSetupJob(job)
      ? plan.items.filter((item) => config.videoFormats.includes(item.inputFormat) && item.inputFormat !== "gif")
      : plan.items;
    if (toEdit.length === 0) return stopped(job, "unsupported");
    if (!(await confirmQuickTools(job, toEdit, context))) return stopped(job, "tools");
    const { chooseQuickEditWithPreview } = await import("./compressionPreview");
    // The labels are for a native editor; the window's own editor draws its texts.
    const edit: QuickEditResult | null = await chooseQuickEditWithPreview({ ...job, files: toEdit.map((item) => item.path) }, {}, defaultArgsFor);
    if (!edit) return stopped(job, "preview");
    previews = edit.previews ?? new Map();
    job = { ...job, action: { ...job.action, strength: edit.strength, compressionArgs: edit.compressionArgs, edits: edit.edits } };
  }
  plan = planQuickJob(job);

  const prepared: PreparedMap = new Map();
  let timer: ReturnType<typeof setTimeout> | null = null;
  let unregister: () => void = () => {};
  let session: ConversionSession | null = null;
  let outcome: QuickRunOutcome = { cancelled: false, results: [] };
  let summary: QuickSummary | null = null;
  let notified: Promise<void> | null = null;
  let sourcesAhead: ProbeAhead | null = null;
  try {
    try {
      if (plan.items.length > 0) {
        // The sources' headers are read while the outputs are reserved and the tools checked.
        const lanes = await readQuickConcurrency();
        sourcesAhead = readQuickSourcesAhead(plan.items, lanes);
        session = await beginConversionSession(true);
        holder.current = session;
        unregister = registerStopper(() => discardQuickOutputs(prepared));
        for (const item of plan.items) {
          throwIfCancelled();
          try {
            prepared.set(item, { reserved: await reserveQuickOutput(item) });
          } catch (error) {
            prepared.set(item, { error: text(error) });
          }
          throwIfCancelled();
        }
        if (await readRightClickPreference(RIGHT_CLICK_REVEAL_KEY)) {
          const paths = [...prepared.values()].flatMap((entry) => ("reserved" in entry ? [entry.reserved.path] : []));
          if (paths.length > 0) await invoke("quick_reveal", { paths }).catch((e) => console.error(e));
        }
        if (!(await confirmQuickTools(job, plan.items, context))) return stopped(job, "tools");
        observer.onConversionStart?.({ job, items: plan.items, session });
        throwIfCancelled();
        const running = job;
        timer = setTimeout(() => {
          timer = null;
          void notifyQuick(quickProgressTitle(running, context.t), context.t("It'll be saved next to the original."));
        }, QUICK_NOTIFY_DELAY_MS);
        throwIfCancelled();
        outcome = await runQuickItems(plan.items, {
          session,
          prepared,
          previews,
          concurrency: lanes,
          sourcesAhead,
          defaultArgsFor,
          onLog: observer.onLog,
          onArguments: observer.onArguments,
          onSaved: observer.onSaved,
          onFile: observer.onFile,
        });
      }
      summary = quickJobSummary(job, outcome, plan.skipped, context.t);
      if (summary && !summary.alert) notified = notifyQuick(summary.title, summary.body, summary.reveal);
    } catch (error) {
      if (session?.cancelled) return stopped(job, "cancelled");
      throw error;
    }
  } finally {
    if (timer) clearTimeout(timer);
    sourcesAhead?.stop();
    unregister();
    await discardQuickOutputs(prepared);
    if (session) {
      await session.finish().catch((e) => console.error(e));
      holder.current = null;
    }
    for (const preview of previews.values()) await removePreviewFiles(preview);
    observer.onConversionEnd?.();
  }

  if (!summary) return { job, outcome, skipped: plan.skipped, message: null };
  const shown = outcome.results
    .filter((result) => result.status === "done")
    .flatMap((result) => (result.folder ? [result.folder] : result.savedPaths?.[0] ? [result.savedPaths[0]] : []));
  if (shown.length > 0 && (await readRightClickPreference(RIGHT_CLICK_REVEAL_KEY))) {
    await invoke("quick_reveal", { paths: shown }).catch((e) => console.error(e));
  }
  if (summary.alert) {
    const answer = await promptQuick(summary.title, summary.body, [context.t("Open in Morvane"), context.t("Close")]);
    if (answer === 0) await invoke("open_files_in_main_window", { files: summary.failedFiles }).catch((e) => console.error(e));
  } else {
    await notified;
  }
  return { job, outcome, skipped: plan.skipped, message: summary };
}

/** An editor's kept preview: its resources' temporary files, then its own. */
async function removePreviewFiles(preview: unknown): Promise<void> {
  const p = preview as { previewResources?: { tempFilePath?: string }[]; tempFilePath?: string } | null;
  const paths = [...(p?.previewResources ?? []).map((r) => r.tempFilePath), p?.tempFilePath].filter((x): x is string => !!x);
  for (const filePath of paths) await invoke("remove_owned_temp_file", { filePath }).catch((e) => console.error(e));
}

