// The argument array as the in-page engine runs it: the page's private
// markers consumed (preview start, trim edit), the seek moved before the
// input, and the failure sentence made from the engine's own log.
import { editedDuration, speedFilterGraph, type TimeRange, type TrimEdit } from "../conversion/edits";
import { PRESERVE_ANIMATION_MARKER, PREVIEW_START_MARKER, TRIM_EDIT_MARKER } from "../conversion/markers";
import { appendFilter, removeStreamCopies } from "../drivers/ffmpeg";

export interface EngineArgs {
  args: string[];
  /** Options placed before "-i": the seek, when there is one. */
  inputArgs: string[];
}

const PREVIEW_CLIP_SECONDS = 20;

const numberOf = (text: string | undefined): number => (text === undefined || text.trim() === "" ? NaN : Number(text));

/** Removes the first `flag` and its value from `args`; answers the value, or undefined without the flag. */
function takeOut(args: string[], flag: string): string | undefined {
  const at = args.indexOf(flag);
  if (at < 0) return undefined;
  const [, value] = args.splice(at, 2);
  return value ?? "";
}

const valueOf = (args: readonly string[], flag: string): string | undefined => {
  const at = args.indexOf(flag);
  return at >= 0 ? args[at + 1] : undefined;
};

/** A clip of at most 20 s from a given start: what the preview asks for. */
export function isShortPreviewClip(args: readonly string[]): boolean {
  const start = numberOf(valueOf(args, PREVIEW_START_MARKER));
  const length = numberOf(valueOf(args, "-t"));
  return start >= 0 && length > 0 && length <= PREVIEW_CLIP_SECONDS;
}

/** The edit moved into a preview window starting at `start` and ending at `end` (source seconds). */
function shiftIntoPreview(edit: TrimEdit, start: number, end: number): TrimEdit {
  const shift = <T extends TimeRange>(list: T[] | undefined): T[] =>
    (Array.isArray(list) ? list : [])
      .map((s) => ({ ...s, start: Math.max(0, s.start - start), end: Math.min(s.end, end) - start }))
      .filter((s) => s.end > s.start);
  return {
    ...edit,
    start: Math.max(0, edit.start - start),
    end: end - start,
    removed: shift(edit.removed),
    speeds: shift(edit.speeds),
  };
}

/**
 * Splits the page's arguments into the engine's output options and the
 * options before its input. Fails with "Invalid preview start time" for a
 * preview start that is not a number of at least 0.
 */
export function prepareEngineArgs(source: readonly string[]): EngineArgs {
  const args = [...source];
  const startText = takeOut(args, PREVIEW_START_MARKER);
  let previewStart: number | null = null;
  if (startText !== undefined) {
    previewStart = numberOf(startText);
    if (!(previewStart >= 0)) throw new Error("Invalid preview start time");
  }

  const editText = takeOut(args, TRIM_EDIT_MARKER);
  let edit: TrimEdit | null = null;
  if (editText !== undefined) {
    const parsed: unknown = JSON.parse(editText);
    if (parsed && typeof parsed === "object") edit = parsed as TrimEdit;
  }
  if (edit) {
    if (previewStart !== null) {
      const tAt = args.indexOf("-t");
      const end = tAt >= 0 ? Math.min(edit.end, previewStart + numberOf(args[tAt + 1])) : edit.end;
      edit = shiftIntoPreview(edit, previewStart, end);
      if (tAt >= 0) args[tAt + 1] = String(editedDuration(edit));
    }
    appendFilter(args, "-vf", speedFilterGraph(edit, false));
    appendFilter(args, "-af", speedFilterGraph(edit, true));
    removeStreamCopies(args);
  }

  const ssText = previewStart === null && !edit ? takeOut(args, "-ss") : undefined;
  const seek = previewStart !== null ? String(previewStart) : ssText;
  if (seek !== undefined && !edit) {
    appendFilter(args, "-vf", "setpts=PTS-STARTPTS");
    appendFilter(args, "-af", "asetpts=PTS-STARTPTS");
  }
  return {
    args: args.filter((a) => a !== PRESERVE_ANIMATION_MARKER),
    inputArgs: seek !== undefined ? ["-ss", seek] : [],
  };
}

const TELLING_LINE = /invalid|unknown|not found|not supported|cannot|error opening|muxing packets/i;
const NO_AUDIO_STREAM = /stream map '?0:a[^']*'? matches no streams/i;

/** The error of a run that exited with `code`, from the last lines the engine logged. */
export function engineFailure(code: number, lines: readonly string[]): Error & { encoderLog: string } {
  const telling = [...lines].reverse().find((line) => TELLING_LINE.test(line));
  const detail = telling ?? lines[lines.length - 1] ?? "The encoder rejected these settings.";
  const message = lines.some((line) => NO_AUDIO_STREAM.test(line))
    ? "This file has no audio track to preview or convert."
    : `FFmpeg conversion failed (exit code ${code}): ${detail}`;
  return Object.assign(new Error(message), { encoderLog: lines.join("\n") });
}
