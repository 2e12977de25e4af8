// Running many files a few at a time, and the per-file argument arrays of a batch.
import { mergeArgs } from "../conversion/args";
import type { CropRect } from "../conversion/edits";
import { isSubtitleFormat } from "../catalogue/formats";
import { cancellableDelay, throwIfCancelled } from "./session";
import { extensionOf } from "./files";

export const DEFAULT_CONCURRENCY = 3;
export const BATCH_PAUSE_MS = 100;

/** The group size: a whole number of at least 1 (3 when missing, 0 or not a number), at most the item count. */
export function batchGroupSize(concurrency: unknown, count: number): number {
  const n = Math.floor(Number(concurrency));
  const size = Number.isFinite(n) && n !== 0 ? Math.max(1, n) : DEFAULT_CONCURRENCY;
  return Math.max(1, Math.min(size, count));
}

/**
 * Runs `worker` over the items, keeping up to the group size of them
 * converting: when one ends, the next item starts at once. A worker may
 * call `free` when its conversion is done and only its own follow-up work
 * (saving) is left: its slot then goes to the next item while it finishes.
 * Starts keep the pause: item k starts no sooner than `pauseMs` after item
 * k - size started, so items that end at once still go a group at a time, a
 * pause apart. A cancel stops the starts (one during a pause ends it at
 * once); a failing worker fails the batch. Either way the batch settles
 * only after every started worker has, so none is left behind. Answers the
 * non-null results in the order of the items, lists flattened.
 */
export async function runBatch<T, R>(
  items: readonly T[],
  {
    concurrency,
    worker,
    pauseMs = BATCH_PAUSE_MS,
  }: {
    concurrency?: unknown;
    worker: (item: T, index: number, free: () => void) => Promise<R | R[] | null | undefined>;
    pauseMs?: number;
  },
): Promise<R[]> {
  const size = batchGroupSize(concurrency, items.length);
  const answers: (R | R[] | null | undefined)[] = new Array(items.length);
  const started: number[] = [];
  const workers: Promise<void>[] = [];
  let next = 0;
  let failure: { error: unknown } | null = null;
  const lane = async () => {
    try {
      while (!failure && next < items.length) {
        const index = next++;
        const wait = index >= size ? started[index - size]! + pauseMs - Date.now() : 0;
        // A stopper: a cancel during the pause ends the batch at once.
        if (wait > 0) await cancellableDelay(wait);
        throwIfCancelled();
        if (failure) return;
        started[index] = Date.now();
        let free = () => {};
        const slot = new Promise<void>((resolve) => (free = resolve));
        workers.push(
          Promise.resolve()
            .then(() => worker(items[index]!, index, free))
            .then(
              (answer) => void (answers[index] = answer),
              (error) => void (failure ??= { error }),
            )
            .finally(free),
        );
        await slot;
      }
    } catch (error) {
      failure ??= { error };
    }
  };
  await Promise.all(Array.from({ length: items.length ? size : 0 }, lane));
  await Promise.all(workers);
  if (failure) throw (failure as { error: unknown }).error;
  throwIfCancelled();
  const results: R[] = [];
  for (const answer of answers) {
    if (answer === null || answer === undefined) continue;
    if (Array.isArray(answer)) results.push(...(answer.flat(Infinity as 1) as R[]).filter((r) => r !== null && r !== undefined));
    else results.push(answer);
  }
  return results;
}

/** Splits a filter chain at commas outside single quotes; a backslash protects the next character. */
function splitChain(chain: string): string[] {
  const parts: string[] = [];
  let current = "";
  let quoted = false;
  for (let i = 0; i < chain.length; i++) {
    const c = chain[i]!;
    if (c === "\\" && i + 1 < chain.length) {
      current += c + chain[++i];
      continue;
    }
    if (c === "'") quoted = !quoted;
    if (c === "," && !quoted) {
      parts.push(current);
      current = "";
      continue;
    }
    current += c;
  }
  parts.push(current);
  return parts;
}

/** Replaces the crop filter of "-vf"; undefined leaves the array, null removes the crop. */
export function applyCropToArgs(args: readonly string[], crop: CropRect | null | undefined): string[] {
  if (crop === undefined) return [...args];
  const at = args.indexOf("-vf");
  const parts = at >= 0 ? splitChain(args[at + 1] ?? "").filter((p) => p.trim() && !p.trimStart().startsWith("crop=")) : [];
  if (crop) parts.push(`crop=${crop.width}:${crop.height}:${crop.x}:${crop.y}`);
  const chain = parts.join(",");
  if (at >= 0) {
    const result = [...args];
    if (chain) result[at + 1] = chain;
    else result.splice(at, 2);
    return result;
  }
  return chain ? [...args, "-vf", chain] : [...args];
}

export interface FileArgsOptions {
  extraArgs?: readonly string[];
  crop?: CropRect | null;
  isMixedBatch?: boolean;
  includeSubtitleTimestamps?: boolean;
  defaultArgsFor?: (input: string, target: string) => { args: string[] } | string[];
}

/** The argument array for one file of a batch. */
export function buildFileArgs(
  file: { name: string },
  target: string,
  { extraArgs = [], crop, isMixedBatch = false, includeSubtitleTimestamps = true, defaultArgsFor }: FileArgsOptions,
): string[] {
  const input = extensionOf(file.name);
  let args = [...extraArgs];
  if (isMixedBatch && defaultArgsFor) {
    const defaults = defaultArgsFor(input, target);
    args = mergeArgs(Array.isArray(defaults) ? defaults : defaults.args, args);
  }
  if (isSubtitleFormat(input)) args.push("-subtitle-timestamps", includeSubtitleTimestamps ? "true" : "false");
  return applyCropToArgs(args, crop);
}

export interface MissingTool {
  tool: string | null;
  name: string | null;
}

const TOOL_NAMES: readonly [RegExp, string, string][] = [
  [/libreoffice/, "libreoffice", "LibreOffice"],
  [/pandoc/, "pandoc", "Pandoc"],
  [/imagemagick|magick/, "magick", "ImageMagick"],
  [/ffmpeg/, "ffmpeg", "FFmpeg"],
  [/latex|tex/, "tex", "TeX/LaTeX"],
];

/** Recognises the drivers' "… is required for this conversion, please install it …" sentence. */
export function parseMissingTool(message: unknown): MissingTool | null {
  const text = typeof message === "string" ? message : (message as { message?: unknown })?.message;
  if (typeof text !== "string" || !text.includes("required") || !(text.includes("install") || text.includes("settings"))) return null;
  const lower = text.toLowerCase();
  let best: { at: number; tool: string; name: string } | null = null;
  for (const [pattern, tool, name] of TOOL_NAMES) {
    const at = lower.search(pattern);
    if (at >= 0 && (!best || at < best.at)) best = { at, tool, name };
  }
  return best ? { tool: best.tool, name: best.name } : { tool: null, name: null };
}
