// Repairs an FFmpeg argument array for an input extension and an output
// format before it runs, so that combinations FFmpeg would refuse or write
// badly still convert. Every function returns a new array, except that
// addAdditionalArgs appends to the array it is given.

import { isAudioFormat, isImageFormat, isVideoFormat } from "../catalogue/formats";
import { defaultAudioBitrate } from "../conversion/applicability";

type Args = string[];

interface OptionTest {
  names: readonly string[];
  stream?: boolean;
  inline?: boolean;
  /** Allows ":a" after the name (sample rate). */
  audioSuffix?: boolean;
}

const escapeName = (name: string) => name.replace(/[-/\\^$*+?.()|[\]{}]/g, "\\$&");

function optionPattern({ names, stream, inline, audioSuffix }: OptionTest): RegExp {
  const alternatives = names.map(escapeName).join("|");
  return new RegExp(
    `^--?(?:${alternatives})${audioSuffix ? "(?::a)?" : ""}${stream ? "(?::\\d+)?" : ""}${inline ? "(?:=(.*))?" : ""}$`,
    "s",
  );
}

const option = (test: OptionTest) => optionPattern(test);
const simple = (...names: string[]) => option({ names });

const VIDEO_CODEC = option({ names: ["c:v", "codec:v", "vcodec"], stream: true, inline: true });
const AUDIO_CODEC = option({ names: ["c:a", "codec:a", "acodec"], stream: true, inline: true });
const AUDIO_BITRATE = option({ names: ["b:a", "bitrate:a"], stream: true });
const SAMPLE_RATE = option({ names: ["ar", "sample_rate"], stream: true, audioSuffix: true });
const DURATION = simple("t");
const COMPLEX_FILTER = option({ names: ["filter_complex", "lavfi"], inline: true });
const PIX_FMT = option({ names: ["pix_fmt"], inline: true });
const COPY_CODEC = option({ names: ["c", "codec", "acodec", "c:a", "codec:a"], stream: true, inline: true });
const VIDEO_FILTER = option({ names: ["vf", "filter:v"], inline: true });
const AUDIO_FILTER = option({ names: ["af", "filter:a"], stream: true, inline: true });
const MAP = option({ names: ["map"], inline: true });
const SIZE = option({ names: ["s"], inline: true });

/** Whether the array holds an option that the test matches. */
export const hasOption = (args: readonly string[], test: RegExp): boolean => args.some((arg) => test.test(arg));

/** The value of the first matching option: inline after "=", else the next argument, else "". */
function valueOf(args: readonly string[], test: RegExp): string | undefined {
  for (let i = 0; i < args.length; i++) {
    const match = test.exec(args[i]!);
    if (match) return match[1] ?? args[i + 1] ?? "";
  }
  return undefined;
}

function lastValueOf(args: readonly string[], test: RegExp): string | undefined {
  let value: string | undefined;
  for (let i = 0; i < args.length; i++) {
    const match = test.exec(args[i]!);
    if (match) value = match[1] ?? args[i + 1] ?? "";
  }
  return value;
}

/** The value of the last video codec option, trimmed and lower-cased. */
export function videoCodecFromArgs(args: readonly string[]): string | undefined {
  return lastValueOf(args, VIDEO_CODEC)?.trim().toLowerCase();
}

const firstVideoCodec = (args: readonly string[]) => valueOf(args, VIDEO_CODEC)?.trim().toLowerCase();
const lastAudioCodec = (args: readonly string[]) => lastValueOf(args, AUDIO_CODEC)?.trim().toLowerCase();

const noAudio = (args: readonly string[]) => args.some((arg) => arg === "-an" || arg === "--an");

function copiesAudio(args: readonly string[]): boolean {
  return args.some((arg, i) => {
    const match = COPY_CODEC.exec(arg);
    return !!match && (match[1] ?? args[i + 1] ?? "").trim().toLowerCase() === "copy";
  });
}

/** Audio is re-encoded by a plain chain: no "-an", no audio copy, no complex filter graph. */
const encodesAudioPlainly = (args: readonly string[]) =>
  !noAudio(args) && !copiesAudio(args) && !hasOption(args, COMPLEX_FILTER);

const lower = (value: unknown) => (typeof value === "string" ? value.toLowerCase() : "");
const isAudioOnlyFormat = (format: string) => isAudioFormat(format) && !isVideoFormat(format);

export const MPEG_SIZE_LIMIT =
  "scale=w='min(4094,iw)':h='min(4094,ih)':force_original_aspect_ratio=decrease:force_divisible_by=2";
const MB_SCALE = "sqrt(4095/(ceil(iw/16)*ceil(ih/16)))";
export const MACROBLOCK_LIMIT =
  `scale=w='if(gte(ceil(iw/16)*ceil(ih/16),4096),min(65520,max(16,trunc(iw*${MB_SCALE}/16)*16)),iw)'` +
  `:h='if(gte(ceil(iw/16)*ceil(ih/16),4096),min(trunc(1048320/ow/16)*16,max(16,trunc(ih*${MB_SCALE}/16)*16)),ih)'`;
export const PAD_TO_16 = "pad=ceil(iw/16)*16:ceil(ih/16)*16";
export const PAD_TO_EVEN = "pad=ceil(iw/2)*2:ceil(ih/2)*2";
export const OPENH264_LIMIT =
  "scale=w='min(3072,iw)':h='min(3072,ih)':force_original_aspect_ratio=decrease:force_divisible_by=2," + PAD_TO_EVEN;
export const THEORA_PAD = "pad=w='max(18,ceil(iw/2)*2)':h=ih:x='(ow-iw)/2':y=0";
export const AUDIO_TIMESTAMPS = "asetpts=N/SR/TB";
export const REALMEDIA_AUDIO_TIMESTAMPS = "asetpts=STARTPTS+N/SR/TB";

function addVideoFilter(args: readonly string[], filter: string): Args {
  const out = [...args];
  if (hasOption(out, COMPLEX_FILTER)) return out;
  for (let i = 0; i < out.length; i++) {
    const match = VIDEO_FILTER.exec(out[i]!);
    if (!match) continue;
    if (match[1] !== undefined) {
      if (!match[1].includes(filter)) out[i] = `${out[i]},${filter}`;
    } else if (i + 1 < out.length && !out[i + 1]!.includes(filter)) {
      out[i + 1] = `${out[i + 1]},${filter}`;
    } else if (i + 1 >= out.length) {
      out.push(filter);
    }
    return out;
  }
  return [...out, "-vf", filter];
}

function addAudioFilter(args: readonly string[], filter: string): Args {
  const out = [...args];
  let present = false;
  for (let i = 0; i < out.length; i++) {
    const match = AUDIO_FILTER.exec(out[i]!);
    if (!match) continue;
    present = true;
    const prefix = (value: string) => (value === "" ? filter : `${filter},${value}`);
    if (match[1] !== undefined) {
      if (!match[1].includes(filter)) out[i] = `${out[i]!.slice(0, out[i]!.length - match[1].length)}${prefix(match[1])}`;
      continue;
    }
    const value = out[i + 1];
    if (value === undefined || value.startsWith("-")) continue;
    if (!value.includes(filter)) out[i + 1] = prefix(value);
    i++;
  }
  return present ? out : [...out, "-af", filter];
}

/** Rewrites every "-s WxH" to even sides, shrunk to fit `max` when given. */
function evenFrameSize(args: readonly string[], max?: number): Args {
  const out = [...args];
  for (let i = 0; i < out.length - 1; i++) {
    if (out[i] !== "-s") continue;
    const match = /^(\d+)[xX](\d+)$/.exec(out[i + 1]!);
    if (!match) continue;
    const width = Number(match[1]);
    const height = Number(match[2]);
    if (width === 0 || height === 0) continue;
    const factor = max === undefined ? 1 : Math.min(1, max / width, max / height);
    const side = (value: number) =>
      factor < 1 ? Math.max(2, Math.floor((value * factor) / 2) * 2) : Math.max(2, Math.ceil(value / 2) * 2);
    out[i + 1] = `${side(width)}x${side(height)}`;
  }
  return out;
}

export function normalizeGifVpxAlphaArgs(args: readonly string[], inputExtension: string): Args {
  const out = [...args];
  const codec = videoCodecFromArgs(out);
  if (lower(inputExtension) !== "gif" || (codec !== "libvpx" && codec !== "libvpx-vp9")) return out;
  if (!hasOption(out, PIX_FMT)) out.push("-pix_fmt", "yuva420p");
  if (codec === "libvpx" && !hasOption(out, simple("auto-alt-ref", "auto_alt_ref"))) out.push("-auto-alt-ref", "0");
  return out;
}

const ISO_BMFF = new Set(["mp4", "mov", "m4v", "f4v"]);

export function normalizeImageHevcIsoBmffArgs(args: readonly string[], inputExtension: string, outputFormat: string): Args {
  const out = [...args];
  if (!isImageFormat(lower(inputExtension)) || !ISO_BMFF.has(lower(outputFormat))) return out;
  if (videoCodecFromArgs(out) !== "libx265" || hasOption(out, simple("bf"))) return out;
  const params = valueOf(out, simple("x265-params")) ?? "";
  if (!/(?:^|:)bframes=/.test(params)) out.push("-bf", "0");
  return out;
}

export function forceFlvAudioOutputArgs(args: readonly string[], outputFormat: string): Args {
  const out = [...args];
  if (lower(outputFormat) !== "flv" || hasOption(out, simple("an"))) return out;
  if (!hasOption(out, AUDIO_CODEC)) out.push("-c:a", "aac");
  const codec = lastAudioCodec(out) ?? "aac";
  if (["aac", "libmp3lame", "mp3"].includes(codec) && !hasOption(out, SAMPLE_RATE)) out.push("-ar", "44100");
  return out;
}

export function forceM2tsAudioOutputArgs(args: readonly string[], outputFormat: string): Args {
  const out = [...args];
  if (lower(outputFormat) !== "m2ts") return out;
  if (!hasOption(out, AUDIO_CODEC)) out.push("-c:a", "ac3");
  if ((lastAudioCodec(out) ?? "ac3") === "ac3" && !hasOption(out, SAMPLE_RATE)) out.push("-ar", "48000");
  return out;
}

const MPEG_OUTPUTS = new Set(["mpeg", "mpg", "mts", "ts", "vob"]);
const SCALE_SUFFIX: Readonly<Record<string, number>> = { k: 1e3, m: 1e6, g: 1e9 };

function bitrateValue(text: string | undefined): number {
  const match = /^\s*(\d+(?:\.\d+)?)\s*([kmg])?\s*$/i.exec(text ?? "");
  if (!match) return NaN;
  return Number(match[1]) * (match[2] ? SCALE_SUFFIX[match[2].toLowerCase()]! : 1);
}

export function forceMpegAudioOutputArgs(args: readonly string[], outputFormat: string): Args {
  const out = [...args];
  if (!MPEG_OUTPUTS.has(lower(outputFormat)) || !encodesAudioPlainly(out)) return out;
  const codec = lastAudioCodec(out) ?? "mp2";
  // MP2 above 160 kbps needs 48 kHz.
  if (codec === "mp2" && bitrateValue(lastValueOf(out, AUDIO_BITRATE)) > 160000 && !hasOption(out, SAMPLE_RATE)) {
    out.push("-ar", "48000");
  }
  return out;
}

function removeSizeOptions(args: readonly string[]): Args {
  const out: string[] = [];
  for (let i = 0; i < args.length; i++) {
    const match = SIZE.exec(args[i]!);
    if (!match) out.push(args[i]!);
    else if (match[1] === undefined) i++;
  }
  return out;
}

const LEGACY_MPEG_OUTPUTS = new Set(["m2ts", "mpeg", "mpg", "mts", "ts", "vob"]);
const PLAIN_H26X_OUTPUTS = new Set(["mp4", "mov", "m4v", "mkv", "ts", "m2ts", "mts", "f4v"]);
const isH26x = (codec: string) => /26[45]/.test(codec) || ["h264", "hevc", "h265"].includes(codec);

export function forceLegacyVideoOutputArgs(args: readonly string[], outputFormat: string): Args {
  const output = lower(outputFormat);
  const codec = firstVideoCodec(args);
  let out = [...args];
  if (LEGACY_MPEG_OUTPUTS.has(output) && (!codec || codec === "mpeg1video" || codec === "mpeg2video")) {
    if (!hasOption(out, simple("r"))) out.push("-r", "25");
    return addVideoFilter(out, MPEG_SIZE_LIMIT);
  }
  if (output === "rm" && (!codec || codec === "rv10" || codec === "rv20")) {
    const size = /^(\d+)[xX](\d+)$/.exec(valueOf(out, SIZE) ?? "");
    if (size && !hasOption(out, COMPLEX_FILTER)) {
      out = addVideoFilter(removeSizeOptions(out), `scale=${size[1]}:${size[2]}`);
    }
    out = addVideoFilter(out, `${MACROBLOCK_LIMIT},${PAD_TO_16}`);
    if (!hasOption(out, simple("q:v", "qscale:v", "bufsize"))) {
      if (!hasOption(out, simple("maxrate"))) out.push("-maxrate", valueOf(out, simple("b:v", "bitrate:v")) ?? "200k");
      out.push("-bufsize", "400k");
    }
    return out;
  }
  if (output === "ogv" && (!codec || codec === "libtheora")) return addVideoFilter(out, THEORA_PAD);
  if (codec === "libopenh264") return addVideoFilter(evenFrameSize(out, 3072), OPENH264_LIMIT);
  const evenCodec = codec ? isH26x(codec) || ["wmv1", "wmv2", "prores", "prores_aw"].includes(codec) : PLAIN_H26X_OUTPUTS.has(output);
  if (evenCodec) return addVideoFilter(evenFrameSize(out), PAD_TO_EVEN);
  return out;
}

const STREAM_REFERENCE = /^\d+:a(?::\d+)?\??$/i;
const BRACKET_LABEL = /^\[[^[\]\r\n]+\]$/;

/** The bracketed labels a filter graph outputs: those that follow filter text in a chain. */
function graphOutputLabels(graph: string): Set<string> {
  const labels = new Set<string>();
  let afterFilter = false;
  for (let i = 0; i < graph.length; i++) {
    const ch = graph[i]!;
    if (ch === "\\") {
      i++;
      afterFilter = true;
    } else if (ch === "'") {
      const close = graph.indexOf("'", i + 1);
      i = close < 0 ? graph.length : close;
      afterFilter = true;
    } else if (ch === ";" || ch === ",") {
      afterFilter = false;
    } else if (ch === "[") {
      const close = graph.indexOf("]", i + 1);
      if (close < 0) break;
      if (afterFilter) labels.add(graph.slice(i, close + 1));
      i = close;
    } else if (!/\s/.test(ch)) {
      afterFilter = true;
    }
  }
  return labels;
}

/** The arguments without maps and -an/-vn, and the audio maps to use. */
function splitAudioMaps(args: readonly string[]): { rest: Args; maps: Args } {
  const rest: string[] = [];
  const values: string[] = [];
  for (let i = 0; i < args.length; i++) {
    const arg = args[i]!;
    const match = MAP.exec(arg);
    if (match) {
      const value = match[1] ?? args[++i];
      const trimmed = (value ?? "").trim();
      if (STREAM_REFERENCE.test(trimmed) || BRACKET_LABEL.test(trimmed)) values.push(trimmed);
      continue;
    }
    if (["-an", "--an", "-vn", "--vn"].includes(arg)) continue;
    rest.push(arg);
  }
  if (values.length === 0) values.push("0:a:0");
  for (let m = 0; m < values.length; m++) {
    const label = values[m]!;
    if (!BRACKET_LABEL.test(label)) continue;
    const graphAt = rest.findIndex(
      (arg, i) => COMPLEX_FILTER.test(arg) && graphOutputLabels(graphText(rest, i)).has(label),
    );
    if (graphAt < 0) {
      throw new Error(
        `Cannot validate named filter output ${label} for audio-only conversion: no matching output label was found.`,
      );
    }
    let n = 0;
    while (rest.some((arg) => arg.includes(`[__mrv_audio_${n}]`))) n++;
    const fresh = `[__mrv_audio_${n}]`;
    setGraphText(rest, graphAt, `${graphText(rest, graphAt)};${label}anull${fresh}`);
    values[m] = fresh;
  }
  return { rest, maps: values.flatMap((value) => ["-map", value]) };
}

function graphText(args: readonly string[], at: number): string {
  const match = COMPLEX_FILTER.exec(args[at]!);
  return match?.[1] ?? args[at + 1] ?? "";
}

function setGraphText(args: Args, at: number, graph: string): void {
  const match = COMPLEX_FILTER.exec(args[at]!);
  if (match?.[1] !== undefined) args[at] = `${args[at]!.slice(0, args[at]!.length - match[1].length)}${graph}`;
  else args[at + 1] = graph;
}

const REAL_AUDIO_DROPPED_WITH_VALUE = new Set(
  ["map", "c:a", "codec:a", "acodec", "b:a", "bitrate:a", "ar", "sample_rate", "ac", "channels"].flatMap((n) => [
    `-${n}`,
    `--${n}`,
  ]),
);

export function forceRealAudioOutputArgs(args: readonly string[], outputFormat: string): Args {
  if (lower(outputFormat) !== "ra") return [...args];
  const { rest, maps } = splitAudioMaps(args);
  const kept: string[] = [];
  for (let i = 0; i < rest.length; i++) {
    const arg = rest[i]!;
    if (["-an", "--an", "-vn", "--vn"].includes(arg)) continue;
    if (REAL_AUDIO_DROPPED_WITH_VALUE.has(arg)) {
      i++;
      continue;
    }
    kept.push(arg);
  }
  // RealAudio 1.0 is the only RealAudio encoder: 8 kHz mono.
  return [...kept, "-vn", ...maps, "-c:a", "real_144", "-ar", "8000", "-ac", "1"];
}

export function forceAudioOnlyOutputArgs(args: readonly string[], inputExtension: string, outputFormat: string): Args {
  const input = lower(inputExtension);
  const output = lower(outputFormat);
  if (output === "ra") return forceRealAudioOutputArgs(args, output);
  const out = [...args];
  const audioSource = isAudioOnlyFormat(input) || out.includes("-vn");
  if (audioSource && ["mpeg", "mpg", "vob"].includes(output) && lastAudioCodec(out) === "ac3" && !out.includes("-packetsize")) {
    out.push("-packetsize", "512");
  }
  if (!isAudioFormat(output) || (output === "rm" && !isAudioOnlyFormat(input))) return out;
  const { rest, maps } = splitAudioMaps(out);
  return [...rest, "-vn", ...maps];
}

export function normalizeTimedAudioOnlyOutputTimestampArgs(
  args: readonly string[],
  inputExtension: string,
  outputFormat: string,
): Args {
  const input = lower(inputExtension);
  const output = lower(outputFormat);
  const audioOutput = isAudioFormat(output) && (output !== "rm" || isAudioOnlyFormat(input));
  if (!audioOutput || !hasOption(args, DURATION) || input === "ra" || input === "rm" || !encodesAudioPlainly(args)) {
    return [...args];
  }
  return addAudioFilter(args, AUDIO_TIMESTAMPS);
}

export function normalizeTimedAsfInputTimestampArgs(args: readonly string[], inputExtension: string): Args {
  const input = lower(inputExtension);
  if (!["asf", "wma", "wmv"].includes(input) || !hasOption(args, DURATION) || !encodesAudioPlainly(args)) return [...args];
  return addAudioFilter(args, AUDIO_TIMESTAMPS);
}

export function normalizeLowRateInputAudioBitrateArgs(args: readonly string[], inputExtension: string): Args {
  const input = lower(inputExtension);
  const applies =
    ["ra", "rm", "paf"].includes(input) && encodesAudioPlainly(args) && hasOption(args, AUDIO_BITRATE) &&
    !hasOption(args, SAMPLE_RATE);
  return applies ? [...args, "-ar", "48000"] : [...args];
}

export function normalizeRealMediaInputTimestampArgs(args: readonly string[], inputExtension: string): Args {
  const input = lower(inputExtension);
  if ((input !== "ra" && input !== "rm") || !encodesAudioPlainly(args)) return [...args];
  return addAudioFilter(args, REALMEDIA_AUDIO_TIMESTAMPS);
}

const AUDIO_RATE_CONTROL = option({ names: ["b:a", "bitrate:a", "ab", "q:a", "qscale:a", "aq"], stream: true });

/**
 * An audio file whose settings name no bitrate or quality gets the bitrate
 * the settings show for it; left alone, the MP3 encoder picks one from the
 * source's sample rate and channels (16 kb/s for an 11 kHz mono source).
 * `sourceRate` is the source's sample rate when it was probed.
 */
export function defaultAudioBitrateArgs(args: readonly string[], outputFormat: string, sourceRate?: number | null): Args {
  const output = lower(outputFormat);
  const out = [...args];
  if (!isAudioOnlyFormat(output) || !encodesAudioPlainly(out) || out.some((a) => AUDIO_RATE_CONTROL.test(a))) return out;
  const kbps = defaultAudioBitrate(output, out, sourceRate);
  if (kbps !== null) out.push("-b:a", `${kbps}k`);
  return out;
}

const SINGLE_IMAGE_OUTPUTS = new Set(["bmp", "png", "jpg", "jpeg", "webp", "tiff", "tif"]);

/**
 * The driver's defaults for the pair, appended to `args` itself, then the
 * first normalisers. `browser` is false in the desktop driver: the in-page
 * engine's extra defaults are not built.
 */
export function addAdditionalArgs(
  args: string[],
  inputExtension: string,
  outputFormat: string,
  _browser = false,
  _log?: (line: string) => void,
): Args {
  const input = lower(inputExtension);
  const output = lower(outputFormat);
  const has = (flag: string) => args.includes(flag);
  if (SINGLE_IMAGE_OUTPUTS.has(output) && !has("-update")) args.push("-update", "1");
  if (output === "ico") {
    if (!has("-vf")) args.push("-vf", "scale=48:48");
    if (!has("-frames:v") && !has("-vframes")) args.push("-frames:v", "1");
  }
  if ((input === "gif" || input === "webm") && output === "webp" && !has("-loop")) args.push("-loop", "0");
  if (input === "gif" && output === "gif") {
    if (!has("-gifflags")) args.push("-gifflags", "-offsetting");
    if (!has("-map_metadata")) args.push("-map_metadata", "-1");
    if (!has("-disposition")) args.push("-disposition", "attached_pic");
  }
  if (output === "webm" && isVideoFormat(input)) {
    if (!has("-fflags")) args.push("-fflags", "+genpts");
    if (!hasOption(args, VIDEO_CODEC)) args.push("-c:v", "libvpx");
    if (!hasOption(args, AUDIO_CODEC)) args.push("-c:a", "libvorbis");
  }
  if (output === "webm" && isImageFormat(input) && !isVideoFormat(input) && !hasOption(args, VIDEO_CODEC)) {
    args.push("-c:v", "libvpx-vp9");
    if (!hasOption(args, PIX_FMT) && !has("-lossless")) args.push("-pix_fmt", "yuva420p");
  }
  const chain = [
    (a: Args) => normalizeGifVpxAlphaArgs(a, input),
    (a: Args) => normalizeImageHevcIsoBmffArgs(a, input, output),
    (a: Args) => forceFlvAudioOutputArgs(a, output),
    (a: Args) => forceM2tsAudioOutputArgs(a, output),
    (a: Args) => forceMpegAudioOutputArgs(a, output),
    (a: Args) => forceLegacyVideoOutputArgs(a, output),
  ];
  return chain.reduce((current, step) => step(current), args);
}
