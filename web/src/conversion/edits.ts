// Trim, delete and speed edits of audio and video, and crops: the kept
// sections, output/source time mapping, the FFmpeg filter graph, how an edit
// travels in an argument array, an undo history, and which conversions allow
// cropping or trimming.

import {
  IDENTITY_FORMATS,
  isAfconvertPair,
  isAudioFormat,
  isComicFormat,
  isDocFormat,
  isEmailFormat,
  isIconutilPair,
  isImageFormat,
  isMagickPair,
  isVectorPair,
  isVideoFormat,
} from "../catalogue/formats";
import { findConversionPath, type ConversionStep } from "../catalogue/routes";
import { isMagickStep } from "./applicability";
import { toArgs } from "./args";
import { TRIM_EDIT_MARKER } from "./markers";
import type { SettingsCategory } from "./optionTables";
import { settingsCategory, visibleOptions } from "./settings";

export interface TimeRange {
  start: number;
  end: number;
}

export interface SpeedSegment extends TimeRange {
  rate: number;
}

export interface TrimEdit extends TimeRange {
  removed?: TimeRange[];
  cuts?: number[];
  speeds?: SpeedSegment[];
  duration?: number | null;
}

export interface CropRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface MediaEdit {
  crop?: CropRect;
  trim?: TrimEdit;
}

const KEEP_ONE = "Keep at least one section before saving";
const MIN_RATE = 0.25;
const MAX_RATE = 4;

const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
const validRange = (range: unknown): range is TimeRange => {
  const r = range as TimeRange | null;
  return !!r && finite(r.start) && finite(r.end) && r.start >= 0 && r.end > r.start;
};
const listOf = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

/** The kept sections in source order. */
export function trimSegments(edit: TrimEdit): TimeRange[] {
  if (!validRange(edit)) throw new Error("Choose a valid trim range");
  const removed = listOf<TimeRange>(edit.removed).map((section) => {
    if (!validRange(section)) throw new Error("Invalid deleted section");
    return { start: Math.max(edit.start, section.start), end: Math.min(edit.end, section.end) };
  });
  const sections = removed.filter((s) => s.end > s.start).sort((a, b) => a.start - b.start);
  const kept: TimeRange[] = [];
  let position = edit.start;
  for (const section of sections) {
    if (section.start > position) kept.push({ start: position, end: section.start });
    position = Math.max(position, section.end);
  }
  if (position < edit.end) kept.push({ start: position, end: edit.end });
  return kept;
}

/** The kept sections split at speed boundaries, each with its playback rate. */
export function speedSegments(edit: TrimEdit): SpeedSegment[] {
  const speeds = listOf<SpeedSegment>(edit?.speeds).map((speed) => {
    if (!validRange(speed) || !finite(speed.rate) || speed.rate < MIN_RATE || speed.rate > MAX_RATE) {
      throw new Error("Choose a segment speed between 0.25× and 4×");
    }
    return speed;
  });
  const out: SpeedSegment[] = [];
  for (const kept of trimSegments(edit)) {
    const bounds = new Set([kept.start, kept.end]);
    for (const speed of speeds) {
      for (const at of [speed.start, speed.end]) if (at > kept.start && at < kept.end) bounds.add(at);
    }
    const points = [...bounds].sort((a, b) => a - b);
    for (let i = 0; i < points.length - 1; i++) {
      const start = points[i]!;
      const end = points[i + 1]!;
      const covering = speeds.filter((speed) => speed.start <= start && speed.end >= end).pop();
      out.push({ start, end, rate: covering ? covering.rate : 1 });
    }
  }
  return out;
}

/** Seconds of output. */
export const editedDuration = (edit: TrimEdit): number =>
  speedSegments(edit).reduce((sum, s) => sum + (s.end - s.start) / s.rate, 0);

export function outputToSourceTime(segments: readonly SpeedSegment[], t: number): number {
  let remaining = Math.max(0, finite(t) ? t : 0);
  for (const segment of segments) {
    const length = (segment.end - segment.start) / segment.rate;
    if (remaining < length) return segment.start + remaining * segment.rate;
    remaining -= length;
  }
  return segments.length > 0 ? segments[segments.length - 1]!.end : 0;
}

export function sourceToOutputTime(segments: readonly SpeedSegment[], t: number): number {
  let sum = 0;
  for (const segment of segments) {
    if (t <= segment.start) return sum;
    if (t < segment.end) return sum + (t - segment.start) / segment.rate;
    sum += (segment.end - segment.start) / segment.rate;
  }
  return sum;
}

/** A number rounded to 9 decimals without trailing zeros. */
const num = (value: number): string => String(Number(value.toFixed(9)));

function tempoChain(rate: number): string {
  let remaining = rate;
  let chain = "";
  while (remaining < 0.5) {
    chain += ",atempo=0.5";
    remaining /= 0.5;
  }
  while (remaining > 2) {
    chain += ",atempo=2";
    remaining /= 2;
  }
  return `${chain},atempo=${num(remaining)}`;
}

/** The FFmpeg filter graph that performs the edit on the video stream, or on the audio stream with `audio`. */
export function speedFilterGraph(edit: TrimEdit, audio = false): string {
  const segments = speedSegments(edit);
  if (segments.length === 0) throw new Error(KEEP_ONE);
  const L = audio ? "a" : "v";
  const input = (d: number) => `[mrv_${L}_in${d}]`;
  const output = (d: number) => `[mrv_${L}_out${d}]`;
  const splitter = `${audio ? "asplit" : "split"}=${segments.length}${segments.map((_, d) => input(d)).join("")}`;
  const chains = segments.map((segment, d) => {
    const S = num(segment.start);
    const trim = `${input(d)}${audio ? "atrim" : "trim"}=start=${S}:end=${num(segment.end)},`;
    const timing = audio
      ? `asetpts=(PTS-${S}/TB)${segment.rate === 1 ? "" : tempoChain(segment.rate)}`
      : `setpts=(PTS-${S}/TB)/${num(segment.rate)}`;
    return `${trim}${timing}${output(d)}`;
  });
  const concat = `${segments.map((_, d) => output(d)).join("")}concat=n=${segments.length}:v=${audio ? 0 : 1}:a=${audio ? 1 : 0}`;
  return [splitter, chains.join(";"), concat].join(";");
}

export interface EditHistory {
  readonly current: TrimEdit | MediaEdit | null;
  readonly canUndo: boolean;
  readonly canRedo: boolean;
  commit(edit: TrimEdit | MediaEdit | null): void;
  undo(): TrimEdit | MediaEdit | null;
  redo(): TrimEdit | MediaEdit | null;
}

export const HISTORY_LIMIT = 100;
const copy = <T>(value: T): T => (value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T));
const sameEdit = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

/**
 * An undo history as plain data, for editors that keep it in their own
 * state (the trim timeline's reducer); `createEditHistory` is the same
 * history behind methods. The top of each stack is its last entry.
 */
export interface HistoryState<T> {
  current: T;
  undo: readonly T[];
  redo: readonly T[];
}

export const historyOf = <T>(current: T): HistoryState<T> => ({ current, undo: [], redo: [] });

/**
 * Makes `edit` current. `base` is what an undo goes back to (the edit before
 * a drag began; the current one by default): when `edit` equals it nothing
 * is recorded. Answers the same object when nothing changed.
 */
export function historyCommit<T>(history: HistoryState<T>, edit: T, base: T = history.current): HistoryState<T> {
  if (sameEdit(edit, base)) return edit === history.current ? history : { ...history, current: edit };
  return { current: edit, undo: [...history.undo, base].slice(-HISTORY_LIMIT), redo: [] };
}

/** One step back; the same object when there is none. */
export function historyUndo<T>(history: HistoryState<T>): HistoryState<T> {
  if (history.undo.length === 0) return history;
  return { current: history.undo[history.undo.length - 1]!, undo: history.undo.slice(0, -1), redo: [...history.redo, history.current] };
}

/** One step forward again; the same object when there is none. */
export function historyRedo<T>(history: HistoryState<T>): HistoryState<T> {
  if (history.redo.length === 0) return history;
  return { current: history.redo[history.redo.length - 1]!, undo: [...history.undo, history.current].slice(-HISTORY_LIMIT), redo: history.redo.slice(0, -1) };
}

/** An undo history of deep copies with at most 100 undo steps. */
export function createEditHistory<T extends TrimEdit | MediaEdit | null>(initial: T): EditHistory {
  let history = historyOf<TrimEdit | MediaEdit | null>(copy(initial));
  return {
    get current() {
      return copy(history.current);
    },
    get canUndo() {
      return history.undo.length > 0;
    },
    get canRedo() {
      return history.redo.length > 0;
    },
    commit(edit) {
      history = historyCommit(history, copy(edit));
    },
    undo() {
      history = historyUndo(history);
      return copy(history.current);
    },
    redo() {
      history = historyRedo(history);
      return copy(history.current);
    },
  };
}

/** Seconds of "S", "M:S" or "H:M:S" (digits, the last part with an optional fraction); null otherwise. */
export function parseTimeValue(text: unknown): number | null {
  if (typeof text !== "string" && typeof text !== "number") return null;
  const value = String(text).trim();
  if (!/^\d+(?::\d+){0,2}(?:\.\d+)?$/.test(value)) return null;
  return value.split(":").reduce((sum, part) => sum * 60 + Number(part), 0);
}

const valueAfter = (args: readonly string[], flag: string): string | undefined => {
  const at = args.lastIndexOf(flag);
  return at >= 0 ? args[at + 1] : undefined;
};

/** The trim edit an argument array holds, or null. */
export function readTrimEdit(args: readonly string[], duration?: number | null): TrimEdit | null {
  const list = toArgs(args);
  const marker = valueAfter(list, TRIM_EDIT_MARKER);
  if (marker !== undefined) {
    try {
      const edit = JSON.parse(marker) as TrimEdit;
      if (!edit || typeof edit !== "object") return null;
      return { ...edit, duration: editedDuration(edit) };
    } catch {
      // A damaged marker holds no usable edit.
      return null;
    }
  }
  const start = parseTimeValue(valueAfter(list, "-ss")) ?? 0;
  const length = parseTimeValue(valueAfter(list, "-t"));
  const to = parseTimeValue(valueAfter(list, "-to"));
  let end: number | null = null;
  if (length !== null && length > 0) end = start + length;
  else if (length === null && to !== null && to > start) end = to;
  if (start === 0 && end === null) return null;
  if (finite(duration) && duration > 0) end = Math.min(end ?? duration, duration);
  return { start, end: end as number, duration: end === null ? null : Math.max(0, end - start) };
}

const TRIM_FLAGS = new Set(["-ss", "-t", "-to", TRIM_EDIT_MARKER]);
const hasSections = (edit: TrimEdit) =>
  listOf(edit.removed).length > 0 || listOf(edit.cuts).length > 0 || listOf(edit.speeds).length > 0;

/** The array with its trim options replaced by the edit; no edit leaves it without trim options. */
export function writeTrimEdit(args: readonly string[], edit: TrimEdit | null | undefined): string[] {
  const list = toArgs(args);
  const out: string[] = [];
  for (let i = 0; i < list.length; i++) {
    if (TRIM_FLAGS.has(list[i]!)) i++;
    else out.push(list[i]!);
  }
  if (!edit || typeof edit !== "object") return out;
  if (hasSections(edit)) {
    if (trimSegments(edit).length === 0) throw new Error(KEEP_ONE);
    const stored = {
      start: edit.start,
      end: edit.end,
      removed: listOf(edit.removed),
      cuts: listOf(edit.cuts),
      speeds: listOf(edit.speeds),
    };
    return [...out, TRIM_EDIT_MARKER, JSON.stringify(stored)];
  }
  const start = finite(edit.start) ? Math.max(0, edit.start) : 0;
  const length = finite(edit.duration) ? edit.duration : edit.end - start;
  if (start > 0) out.push("-ss", String(start));
  if (finite(length) && length > 0) out.push("-t", String(length));
  return out;
}

/** What an editor starts from: the crop, and the trim the arguments hold when trimming is allowed. */
export function editsFromArgs(
  { args, crop, canTrim }: { args?: readonly string[]; crop?: CropRect | null; canTrim?: boolean },
  duration?: number | null,
): MediaEdit {
  const edit: MediaEdit = {};
  if (crop) edit.crop = crop;
  const trim = canTrim ? readTrimEdit(args ?? [], duration) : null;
  if (trim) {
    edit.trim = { start: trim.start, end: trim.end };
    if (listOf(trim.removed).length > 0) {
      Object.assign(edit.trim, { removed: trim.removed, cuts: listOf(trim.cuts), speeds: listOf(trim.speeds) });
    }
  }
  return edit;
}

export function formatTimecode(seconds: number): string {
  const total = Math.max(0, Math.round((finite(seconds) ? seconds : 0) * 1000));
  const ms = total % 1000;
  const whole = Math.floor(total / 1000);
  const two = (n: number) => String(n).padStart(2, "0");
  const text = `${two(Math.floor(whole / 3600))}:${two(Math.floor(whole / 60) % 60)}:${two(whole % 60)}`;
  return ms === 0 ? text : `${text}.${String(ms).padStart(3, "0")}`;
}

/** A step that FFmpeg runs on audio, video or image content. */
export function isMediaStep({ from, to }: ConversionStep): boolean {
  const excluded =
    isVectorPair(from, to) || (isImageFormat(from) && (to === "pdf" || to === "html")) || from === "pdf" ||
    isDocFormat(from) || isComicFormat(from) || isComicFormat(to) || isEmailFormat(from) ||
    isIconutilPair(from, to) || isAfconvertPair(from, to) || isMagickPair(from, to) || from === "heic";
  return !excluded && (isAudioFormat(to) || isVideoFormat(to) || isImageFormat(to));
}

const CROP_CATEGORIES = new Set<SettingsCategory>(["ico", "image", "image-magick", "video"]);

export interface EditContext {
  category: SettingsCategory | null;
  conversionPath?: readonly ConversionStep[] | null;
  inputFormat: string;
  outputFormat: string;
}

export function canCropConversion({ category, conversionPath, inputFormat, outputFormat }: EditContext): boolean {
  if (!category || !CROP_CATEGORIES.has(category)) return false;
  const route = conversionPath && conversionPath.length > 0 ? conversionPath : [{ from: inputFormat, to: outputFormat }];
  if (route.length === 1 && route[0]!.from === "eps" && route[0]!.to === "eps") return false;
  return route.some(isMediaStep) || isMagickStep(route[route.length - 1]!);
}

export function canTrimConversion({ category, inputFormat, outputFormat }: Omit<EditContext, "conversionPath">): boolean {
  const allowed =
    category === "audio" || category === "video" ||
    (category === "image" && outputFormat === "gif" && isVideoFormat(inputFormat));
  return allowed && (isAudioFormat(inputFormat) || isVideoFormat(inputFormat));
}

export type EditAction = "crop" | "trim";

export function canEditFormat(format: unknown, action: unknown): boolean {
  if (typeof format !== "string") return false;
  const key = format.toLowerCase();
  const route = findConversionPath(key, key);
  if (!route) return false;
  const context = { category: settingsCategory(key, key), inputFormat: key, outputFormat: key };
  if (action === "crop") return canCropConversion({ ...context, conversionPath: route });
  if (action === "trim") {
    const keys = new Set(visibleOptions(key, key).map((option) => option.key));
    return canTrimConversion(context) && keys.has("ss") && keys.has("t");
  }
  return false;
}

/** Sorted formats with an identity pair that allow the action. */
export function editableFormats(action: EditAction): string[] {
  return IDENTITY_FORMATS.filter((format) => canEditFormat(format, action));
}

/** The arguments of a quick crop or trim. */
export function editArgs(action: unknown, edit: unknown): string[] {
  if (action === "crop") {
    const c = edit as CropRect | null;
    const whole = (v: unknown, min: number) => Number.isInteger(v) && (v as number) >= min;
    if (!c || !whole(c.x, 0) || !whole(c.y, 0) || !whole(c.width, 1) || !whole(c.height, 1)) {
      throw new Error("Choose a valid crop area");
    }
    return ["-vf", `crop=${c.width}:${c.height}:${c.x}:${c.y}`];
  }
  if (action === "trim") {
    const t = edit as TrimEdit | null;
    if (!validRange(t)) throw new Error("Choose a valid trim range");
    if (hasSections(t)) return writeTrimEdit([], t);
    return ["-ss", String(t.start), "-t", String(Number((t.end - t.start).toFixed(6)))];
  }
  throw new Error("Unknown edit action");
}
