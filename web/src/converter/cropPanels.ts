// The rules of the crop and trim panels and of the crop-scope question: the
// aspect presets, the trim handles' limits, time labels, the thumbnail and
// waveform sampling, and which files a crop goes to.
import { canCropConversion, type CropRect } from "../conversion/edits";
import { settingsCategory } from "../conversion/settings";
import { findConversionPath } from "../catalogue/routes";
import { textKey } from "../i18n/translate";
import { extensionOf } from "./files";

export interface CropAspect {
  label: string;
  ratio: number | null;
}

export const CROP_ASPECTS: readonly CropAspect[] = [
  { label: textKey("Free"), ratio: null },
  { label: textKey("1:1 (Square)"), ratio: 1 },
  { label: textKey("4:3"), ratio: 4 / 3 },
  { label: textKey("16:9"), ratio: 16 / 9 },
  { label: textKey("3:2"), ratio: 3 / 2 },
  { label: textKey("2:3 (Portrait)"), ratio: 2 / 3 },
  { label: textKey("9:16 (Portrait)"), ratio: 9 / 16 },
];

/** A GIF by its data address or its name. */
export const isGifSource = (src: string, name?: string | null): boolean => src.startsWith("data:image/gif") || /\.gif/i.test(name ?? "");

export const roundedArea = (area: { x: number; y: number; width: number; height: number }): CropRect => ({
  x: Math.round(area.x),
  y: Math.round(area.y),
  width: Math.round(area.width),
  height: Math.round(area.height),
});

/** At least this much stays selected between the trim handles. */
export const MIN_TRIM_SECONDS = 0.1;

export const clampTrimStart = (value: number, end: number): number => Math.min(Math.max(0, value), Math.max(0, end - MIN_TRIM_SECONDS));
export const clampTrimEnd = (value: number, start: number, duration: number): number =>
  Math.max(Math.min(duration, value), Math.min(duration, start + MIN_TRIM_SECONDS));

/** "mm:ss.mmm"; "00:00.000" for no value. */
export function formatTrimTime(seconds: unknown): string {
  if (typeof seconds !== "number" || !Number.isFinite(seconds) || seconds < 0) return "00:00.000";
  const total = Math.round(seconds * 1000);
  const minutes = Math.floor(total / 60000);
  const rest = total - minutes * 60000;
  const secs = Math.floor(rest / 1000);
  const ms = rest - secs * 1000;
  return `${String(minutes).padStart(2, "0")}:${String(secs).padStart(2, "0")}.${String(ms).padStart(3, "0")}`;
}

/** The trim the panel starts with: the initial range, else the whole length. */
export function initialTrimRange(duration: number, initial?: { start?: number; end?: number; duration?: number } | null): { start: number; end: number } {
  const start = initial?.start ?? 0;
  const end = initial?.end ?? (initial?.start !== undefined && initial?.duration !== undefined ? initial.start + initial.duration : duration);
  return { start, end };
}

/** The times of `count` thumbnails over a duration: evenly spaced, none at the very ends. */
export const thumbnailTimes = (duration: number, count: number): number[] =>
  Array.from({ length: count }, (_, k) => (duration / (count + 1)) * (k + 0.5));

/** The count of thumbnails that fill a strip (rounded up). */
export const thumbnailCount = (stripWidth: number, thumbWidth: number): number =>
  thumbWidth > 0 && stripWidth > 0 ? Math.ceil(stripWidth / thumbWidth) : 0;

/** Peak absolute samples of `bars` equal windows, normalised to the loudest (all 0 for silence). */
export function waveformPeaks(samples: Float32Array, bars = 750): number[] {
  const peaks = new Array<number>(bars).fill(0);
  if (samples.length === 0) return peaks;
  const window = samples.length / bars;
  for (let b = 0; b < bars; b++) {
    const from = Math.floor(b * window);
    const to = Math.max(from + 1, Math.floor((b + 1) * window));
    let peak = 0;
    for (let i = from; i < to && i < samples.length; i++) peak = Math.max(peak, Math.abs(samples[i]!));
    peaks[b] = peak;
  }
  const loudest = Math.max(...peaks);
  return loudest > 0 ? peaks.map((p) => p / loudest) : peaks;
}

/** Placeholder bars between 0.3 and 0.8 for sources that cannot be decoded. */
export const placeholderPeaks = (bars = 750, random: () => number = Math.random): number[] =>
  Array.from({ length: bars }, () => 0.3 + random() * 0.5);

export const barHeight = (value: number, trackHeight: number): number => Math.max(value * trackHeight * 0.8 * 0.9, 2);

// ---- the crop-scope question ----

export type CropScopeAnswer = "keep-editing" | "apply-to-batch" | "only-this-file";

/** Whether a file of this name may be cropped for the target format. */
export function cropAllowed(name: string, target: string): boolean {
  const input = extensionOf(name);
  if (!input || !target) return false;
  const route = findConversionPath(input, target);
  if (!route) return false;
  return canCropConversion({ category: settingsCategory(input, target), conversionPath: route, inputFormat: input, outputFormat: target });
}

/** The crops after "Apply to batch": the rectangle on every file that allows a crop for the target. */
export function applyCropToBatch<F extends { name: string }>(files: readonly F[], crops: ReadonlyMap<F, CropRect>, crop: CropRect, target: string): Map<F, CropRect> {
  const next = new Map(crops);
  for (const file of files) if (cropAllowed(file.name, target)) next.set(file, { ...crop });
  return next;
}
