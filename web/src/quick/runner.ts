// Converts the planned items of one right-click job with the page's engine
// and saves each result onto the name the native side reserved beside its
// source. Items run as a queue of a few at a time; a per-file failure
// becomes a result.
import { invoke } from "../bridge";
import { isAudioFormat, isVideoFormat } from "../catalogue/formats";
import { buildFileArgs, parseMissingTool, runBatch } from "../converter/batch";
import { cleanupOutputs, convertOne, readFileWithinMemoryLimit, type ConversionResult } from "../converter/dispatcher";
import { host } from "../converter/host";
import { pathToFile } from "../converter/intake";
import { saveConversionOutputs } from "../converter/saving";
import { beginConversionSession, isCancellation, throwIfCancelled, type ConversionSession } from "../converter/session";
import { outputExtension, producesPandocBundle, savePandocBundle } from "../drivers/pandocBundle";
import { probeFfmpegSourcesTogether, type ConversionOutput } from "../drivers/ffmpeg";
import type { ProbeAhead } from "../controls/sourceProbe";
import { getMaxInMemoryFileSizeMB } from "../preferences/desktopMemoryLimit";
import { quickBaseName, type PreparedMap, type QuickItem, type QuickItemResult, type QuickRunOutcome, type ReservedOutput } from "./types";

export type DefaultArgsFor = (input: string, target: string) => { args: string[] } | string[];

export interface SavedQuickOutput {
  alreadySmall?: boolean;
  savedPaths: string[];
  folder?: string;
  sizes?: { before: number; after: number } | null;
}

export interface QuickRunOptions {
  onFile?: (path: string, status: Record<string, unknown>) => void;
  onSession?: (session: ConversionSession) => void;
  onLog?: (line: string, item: QuickItem) => void;
  onArguments?: (info: { item: QuickItem; args: string[] }) => void;
  onSaved?: (info: { item: QuickItem; kind: ConversionResult["kind"]; output: unknown; saved: SavedQuickOutput }) => unknown;
  defaultArgsFor?: DefaultArgsFor;
  concurrency?: number;
  session?: ConversionSession;
  prepared?: PreparedMap;
  /** Finished full-file previews from an editor, by source path; the editor here makes none. */
  previews?: Map<string, unknown>;
  /** Seams for tests: the engine's conversion and the in-memory limit. */
  convert?: typeof convertOne;
  memoryLimitMB?: () => Promise<number>;
  /** Reads already started for these items (`readQuickSourcesAhead`), stopped by the caller; else the run starts its own. */
  sourcesAhead?: ProbeAhead;
}

const text = (error: unknown): string =>
  error && typeof (error as { message?: unknown }).message === "string" ? (error as Error).message : String(error);

/** Reserves the item's output beside its source; a folder when the conversion writes a resource bundle. */
export async function reserveQuickOutput(item: QuickItem, folder?: boolean): Promise<ReservedOutput> {
  const asFolder = folder ?? producesPandocBundle({ name: quickBaseName(item.path) }, item.target);
  return invoke<ReservedOutput>("quick_reserve_output", {
    source: item.path,
    extension: outputExtension(item.target),
    compress: item.compress,
    folder: asFolder,
  });
}

/** Drops the placeholder while it is still empty; never fails. */
export async function discardQuickOutput(reserved: ReservedOutput): Promise<void> {
  try {
    await invoke("quick_discard_output", { path: reserved.path });
  } catch (error) {
    console.error("Could not discard the reserved output", error);
  }
}

/** The output is in place: the native side forgets the reservation. Never fails. */
export async function releaseQuickOutput(reserved: ReservedOutput): Promise<void> {
  await invoke("quick_release_output", { path: reserved.path }).catch(() => {});
}

/** Removes a result's owned temporary files (resources first) and revokes its blob URLs. */
export async function disposeQuickOutputs(entry: unknown): Promise<void> {
  const state = { log: () => {}, protectedPaths: new Set<string>(), removedPaths: new Set<string>(), revokedUrls: new Set<string>() };
  const artifacts = (entry as { artifacts?: unknown })?.artifacts;
  const flat = ([artifacts ?? entry] as unknown[]).flat(Infinity as 1) as (ConversionOutput & { previewResources?: unknown })[];
  for (const output of flat) {
    if (!output) continue;
    if (output.previewResources) await disposeQuickOutputs(output.previewResources);
    await cleanupOutputs(output, state);
  }
}

const PAGE_LINE = /^Reading page (\d+) of (\d+)\.\.\.$/;
const WORD_STAGES: Readonly<Record<string, number>> = {
  "Rebuilding paragraphs, lists and tables...": 0.85,
  "Writing the Word document...": 0.92,
  "PDF to Word conversion completed successfully!": 0.97,
};

/** The PDF-to-Word progress a log line stands for, or null. */
export function pdfToWordProgress(line: string): number | null {
  const page = PAGE_LINE.exec(line);
  if (page) {
    const [p, n] = [Number(page[1]), Number(page[2])];
    return n > 0 ? (0.85 * (p - 1)) / n : null;
  }
  return WORD_STAGES[line] ?? null;
}

/**
 * Audio and video go to FFmpeg by their path, so reading them into the page
 * first is only a copy over the channel (a large share of a short file's
 * time); they stay path-backed whatever their size.
 */
export const byPathOnly = (item: QuickItem): boolean => isAudioFormat(item.inputFormat) || isVideoFormat(item.inputFormat);

async function sizeOf(path: string | undefined | null): Promise<number | null> {
  if (!path) return null;
  try {
    const info = await host().stat(path);
    return Number.isFinite(info.size) ? info.size : null;
  } catch {
    return null;
  }
}

/**
 * Saves a converted item onto its reservation. The reservation is settled
 * here exactly once: released when the output is in place, discarded when
 * the result is not smaller or saving failed.
 */
export async function saveQuickOutput(
  item: QuickItem,
  kind: ConversionResult["kind"],
  output: unknown,
  reserved: ReservedOutput,
  log: (line: string) => void,
): Promise<SavedQuickOutput> {
  let current = reserved;
  let settled = false;
  try {
    let sizes: { before: number; after: number } | null = null;
    if (kind === "single" && item.compress) {
      const before = await sizeOf(item.path);
      const after = await sizeOf((output as ConversionOutput).tempFilePath);
      if (before !== null && after !== null) {
        sizes = { before, after };
        if (after >= before) {
          await disposeQuickOutputs(output);
          settled = true;
          await discardQuickOutput(current);
          return { alreadySmall: true, savedPaths: [], sizes };
        }
      }
    }
    const needsFolder = kind === "multiple" || kind === "bundle";
    if (current.folder !== needsFolder) {
      const previous = current;
      settled = true;
      await discardQuickOutput(previous);
      current = await reserveQuickOutput(item, needsFolder);
      settled = false;
    }
    if (kind === "single") {
      await saveConversionOutputs(output as ConversionOutput, { kind: "file", path: current.path, replaceable: true }, log);
      await disposeQuickOutputs(output);
      return { savedPaths: [current.path], sizes };
    }
    if (kind === "bundle") {
      const saved = await savePandocBundle(output, { folder: current.path });
      return { savedPaths: saved.savedPaths, folder: current.path };
    }
    const saved = (await saveConversionOutputs(output as ConversionOutput[], { kind: "folder", folder: current.path }, log)) as ConversionOutput[];
    await disposeQuickOutputs(output);
    return { savedPaths: saved.map((o) => o.tempFilePath ?? o.filename), folder: current.path };
  } catch (error) {
    if (!settled) {
      settled = true;
      await discardQuickOutput(current);
    }
    throw error;
  } finally {
    if (!settled) await releaseQuickOutput(current);
  }
}

/** The items converting at once: the setting, 3 when it is missing, 0 or not a number. */
const quickLanes = (concurrency: unknown): number => {
  const c = Number(concurrency);
  return Math.max(1, Math.floor(Number.isFinite(c) && c !== 0 ? c : 3));
};

/**
 * Starts reading what the items' conversions read first (their sources'
 * headers): one FFmpeg run for the first items' and one for the next
 * group's, so a job's reads cost two start-ups rather than one a file.
 */
export function readQuickSourcesAhead(items: readonly QuickItem[], concurrency: unknown): ProbeAhead {
  return probeFfmpegSourcesTogether(
    items.map((item) => ({ name: quickBaseName(item.path), path: item.path, format: item.target })),
    quickLanes(concurrency),
  );
}

/** Runs the items a few at a time, the next starting as soon as one ends; results in completion order. */
export async function runQuickItems(items: readonly QuickItem[], options: QuickRunOptions = {}): Promise<QuickRunOutcome> {
  const own = options.session ? null : await beginConversionSession(true);
  const session = options.session ?? own!;
  options.onSession?.(session);
  const prepared: PreparedMap = options.prepared ?? new Map();
  const convert = options.convert ?? convertOne;
  const results: QuickItemResult[] = [];
  try {
    let limit = 100;
    try {
      limit = await (options.memoryLimitMB ?? getMaxInMemoryFileSizeMB)();
    } catch {
      limit = 100;
    }
    const lanes = quickLanes(options.concurrency);
    const budget = limit / lanes;

    // Each item's headers are read while the items before it convert.
    const ahead = options.sourcesAhead ?? readQuickSourcesAhead(items, lanes);
    const runItem = async (item: QuickItem, index: number, free: () => void): Promise<void> => {
      ahead.reached(index);
      let held: ReservedOutput | null = null;
      try {
        options.onFile?.(item.path, { status: "converting" });
        if (item.needsEdit) throw new Error("Confirm the edit before converting");
        const entry = prepared.get(item);
        prepared.delete(item);
        if (entry && "error" in entry) throw new Error(entry.error);
        held = entry?.reserved ?? (await reserveQuickOutput(item));
        throwIfCancelled();
        const file = await pathToFile(item.path, byPathOnly(item) ? 0 : budget, { readWithinLimit: readFileWithinMemoryLimit });
        throwIfCancelled();
        const args = buildFileArgs(file, item.target, {
          extraArgs: item.extraArgs,
          isMixedBatch: true,
          includeSubtitleTimestamps: true,
          defaultArgsFor: options.defaultArgsFor,
        });
        options.onArguments?.({ item, args });
        const toWord = item.inputFormat === "pdf" && item.target === "docx";
        const progressPath = held.path;
        const result = await convert({
          file,
          selectedFormat: item.target,
          args,
          local: true,
          originalFilePath: item.path,
          outputPath: null,
          onLog: (line) => {
            options.onLog?.(line, item);
            const fraction = pdfToWordProgress(line);
            if (fraction !== null || toWord) {
              invoke("quick_update_progress", { path: progressPath, fraction, message: line }).catch((e) => console.error(e));
            }
          },
        });
        // Converted: the next item starts while this one is saved.
        free();
        const reserved = held;
        held = null; // from here the save step settles the reservation
        const saved = await saveQuickOutput(item, result.kind, result.output, reserved, (line) => options.onLog?.(line, item));
        await options.onSaved?.({ item, kind: result.kind, output: result.output, saved });
        const done: QuickItemResult = saved.alreadySmall
          ? { path: item.path, status: "already-small", sizes: saved.sizes ?? null }
          : { path: item.path, status: "done", savedPaths: saved.savedPaths, folder: saved.folder ?? null, sizes: saved.sizes ?? null };
        options.onFile?.(item.path, done as unknown as Record<string, unknown>);
        results.push(done);
      } catch (error) {
        if (held) await discardQuickOutput(held);
        if (session.cancelled) return;
        const message = text(error);
        // The alert gives the reason in a dialog; the console keeps it where the program's output is read.
        console.error(`Right-click item failed: ${item.path}:`, message);
        invoke("quick_update_progress", { path: item.path, fraction: null, message: `Failed: ${message}` }).catch((e) => console.error(e));
        const failed: QuickItemResult = { path: item.path, status: "failed", error: message, missingTool: parseMissingTool(message)?.tool ?? null };
        options.onFile?.(item.path, failed as unknown as Record<string, unknown>);
        results.push(failed);
      }
    };

    try {
      // A queue that keeps `lanes` items converting: a slow file holds up only its own lane.
      await runBatch(items, { concurrency: lanes, pauseMs: 0, worker: runItem });
    } catch (error) {
      if (!session.cancelled && !isCancellation(error)) throw error;
      if (!session.cancelled) throw error;
    } finally {
      if (!options.sourcesAhead) ahead.stop();
    }
  } finally {
    if (own) await own.finish().catch((e) => console.error(e));
  }
  return { cancelled: session.cancelled, results };
}
