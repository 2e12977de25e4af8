// The quick GIF editor's edit: what a video-to-GIF job starts from and the
// arguments that carry the chosen trim, frame rate and width.
import { isVideoFormat } from "../catalogue/formats";
import { setArgValue } from "../conversion/args";
import { readTrimEdit, writeTrimEdit, type TrimEdit } from "../conversion/edits";
import { VIDEO_WIDTH_OPTION } from "../conversion/optionTables";

export interface GifSettings {
  frameRate: number;
  width: string;
}

export interface GifEdit {
  trim: TrimEdit;
  gif: GifSettings;
}

interface JobLike {
  action?: { action?: string; format?: string } | null;
  files?: readonly string[] | null;
}

const WIDTHS: readonly string[] = VIDEO_WIDTH_OPTION.options ?? [];
const DEFAULT_FRAME_RATE = 15;
const DEFAULT_WIDTH = "640";
const MIN_RATE = 5;
const MAX_RATE = 60;
// A fixed-width scale with the height following the aspect, as the width option writes it.
const WIDTH_FILTER = /^scale=(\d+):-1$/;

const extensionOf = (path: string): string => {
  const name = path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : "";
};

export const isVideoToGif = (from: string, to: string): boolean =>
  to === "gif" && from !== "gif" && isVideoFormat(from);

export function isGifSetupJob(job: JobLike | null | undefined): boolean {
  if (job?.action?.action !== "convert" || job.action.format !== "gif") return false;
  return (job.files ?? []).some((file) => isVideoToGif(extensionOf(file), "gif"));
}

const valueAfterLast = (args: readonly string[], flag: string): string | undefined => {
  const at = args.lastIndexOf(flag);
  return at >= 0 ? args[at + 1] : undefined;
};

export function initialGifEdit(args: readonly string[], duration: number): GifEdit {
  if (typeof duration !== "number" || !Number.isFinite(duration) || duration <= 0) {
    throw new Error("Could not read the animation duration");
  }
  const read = readTrimEdit(args, duration);
  const start = Math.min(read?.start ?? 0, Math.max(0, duration - 0.01));
  const end = read && Number.isFinite(read.end) ? read.end : Math.min(duration, start + 10);
  const rate = Number(valueAfterLast(args, "-r"));
  const frameRate = Number.isFinite(rate) && rate >= MIN_RATE && rate <= MAX_RATE ? rate : DEFAULT_FRAME_RATE;
  const filters = (valueAfterLast(args, "-vf") ?? "").split(",");
  const scale = filters.map((filter) => WIDTH_FILTER.exec(filter)).find((match) => match !== null);
  return {
    trim: { ...(read ?? {}), start, end: Math.min(duration, Math.max(start + 0.001, end)) },
    gif: { frameRate, width: scale ? scale[1]! : DEFAULT_WIDTH },
  };
}

export function gifEditArgs(args: readonly string[], edit: GifEdit): string[] {
  const { trim, gif } = edit ?? ({} as GifEdit);
  const rateOk = typeof gif?.frameRate === "number" && gif.frameRate >= MIN_RATE && gif.frameRate <= MAX_RATE;
  const trimOk = !!trim && Number.isFinite(trim.start) && Number.isFinite(trim.end) && trim.start >= 0 && trim.start < trim.end;
  if (!rateOk || !WIDTHS.includes(gif.width) || !trimOk) throw new Error("Choose valid GIF settings");

  let out = writeTrimEdit(args, { ...trim, duration: trim.end - trim.start });
  out = setArgValue(out, "r", gif.frameRate);
  const filters = (valueAfterLast(out, "-vf") ?? "").split(",").filter((f) => f !== "" && !WIDTH_FILTER.test(f));
  if (gif.width !== "0") filters.push(`scale=${gif.width}:-1`);
  const kept: string[] = [];
  for (let i = 0; i < out.length; i++) {
    if (out[i] === "-vf") i++;
    else kept.push(out[i]!);
  }
  return filters.length > 0 ? [...kept, "-vf", filters.join(",")] : kept;
}
