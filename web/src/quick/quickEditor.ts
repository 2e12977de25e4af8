// The quick editor's rules: what it asks the native side about the files,
// the edit each file starts from, the arguments its preview shows, and what
// it hands back. Pure; PortableQuickEditor renders and calls these.
import { isAudioFormat, isVideoFormat } from "../catalogue/formats";
import { editArgs, writeTrimEdit, type CropRect } from "../conversion/edits";
import { VIDEO_WIDTH_OPTION } from "../conversion/optionTables";
import { KEEP_SOURCE_STRENGTH } from "../controls/compression";
import { buildFileArgs } from "../converter/batch";
import { extensionOf } from "../converter/files";
import { gifEditArgs, initialGifEdit, isGifSetupJob, type GifEdit } from "../preview/gifEdit";
import type { QuickEditResult } from "./portableQuickEdit";
import type { DefaultArgsFor } from "./runner";
import { quickBaseName, type QuickJob, type QuickMediaEdit } from "./types";

export const GIF_DEFAULT_FRAME_RATE = 15;
export const GIF_DEFAULT_WIDTH = "640";

/** What quick_editor_metadata answers per file (only what the editor reads). */
export interface EditorMetadata {
  width?: number;
  height?: number;
  duration?: number | null;
  poster?: string;
  playbackPath?: string;
}

export type Edits = Record<string, QuickMediaEdit>;

const extension = (path: string) => extensionOf(quickBaseName(path));

/** "trim" for a video-to-GIF job, else the action, which the native side checks. */
export const quickEditorMode = (job: QuickJob): string => (isGifSetupJob(job) ? "trim" : job.action.action);

/** The window title's text (a translation key). */
export function quickEditorTitle(job: QuickJob): string {
  if (job.action.action === "crop") return "Crop";
  if (job.action.action === "trim") return "Trim";
  return "Compress";
}

/** The arguments of quick_editor_metadata for the job's files. */
export function metadataRequest(job: QuickJob) {
  const formats = job.files.map(extension);
  return {
    files: job.files,
    mode: quickEditorMode(job),
    temporal: formats.map((f) => isVideoFormat(f) || isAudioFormat(f)),
    video: formats.map(isVideoFormat),
  };
}

/** The owned temporary files the metadata made; the editor draws its own preview. */
export const metadataFiles = (records: readonly EditorMetadata[]): string[] =>
  records.flatMap((r) => [r?.poster, r?.playbackPath]).filter((p): p is string => typeof p === "string" && p !== "");

/** The whole frame of a file. */
export const wholeFrame = (record: EditorMetadata | undefined): CropRect => ({
  x: 0,
  y: 0,
  width: Number(record?.width ?? 0),
  height: Number(record?.height ?? 0),
});

/**
 * Each file's starting edit, matched to the metadata by position: the whole
 * frame, the whole file, or for a GIF the first ten seconds at 15 fps and
 * 640 wide. Throws "Could not read the animation duration" for a GIF source
 * without a duration.
 */
export function initialQuickEdits(job: QuickJob, records: readonly EditorMetadata[]): Edits {
  const gif = isGifSetupJob(job);
  const edits: Edits = {};
  job.files.forEach((path, i) => {
    const record = records[i];
    if (gif) edits[path] = initialGifEdit([], Number(record?.duration));
    else if (job.action.action === "crop") edits[path] = { crop: wholeFrame(record) };
    else edits[path] = { trim: { start: 0, end: Number(record?.duration ?? 0) } };
  });
  return edits;
}

/** The conversion's target: the job's format for a convert job, else the file's own. */
export const quickEditTarget = (job: QuickJob, path: string): string =>
  job.action.action === "convert" ? job.action.format : extension(path);

/** The file's base arguments: its own entry, else the pair's defaults. */
export function baseArgsFor(path: string, target: string, args: Readonly<Record<string, string[]>>, defaultArgsFor: DefaultArgsFor): string[] {
  const own = args[path];
  if (own) return own;
  const defaults = defaultArgsFor(extension(path), target);
  return [...(Array.isArray(defaults) ? defaults : defaults.args)];
}

/**
 * What the preview converts with: the edit's trim (or GIF settings) over the
 * base arguments, and its crop. GIF settings that do not validate yet show
 * with their trim alone.
 */
export function quickPreviewArgs(
  job: QuickJob,
  file: { name: string },
  path: string,
  edit: QuickMediaEdit,
  base: readonly string[],
  defaultArgsFor: DefaultArgsFor,
): string[] {
  let extraArgs: string[];
  try {
    extraArgs = isGifSetupJob(job) ? gifEditArgs(base, edit as GifEdit) : writeTrimEdit(base, edit.trim);
  } catch {
    extraArgs = writeTrimEdit(base, edit.trim);
  }
  return buildFileArgs(file, quickEditTarget(job, path), { extraArgs, crop: edit.crop, defaultArgsFor });
}

/** Throws the message the user sees when some file's edit cannot be applied. */
export function validateQuickEdits(job: QuickJob, edits: Edits): void {
  const gif = isGifSetupJob(job);
  for (const path of job.files) {
    const edit = edits[path];
    if (gif) gifEditArgs([], edit as GifEdit);
    else editArgs(job.action.action, job.action.action === "crop" ? edit?.crop : edit?.trim);
  }
}

export function quickEditResult(job: QuickJob, edits: Edits, args: Readonly<Record<string, string[]>>): QuickEditResult {
  return {
    strength: KEEP_SOURCE_STRENGTH,
    edits: { ...edits },
    compressionArgs: Object.fromEntries(job.files.map((path) => [path, [...(args[path] ?? [])]])),
    previews: new Map(),
  };
}

/** The GIF frame rate as entered; a cleared entry goes back to 15. */
export function withFrameRate(edit: QuickMediaEdit, rate: number | null): QuickMediaEdit {
  const gif = edit.gif ?? { frameRate: GIF_DEFAULT_FRAME_RATE, width: GIF_DEFAULT_WIDTH };
  return { ...edit, gif: { ...gif, frameRate: rate ?? GIF_DEFAULT_FRAME_RATE } };
}

export function withWidth(edit: QuickMediaEdit, width: string): QuickMediaEdit {
  const gif = edit.gif ?? { frameRate: GIF_DEFAULT_FRAME_RATE, width: GIF_DEFAULT_WIDTH };
  return { ...edit, gif: { ...gif, width } };
}

/** The output widths a GIF offers, with their (untranslated) labels. */
export const GIF_WIDTHS: readonly { value: string; label: string }[] = (VIDEO_WIDTH_OPTION.options ?? []).map((value, i) => ({
  value,
  label: VIDEO_WIDTH_OPTION.optionLabels?.[i] ?? value,
}));
