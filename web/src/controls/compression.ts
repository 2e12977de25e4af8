// One compression strength from 0 (best quality, lossless where the codec
// can) to 100 (smallest file), mapped onto whichever option the chosen tool
// and codec actually take.
import { isAudioFormat, isImageFormat, isMagickPair, isVideoFormat } from "../catalogue/formats";
import { argValue, removeArg } from "../conversion/args";
import { audioCapabilities, defaultVideoCodec } from "../conversion/applicability";
import { AUDIO_CONTAINER_CODECS, VIDEO_CONTAINER_CODECS } from "../conversion/codecs";
import { compressionOption, isVideoRecompressOnly, losslessIndicator } from "../conversion/presets";
import { losslessAudioPreserved, losslessPixelFormat, sourceAudioArgs, sourceVideoEncoder, type SourceProbe } from "./sourceProbe";

/** The strength that means: keep the source as it is. */
export const KEEP_SOURCE_STRENGTH = 101;

export type CompressionTool = "FFmpeg" | "ImageMagick" | "PDF compressor";

export interface LosslessMark {
  kind: "range" | "point";
  position?: number;
  scope: "image" | "audio" | "video" | "file" | "document";
}

export interface CompressionControl {
  tool: CompressionTool;
  codec: string | null;
  key: string;
  min: number;
  max: number;
  inverted: boolean;
  choices: number[] | null;
  audioOnly: boolean;
  defaultValue: number | null;
  defaultStrength: number | null;
  strength: number | null;
  usingDefault: boolean;
  sourceDefault: boolean;
  lossless: LosslessMark | null;
  explicitLossless: boolean;
  output: string;
  input: string;
  magick: boolean;
  adjustable: boolean;
  preserveSource: boolean;
}

const VIDEO_SET = ["crf", "b:v", "q:v", "video_size_percent", "two_pass", "lossless"];
const AUDIO_SET = ["b:a", "q:a", "compression_level"];
const ANY_SET = [
  "crf", "b:v", "b:a", "q:a", "video_size_percent", "two_pass", "compression", "quality", "q:v", "compression_level",
  "compressionLevel", "lossless",
];

const isVideoContainer = (format: string) => format in VIDEO_CONTAINER_CODECS;
const isAudioContainer = (format: string) => format in AUDIO_CONTAINER_CODECS;

function compressionKeys(output: string, audioOnly: boolean): string[] {
  if (isVideoContainer(output) && !audioOnly) return VIDEO_SET;
  if (isAudioContainer(output)) return AUDIO_SET;
  return ANY_SET;
}

/** The arguments without any option the compression control owns. */
export function withoutCompressionArgs(args: readonly string[], output: string, audioOnly = false): string[] {
  let out = [...args];
  for (const key of compressionKeys(output.toLowerCase(), audioOnly)) out = removeArg(out, key);
  for (let i = 0; i < out.length - 1; i++) {
    if (out[i] === "-x265-params" && out[i + 1] === "lossless=1") out.splice(i--, 2);
  }
  return out;
}

const CRF_CODECS: Readonly<Record<string, [number, number, number | null]>> = {
  libx264: [0, 51, 23],
  libx264rgb: [0, 51, 23],
  libx265: [0, 51, 28],
  libvpx: [4, 63, null],
  "libvpx-vp9": [0, 63, 32],
  "libaom-av1": [0, 63, 32],
};
const LOSSLESS_CRF = new Set(["libx264", "libx265", "libvpx-vp9", "libaom-av1"]);
const QV_31 = new Set(["mjpeg", "prores", "prores_ks", "prores_aw"]);
const BITRATE_CODECS = new Set(["mpeg4", "mpeg2video", "mpeg1video", "libopenh264", "wmv1", "wmv2", "flv", "libtheora"]);
const LOSSLESS_VIDEO = new Set(["ffv1", "huffyuv", "utvideo", "magicyuv", "png"]);
const LOSSLESS_AUDIO = /^(alac|flac|wavpack|tta|pcm_)/;

interface Base {
  key: string;
  min: number;
  max: number;
  defaultValue: number | null;
  inverted?: boolean;
  choices?: number[] | null;
  adjustable?: boolean;
  lossless?: LosslessMark | null;
}

const lastVideoCodec = (args: readonly string[]) => argValue(args, "c:v") ?? argValue(args, "codec:v") ?? argValue(args, "vcodec");

function videoBase(codec: string | null): Base {
  const crf = codec ? CRF_CODECS[codec] : undefined;
  if (crf) return { key: "crf", min: crf[0], max: crf[1], defaultValue: crf[2] };
  if (codec && QV_31.has(codec)) return { key: "q:v", min: 1, max: 31, defaultValue: null };
  if (codec === "rv10" || codec === "rv20") return { key: "q:v", min: 2, max: 31, defaultValue: null };
  if (codec && BITRATE_CODECS.has(codec)) return { key: "b:v", min: 100, max: 50000, defaultValue: null, inverted: true };
  if (codec && LOSSLESS_VIDEO.has(codec)) return { key: "crf", min: 0, max: 0, defaultValue: null, adjustable: false, lossless: { kind: "range", scope: "video" } };
  return { key: "crf", min: 0, max: 0, defaultValue: null, adjustable: false };
}

function imageBase(output: string, magick: boolean): Base {
  if (output === "avif") {
    return magick
      ? { key: "quality", min: 0, max: 100, defaultValue: null, inverted: true }
      : { key: "crf", min: 0, max: 63, defaultValue: 32 };
  }
  if (output === "png") return { key: "compression_level", min: 0, max: 9, defaultValue: magick ? 7 : 6, lossless: { kind: "range", scope: "image" } };
  if (magick) return { key: "quality", min: 1, max: 100, defaultValue: null, inverted: true };
  if (output === "webp") return { key: "q:v", min: 1, max: 100, defaultValue: 75, inverted: true };
  return { key: "q:v", min: 1, max: 31, defaultValue: null };
}

function strengthOf(value: number, min: number, max: number, inverted: boolean): number {
  if (max === min) return 0;
  const raw = inverted ? ((max - value) / (max - min)) * 100 : ((value - min) / (max - min)) * 100;
  return Math.min(100, Math.max(0, raw));
}

export interface CompressionContext {
  inputFormat?: string;
  args?: readonly string[];
  media?: SourceProbe | null;
}

/** The compression control for an output and its settings, or null when the output has none. */
export function compressionControl(output: string, { inputFormat, args = [], media = null }: CompressionContext = {}): CompressionControl | null {
  const out = String(output ?? "").toLowerCase();
  const input = String(inputFormat ?? out).toLowerCase();
  const audioOnly =
    isAudioContainer(out) &&
    (!isVideoContainer(out) || (!!media?.audioCodec && !media.codec) || (isAudioFormat(input) && !isVideoFormat(input)));
  const caps = isAudioContainer(out) ? audioCapabilities(out, sourceAudioArgs(args, media ? [media] : [], out)) : null;
  const magick = (input === "heic" && out !== "avif") || isMagickPair(input, out);
  const tool: CompressionTool = out === "pdf" ? "PDF compressor" : magick ? "ImageMagick" : "FFmpeg";
  const codec =
    lastVideoCodec(args) ?? sourceVideoEncoder(media, out) ?? defaultVideoCodec(out, input) ?? (tool === "FFmpeg" && out === "avif" ? "libaom-av1" : null);

  let base: Base | null = null;
  if (audioOnly && caps?.effort) {
    base = { key: "compression_level", min: caps.effort.min, max: caps.effort.max, defaultValue: caps.effort.default ?? null, lossless: { kind: "range", scope: "audio" } };
  } else if (audioOnly && caps) {
    const bitrate = caps.bitrate;
    const quality = caps.quality;
    if (quality && (argValue(args, "q:a") !== undefined || !bitrate)) {
      base = { key: "q:a", min: quality.min, max: quality.max, defaultValue: quality.default ?? null, inverted: caps.codec === "libvorbis" };
    } else if (Array.isArray(bitrate) && bitrate.length) {
      base = { key: "b:a", min: Math.min(...bitrate), max: Math.max(...bitrate), defaultValue: null, inverted: true, choices: [...bitrate] };
    } else if (bitrate && !Array.isArray(bitrate)) {
      base = { key: "b:a", min: bitrate.min, max: bitrate.max, defaultValue: bitrate.default, inverted: true };
    } else {
      base = {
        key: "b:a", min: 0, max: 0, defaultValue: null, adjustable: false,
        lossless: LOSSLESS_AUDIO.test(caps.codec) ? { kind: "range", scope: "audio" } : null,
      };
    }
  } else {
    const option = compressionOption(out);
    if (!option) return null;
    if (isVideoContainer(out)) base = videoBase(codec);
    else if (option.key === "compressionLevel") base = { key: "compressionLevel", min: 0, max: 9, defaultValue: 3 };
    else if (option.key === "compression" || isImageFormat(out)) base = imageBase(out, magick);
    else base = { key: option.key, min: option.min ?? 0, max: option.max ?? 100, defaultValue: typeof option.default === "number" ? option.default : null, inverted: option.key === "b:a" || option.key === "b:v" };
  }

  const rest = withoutCompressionArgs(args, out, audioOnly);
  const sourceDefault = isVideoRecompressOnly(input, out, rest);
  const preserveSource = isVideoRecompressOnly(input, out, args);
  const inverted = !!base.inverted;
  const adjustable = base.adjustable !== false;
  const defaultValue = sourceDefault ? (base.key === "crf" ? 0 : null) : base.defaultValue;
  const defaultStrength = sourceDefault ? 0 : defaultValue === null ? null : strengthOf(defaultValue, base.min, base.max, inverted);

  const explicitLossless = argValue(args, "lossless") === "1" || args.some((t, i) => t === "-x265-params" && args[i + 1] === "lossless=1");
  let strength: number | null = defaultStrength;
  const given = argValue(args, base.key);
  if (tool === "ImageMagick" && out === "png" && argValue(args, "quality") !== undefined) {
    strength = strengthOf(Math.floor(Number(argValue(args, "quality")) / 10), base.min, base.max, inverted);
  } else if (given !== undefined && Number.isFinite(parseFloat(given))) strength = strengthOf(parseFloat(given), base.min, base.max, inverted);
  if (explicitLossless) strength = 0;
  if (args.includes("-video_size_percent")) strength = null;
  const usingDefault = !explicitLossless && !compressionKeys(out, audioOnly).some((key) => argValue(args, key) !== undefined || args.includes(`-${key}`));

  let lossless: LosslessMark | null = base.lossless ?? null;
  const onlyCompression = rest.length === 0;
  if (out === "pdf") lossless = { kind: "point", position: strengthOf(1, base.min, base.max, inverted), scope: "document" };
  else if (out === "webp") lossless = { kind: "point", position: 0, scope: "image" };
  else if (base.key === "crf" && adjustable && codec && LOSSLESS_CRF.has(codec) && onlyCompression) lossless = { kind: "point", position: 0, scope: "video" };
  else if (base.key === "crf" && adjustable && sourceDefault) lossless = { kind: "point", position: 0, scope: "file" };
  if (lossless?.scope === "audio" && media && !losslessAudioPreserved(media, caps?.codec, args)) lossless = null;
  if (lossless?.scope === "video" && media?.values.pix_fmt && codec) {
    const kept = losslessPixelFormat(media.values.pix_fmt, codec, out, argValue(args, "pix_fmt"), media.encoderPixels);
    if (!kept.preserves) lossless = null;
  }
  if (out === "avif" || (isImageFormat(input) && isVideoContainer(out))) lossless = null;
  if (out === "png" && !losslessIndicator(out, args, input)) lossless = null;

  return {
    tool, codec, key: base.key, min: base.min, max: base.max, inverted, choices: base.choices ?? null, audioOnly,
    defaultValue, defaultStrength, strength, usingDefault, sourceDefault, lossless, explicitLossless, output: out, input,
    magick, adjustable, preserveSource,
  };
}

/**
 * The arguments for one strength: none for KEEP_SOURCE_STRENGTH or a control
 * that cannot be adjusted; fails for a strength outside 0..100.
 */
export function compressionArgsFor(control: CompressionControl | null | undefined, strength: number): string[] {
  if (strength === KEEP_SOURCE_STRENGTH) return [];
  if (!control || typeof strength !== "number" || !Number.isFinite(strength) || strength < 0 || strength > 100) {
    throw new Error("Choose a valid compression setting");
  }
  if (!control.adjustable) return [];
  const { key, min, max, inverted, choices, codec, tool, output } = control;
  if (output === "webp" && strength === 0) return tool === "ImageMagick" ? ["-lossless", "1", "-quality", "100"] : ["-lossless", "1"];
  let value = Math.round(inverted ? max - (strength / 100) * (max - min) : min + (strength / 100) * (max - min));
  if (choices?.length) value = choices.reduce((best, c) => (Math.abs(c - value) < Math.abs(best - value) ? c : best), choices[0]!);
  if (output === "avif") return tool === "ImageMagick" ? ["-quality", String(Math.max(1, value))] : ["-crf", String(value), "-b:v", "0"];
  if (strength === 0 && key === "crf" && !control.preserveSource) {
    if (codec === "libx265") return ["-x265-params", "lossless=1"];
    if (codec === "libvpx-vp9") return ["-lossless", "1"];
    if (codec === "libaom-av1") return ["-crf", "0", "-b:v", "0"];
  }
  if (tool === "ImageMagick" && output === "png") return ["-quality", String(value * 10 + 5)];
  return [`-${key}`, key === "b:v" || key === "b:a" ? `${value}k` : String(value)];
}
