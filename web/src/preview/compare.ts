// Pure rules of the before-and-after view: the crop box, where playback
// inside a trim goes, how source time maps to a partial preview's time, and
// the size and message texts.
import { textKey } from "../i18n/translate";
import { outputToSourceTime, sourceToOutputTime, speedSegments, type CropRect, type SpeedSegment, type TrimEdit } from "../conversion/edits";

const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

/**
 * The crop a video output gets: its encoders and FFmpeg's crop filter keep
 * only even sizes and offsets of a subsampled frame, so the box shows the
 * even rectangle the run will use (at least 2 × 2, inside the frame).
 */
export function evenCrop(crop: CropRect, width: number, height: number): CropRect {
  const even = (v: number) => Math.floor(v / 2) * 2;
  const w = Math.max(2, even(crop.width));
  const h = Math.max(2, even(crop.height));
  return normalizeCrop({ x: even(crop.x), y: even(crop.y), width: w, height: h }, width, height);
}

/** A crop inside a frame of width × height: whole pixels, at least 1 × 1, never past an edge. */
export function normalizeCrop(crop: Partial<CropRect> | null | undefined, width: number, height: number): CropRect {
  const frameW = Math.max(1, Math.round(width));
  const frameH = Math.max(1, Math.round(height));
  const w = clamp(Math.round(finite(crop?.width) ? crop!.width! : frameW), 1, frameW);
  const h = clamp(Math.round(finite(crop?.height) ? crop!.height! : frameH), 1, frameH);
  const x = clamp(Math.round(finite(crop?.x) ? crop!.x! : 0), 0, frameW - w);
  const y = clamp(Math.round(finite(crop?.y) ? crop!.y! : 0), 0, frameH - h);
  return { x, y, width: w, height: h };
}

export const ASPECT_PRESETS = [
  { label: "1:1", ratio: 1 },
  { label: "4:3", ratio: 4 / 3 },
  { label: "16:9", ratio: 16 / 9 },
  { label: "9:16", ratio: 9 / 16 },
] as const;

/**
 * The box of an aspect preset: x and y kept, as wide as the ratio allows.
 * Kept x and y can push the box past the frame, so it is normalised too
 * (FFmpeg refuses a crop that leaves the picture).
 */
export function aspectCrop(crop: Partial<CropRect> | null | undefined, ratio: number, width: number, height: number): CropRect {
  const w = Math.min(width, height * ratio);
  return normalizeCrop({ x: crop?.x ?? 0, y: crop?.y ?? 0, width: w, height: w / ratio }, width, height);
}

/** Where playback at source time t goes inside a trim, and at which rate; null without kept sections. */
export function playbackPoint(trim: TrimEdit | null | undefined, t: number): { time: number; rate: number } | null {
  let sections: SpeedSegment[];
  try {
    sections = trim ? speedSegments(trim) : [];
  } catch {
    return null;
  }
  if (sections.length === 0) return null;
  const inside = sections.find((s) => t >= s.start && t < s.end);
  if (inside) return { time: t, rate: inside.rate || 1 };
  const next = sections.find((s) => s.start > t) ?? sections[0]!;
  return { time: next.start, rate: next.rate || 1 };
}

export interface TimedOutput {
  start?: number;
  sourcePreview?: boolean;
}

/** Source time → time in the shown output (a partial preview starts at its own 0). */
export function sourceToPreviewTime(sections: readonly SpeedSegment[], output: TimedOutput | null | undefined, t: number, noEncode = false): number {
  if (noEncode || !output || output.sourcePreview) return t;
  return sourceToOutputTime(sections, t) - sourceToOutputTime(sections, output.start ?? 0);
}

export function previewToSourceTime(sections: readonly SpeedSegment[], output: TimedOutput | null | undefined, t: number, noEncode = false): number {
  if (noEncode || !output || output.sourcePreview) return t;
  return outputToSourceTime(sections, t + sourceToOutputTime(sections, output.start ?? 0));
}

/** "12.3 KB" below a million bytes, else "4.5 MB"; null for no number. */
export function formatPreviewSize(bytes: unknown): string | null {
  if (!finite(bytes)) return null;
  if (bytes < 1_000_000) return `${(bytes / 1000).toFixed(1)} KB`;
  return `${(bytes / 1_000_000).toFixed(1)} MB`;
}

/** The grip's left edge in pixels: at the split, 15 px inside each edge. */
export const splitGripPosition = (percent: number, width: number): number => clamp((percent / 100) * width, 15, Math.max(15, width - 15));

export const NETWORK_SENTENCE = textKey("Couldn't download the converter. Check your internet connection and try again.");
export const UNPLAYABLE_SENTENCE = textKey("This output codec cannot be played here. You can still convert and save it.");
export const MEMORY_PAUSE_SENTENCE = textKey("Preview paused by the memory limit in Settings.");
// The badge texts, translated by the view.
const UPDATING = textKey("Updating preview…");
const DRAFT = textKey("Draft preview");
const SAMPLE = textKey("Sample preview");
const ESTIMATED = textKey("estimated");
const SAMPLE_ONLY = textKey("for the sample only");
const NETWORK_HINTS = /conversion engine|failed to fetch|load failed|networkerror/i;

/** The message under the preview, first match; null when all is well. */
export function previewMessage({
  sourceError,
  memoryLimitKnown,
  unplayable,
  previewError,
}: {
  sourceError?: string | null;
  memoryLimitKnown: boolean;
  unplayable: boolean;
  previewError?: string | null;
}): string | null {
  if (sourceError) return sourceError;
  if (!memoryLimitKnown) return MEMORY_PAUSE_SENTENCE;
  if (unplayable) return UNPLAYABLE_SENTENCE;
  if (previewError && NETWORK_HINTS.test(previewError)) return NETWORK_SENTENCE;
  return previewError || null;
}

export interface BadgeOutput {
  stage?: string;
  draft?: boolean;
  estimatedBytes?: number | null;
}

/** The text after "After · ", first match; null for the bare badge. */
export function afterBadgeDetail({
  stale,
  output,
  noEncode,
  sourceSize,
  outputSize,
  loading,
  translate = (text) => text,
}: {
  stale: boolean;
  output: BadgeOutput | null;
  noEncode: boolean;
  sourceSize: number | null;
  outputSize: number | null;
  loading: boolean;
  translate?: (text: string) => string;
}): string | null {
  if (stale) return translate(UPDATING);
  if (output?.draft) return translate(DRAFT);
  const estimate = finite(output?.estimatedBytes) && output!.estimatedBytes! > 0 ? `~${formatPreviewSize(output!.estimatedBytes)} ${translate(ESTIMATED)}` : null;
  if (output?.stage === "sample" && (output as { previewPages?: number }).previewPages) return estimate ? `${translate(SAMPLE)} · ${estimate}` : translate(SAMPLE);
  if (noEncode) return formatPreviewSize(sourceSize);
  if (estimate) return estimate;
  const size = formatPreviewSize(outputSize);
  // A part of the source was converted and nothing scales it to the whole: say so.
  if (size) return output?.stage && output.stage !== "full" ? `${size} ${translate(SAMPLE_ONLY)}` : size;
  if (loading) return translate(UPDATING);
  return null;
}
