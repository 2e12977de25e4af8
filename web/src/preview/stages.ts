// The pure rules of a progressive preview: which viewer an output needs,
// the stages a source is previewed in (cheap first, full last), the
// arguments of a partial stage, and the final size estimated from a partial
// run.
import { isAudioFormat, isImageFormat, isVideoFormat } from "../catalogue/formats";
import { isVideoRecompressOnly } from "../conversion/presets";
import { PREVIEW_START_MARKER } from "../conversion/markers";
import { trimSegments, type TrimEdit } from "../conversion/edits";
import { extensionOf } from "../converter/files";

export type PreviewKind = "image" | "video" | "audio" | "pdf" | "document";
export type StageName = "draft" | "frames" | "clip" | "sample" | "pages" | "full";

export interface PreviewStage {
  stage: StageName;
  start: number;
  duration?: number;
  position?: number;
  pages?: number;
  draft?: boolean;
}

const DOCUMENT_FORMATS: ReadonlySet<string> = new Set([
  "cbz", "cbt", "docx", "md", "markdown", "txt", "csv", "tsv", "json", "xml", "yaml", "yml", "html", "srt", "vtt", "ics",
]);

const lower = (format: unknown): string => (typeof format === "string" ? format.toLowerCase() : "");

/** The viewer a format needs, or null when it has none. */
export function previewKind(format: unknown): PreviewKind | null {
  const f = lower(format);
  if (isImageFormat(f)) return "image";
  if (isVideoFormat(f)) return "video";
  if (isAudioFormat(f)) return "audio";
  if (f === "pdf") return "pdf";
  if (DOCUMENT_FORMATS.has(f)) return "document";
  return null;
}

/** A video made from sound is shown as sound. */
export function outputPreviewKind(input: unknown, output: unknown): PreviewKind | null {
  if (isAudioFormat(lower(input)) && isVideoFormat(lower(output))) return "audio";
  return previewKind(output);
}

export const isVideoToVideo = (from: unknown, to: unknown): boolean => isVideoFormat(lower(from)) && isVideoFormat(lower(to));

const isMedia = (format: string) => isVideoFormat(format) || isAudioFormat(format);
export const isMediaToMedia = (from: unknown, to: unknown): boolean => isMedia(lower(from)) && isMedia(lower(to));

const VIEWABLE: ReadonlySet<string> = new Set(["image", "video", "audio", "pdf", "document"]);

export function canShowPortablePreview({ nativeMac, files, kind }: { nativeMac?: boolean; files?: readonly unknown[] | null; kind?: string | null }): boolean {
  return !nativeMac && !!files && files.length > 0 && typeof kind === "string" && VIEWABLE.has(kind);
}

/** Seconds of "h:m:s", "m:s" or "s"; empty or missing text is 0, a field that is no number counts 0. */
export function parseTimecode(text: unknown): number {
  const value = typeof text === "string" && text !== "" ? text : "0";
  return value.split(":").reduce((sum, field) => {
    const n = Number(field);
    return sum * 60 + (field.trim() !== "" && Number.isFinite(n) ? n : 0);
  }, 0);
}

const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

export interface StageRequest {
  video?: boolean;
  position?: number;
  duration?: number;
  frameRate?: number;
  trim?: TrimEdit | { start?: number; end?: number; removed?: TrimEdit["removed"] } | null;
  large?: boolean;
  sound?: boolean;
}

// The trim's kept sections, or null without removed sections (or with a range they cannot apply to).
function keptSegments(start: number, end: number, trim: StageRequest["trim"]) {
  if (!trim || !Array.isArray(trim.removed) || trim.removed.length === 0 || !Number.isFinite(end)) return null;
  try {
    return trimSegments({ start, end, removed: trim.removed });
  } catch {
    return null;
  }
}

export function previewStagesFor({ video = false, position = 0, duration = 0, frameRate = 30, trim, large = false, sound = false }: StageRequest = {}): PreviewStage[] {
  const s = finite(trim?.start) ? trim!.start! : 0;
  if (!video) return [{ stage: "full", start: s }];
  const e = finite(trim?.end) ? trim!.end! : finite(duration) && duration > 0 ? duration : Infinity;
  const c = finite(frameRate) && frameRate > 0 ? Math.min(frameRate, 240) : 30;
  let p = finite(position) ? position : 0;
  p = Math.min(Math.max(p, s), Math.max(s, e - 1 / c));
  const segments = keptSegments(s, e, trim);
  if (segments) {
    const next = segments.find((segment) => segment.end > p);
    if (next) p = Math.max(p, next.start);
    else p = Math.max(s, (segments.length > 0 ? segments[segments.length - 1]!.end : e) - 1 / c);
  }
  const window = (stage: StageName, before: number, after: number): PreviewStage => {
    const w = Math.max(s, p - before);
    return { stage, start: w, duration: Math.min(e, p + after) - w, position: p };
  };
  const full: PreviewStage = { stage: "full", start: s, position: p };
  if (sound && !large) return [window("clip", 1, 4), full];
  return [window("frames", 3 / c, 4 / c), window("clip", 1, 4), large ? window("sample", 0, 20) : full];
}

export function pdfPreviewStages(format: unknown, { draft = false }: { draft?: boolean } = {}): PreviewStage[] {
  if (lower(format) !== "pdf") return [];
  const stages: PreviewStage[] = [];
  if (draft) stages.push({ stage: "draft", pages: 1, draft: true, start: 0 });
  stages.push({ stage: "pages", pages: 1, start: 0 }, { stage: "sample", pages: 3, start: 0 });
  return stages;
}

const STAGE_DROPPED: ReadonlySet<string> = new Set(["-ss", "-t", PREVIEW_START_MARKER]);

/** A full stage converts with the arguments as they are; a partial one reads only its window. */
export function previewStageArgs(args: readonly string[], stage: PreviewStage): string[] {
  if (stage.stage === "full") return [...args];
  const out: string[] = [];
  for (let i = 0; i < args.length; i++) {
    if (STAGE_DROPPED.has(args[i]!)) {
      i++;
      continue;
    }
    out.push(args[i]!);
  }
  out.push(PREVIEW_START_MARKER, String(stage.start), "-t", String(stage.duration ?? 0));
  return out;
}

export { trimmedDuration } from "./estimates";

export function estimateFromRate(bytes: unknown, seconds: unknown, total: unknown): number | null {
  if (!finite(bytes) || bytes <= 0 || !finite(seconds) || seconds < 0.25 || !finite(total) || total <= 0) return null;
  return Math.round((bytes * total) / seconds);
}

const UNIT_BYTES: Record<string, number> = { b: 1, kb: 1024, kib: 1024, mb: 1024 * 1024, mib: 1024 * 1024 };
const SIZE_FIELD = /\b(?:size|Lsize)\s*=\s*(\d+(?:\.\d+)?)\s*(KiB|MiB|kB|MB|B)\b/i;
const TIME_FIELD = /time=\s*(\d+):(\d+):(\d+(?:\.\d+)?)/;
const SOURCE_RELATIVE = /Source-relative estimate: (\d+(?:\.\d+)?) bytes\/s/;
const CARRY_LIMIT = 4096;
const REPORT_INTERVAL_MS = 200;

/** A log consumer that turns a tool's progress lines into estimates of the final size. */
export function previewSizeEstimator(total: number, onEstimate: (bytes: number) => void, clock: () => number = Date.now): (line: string) => void {
  let carry = "";
  let settled = false;
  let lastReport = -Infinity;
  const consider = (piece: string) => {
    const size = SIZE_FIELD.exec(piece);
    const time = TIME_FIELD.exec(piece);
    if (!size || !time) return;
    const bytes = Number(size[1]) * UNIT_BYTES[size[2]!.toLowerCase()]!;
    const seconds = Number(time[1]) * 3600 + Number(time[2]) * 60 + Number(time[3]);
    const estimate = estimateFromRate(bytes, seconds, total);
    if (estimate === null) return;
    const now = clock();
    if (now - lastReport < REPORT_INTERVAL_MS) return;
    lastReport = now;
    onEstimate(estimate);
  };
  return (line: string) => {
    if (settled) return;
    const text = String(line);
    const relative = SOURCE_RELATIVE.exec(text);
    if (relative && total > 0) {
      settled = true;
      onEstimate(Math.round(Number(relative[1]) * total));
      return;
    }
    carry = (carry + text).slice(-CARRY_LIMIT);
    const pieces = carry.split(/[\r\n]+/);
    const last = pieces.pop() ?? "";
    if (TIME_FIELD.test(last)) {
      pieces.push(last);
      carry = "";
    } else {
      carry = last;
    }
    for (const piece of pieces) if (piece !== "") consider(piece);
  };
}

export interface PageSample {
  pages: number; // pages the sample held
  bytes: number; // what converting them wrote, every output together
}

/**
 * The whole document's output size from its page samples: with two samples
 * of different lengths, the part every output has once plus a part per
 * page; with one, in proportion to the pages. A sample that holds the whole
 * document is the answer itself. Null without a page count or a usable sample.
 */
export function estimateFromPages(samples: readonly PageSample[], documentPages: number | null | undefined): number | null {
  if (!finite(documentPages) || documentPages < 1) return null;
  const usable = samples.filter((s) => finite(s.pages) && s.pages >= 1 && finite(s.bytes) && s.bytes > 0).sort((a, b) => a.pages - b.pages);
  const largest = usable.at(-1);
  if (!largest) return null;
  if (largest.pages >= documentPages) return Math.round(largest.bytes);
  const smaller = usable.find((s) => s.pages < largest.pages);
  if (smaller && largest.bytes > smaller.bytes) {
    const perPage = (largest.bytes - smaller.bytes) / (largest.pages - smaller.pages);
    return Math.round(Math.max(largest.bytes, largest.bytes + perPage * (documentPages - largest.pages)));
  }
  return Math.round((largest.bytes * documentPages) / largest.pages);
}

export interface SizedOutput {
  estimatedBytesPerSecond?: number;
  tempFilePath?: string;
  url?: string;
}

/** The final size a partial stage's output points to, or null for a full stage or an unreadable output. */
export async function sampledPreviewBytes<O extends SizedOutput>(
  output: O,
  stage: PreviewStage,
  total: number,
  sizeOf: (output: O) => Promise<number | null>,
): Promise<number | null> {
  if (stage.stage === "full") return null;
  const rate = output.estimatedBytesPerSecond;
  if (finite(rate) && rate > 0 && finite(total) && total > 0) return rate * total;
  let size: number | null = null;
  try {
    size = await sizeOf(output);
  } catch {
    size = null;
  }
  return estimateFromRate(size, stage.duration, total);
}

/** The source as the estimate bound sees it: a name (for its extension) and, when known, a size. */
export interface EstimateSource {
  readonly name: string;
  readonly size?: number;
}

const sourceSize = (file: EstimateSource): number | null => (finite(file.size) && file.size >= 0 ? file.size : null);

/** A same-container recompression never ends up larger than its source. */
export function boundedPreviewEstimate(file: EstimateSource, format: string, args: readonly string[], estimate: number): number {
  const size = sourceSize(file);
  if (size !== null && isVideoRecompressOnly(extensionOf(file.name), format, args)) return Math.min(estimate, size);
  return estimate;
}

export interface GuardedOutput {
  estimatedBytes?: number | null;
  sourcePreview?: boolean;
  start?: number;
}

/** An output whose estimate the bound lowers shows the source itself, with the source's size. */
export function applyPreviewSizeGuard<T extends GuardedOutput>(file: EstimateSource, format: string, args: readonly string[], output: T): T {
  const estimate = output.estimatedBytes;
  if (!finite(estimate) || estimate <= 0) return output;
  if (boundedPreviewEstimate(file, format, args, estimate) >= estimate) return output;
  return { ...output, estimatedBytes: sourceSize(file), sourcePreview: true, start: 0 };
}
