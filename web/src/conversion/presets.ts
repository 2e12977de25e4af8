// Compression presets ("balanced", "smallest", or a level from 0 to 100) for
// compressing a file into its own format, and the reverse reading of
// compression values from an argument array.

import { IDENTITY_FORMATS } from "../catalogue/formats";
import { findConversionPath } from "../catalogue/routes";
import { argValue, setArgValue, toArgs } from "./args";
import type { OptionDefinition } from "./optionTables";
import { visibleOptions } from "./settings";

export type CompressionPreset = "balanced" | "smallest" | "adjust";

const COMPRESSION_KEYS = ["compressionLevel", "compression", "crf", "b:v", "b:a", "compression_level"] as const;
const SIZE_CONTAINERS = new Set(["mp4", "mov", "mkv"]);
const EVEN_PAD = "pad=ceil(iw/2)*2:ceil(ih/2)*2";

const optionCache = new Map<string, OptionDefinition | null>();

/** The option a compression preset sets for a format, or null when the format cannot be compressed into itself. */
export function compressionOption(format: unknown): OptionDefinition | null {
  if (typeof format !== "string" || !format) return null;
  const key = format.toLowerCase();
  if (optionCache.has(key)) return optionCache.get(key)!;
  let found: OptionDefinition | null = null;
  if (findConversionPath(key, key)) {
    const offered = visibleOptions(key, key).filter((option) => !option.readonly && !option.showIf);
    for (const wanted of COMPRESSION_KEYS) {
      found = offered.find((option) => option.key === wanted) ?? null;
      if (found) break;
    }
  }
  optionCache.set(key, found);
  return found;
}

export const isCompressible = (format: unknown): boolean => compressionOption(format) !== null;

/** Formats with an identity pair and a compression option, sorted. */
export function compressibleFormats(): string[] {
  return IDENTITY_FORMATS.filter(isCompressible);
}

const piecewise = (level: number, below: (l: number) => number, above: (l: number) => number) =>
  level <= 50 ? below(level) : above(level);

function rawPresetValue(
  option: OptionDefinition,
  format: string,
  preset: CompressionPreset,
  level: number,
): number | null {
  const L = level;
  const min = option.min ?? 0;
  const max = option.max ?? 100;
  switch (option.key) {
    case "crf":
      if (preset === "adjust") return SIZE_CONTAINERS.has(format) && L <= 50 ? (L * 28) / 50 : 18 + L * 0.2;
      return preset === "smallest" ? 32 : 28;
    case "b:v":
      return preset === "adjust" ? 8000 - L * 75 : preset === "smallest" ? 1000 : 2500;
    case "b:a":
      if (preset === "adjust") return piecewise(L, (l) => 256 - l * 2.56, (l) => 128 - (l - 50) * 1.28);
      return preset === "smallest" ? 96 : 128;
    case "compressionLevel":
      if (preset === "adjust") return piecewise(L, (l) => 1 + l * 0.04, (l) => 3 + (l - 50) * 0.12);
      return preset === "smallest" ? 6 : 3;
    case "compression":
      if (preset === "adjust") return piecewise(L, (l) => 10 + l, (l) => 60 + (l - 50) * 0.6);
      return preset === "smallest" ? 80 : 60;
    case "compression_level":
      if (preset === "adjust") return min + (L * (max - min)) / 100;
      if (preset === "smallest") return max;
      return typeof option.default === "number" ? option.default : Math.round((min + max) / 2);
    default:
      return null;
  }
}

function fitToOption(option: OptionDefinition, value: number): number | string {
  if (option.type === "dropdown") {
    let best: { choice: string; distance: number } | null = null;
    for (const choice of option.options ?? []) {
      const distance = Math.abs(Number(choice) - value);
      if (Number.isFinite(distance) && (!best || distance < best.distance)) best = { choice, distance };
    }
    return best ? best.choice : value;
  }
  const min = option.min ?? -Infinity;
  const max = option.max ?? Infinity;
  const step = option.step || 1;
  const base = Number.isFinite(min) ? min : 0;
  // Rounding keeps float steps (0.1) from leaving 55.00000001.
  const snapped = Number((base + Math.round((value - base) / step) * step).toFixed(6));
  return Math.min(max, Math.max(min, snapped));
}

function checkPreset(preset: unknown, level: unknown): CompressionPreset {
  if (preset === "adjust") {
    if (typeof level !== "number" || !Number.isInteger(level) || level < 0 || level > 100) {
      throw new Error("Choose a compression level before compressing");
    }
    return preset;
  }
  if (preset !== "balanced" && preset !== "smallest") throw new Error("Unknown compression preset");
  return preset;
}

/** The option and value a preset sets for the format; null when the format has no compression option. */
export function presetCompressionValue(
  format: string,
  preset: string,
  level?: number | null,
): { definition: OptionDefinition; value: number | string } | null {
  const checked = checkPreset(preset, level);
  const definition = compressionOption(format);
  if (!definition) return null;
  const raw = rawPresetValue(definition, String(format).toLowerCase(), checked, level ?? 0);
  return raw === null ? null : { definition, value: fitToOption(definition, raw) };
}

const SIZE_STRENGTH: Readonly<Record<string, number>> = { smallest: 80, balanced: 50 };

/** The argument array of a compression preset, or null when the format has no compression option. */
export function presetArgs(format: string, preset: string, level?: number | null, source: string = format): string[] | null {
  const found = presetCompressionValue(format, preset, level);
  if (!found) return null;
  if (isVideoRecompressOnly(source, format)) {
    const strength = preset === "adjust" ? (level as number) : SIZE_STRENGTH[preset]!;
    if (strength === 0) return ["-crf", "0"];
    return ["-video_size_percent", String(Number((100 - strength * 0.9).toFixed(1)))];
  }
  return setArgValue([], found.definition.key, found.value, { outputFormat: format });
}

function pairsOf(args: readonly string[]): [string, string][] | null {
  if (args.length % 2 !== 0) return null;
  const pairs: [string, string][] = [];
  for (let i = 0; i < args.length; i += 2) pairs.push([args[i]!, args[i + 1]!]);
  return pairs;
}

/** A same-container MP4, MOV or MKV re-encode whose settings only size or pad the video. */
export function isVideoRecompressOnly(from: unknown, to: unknown, args: readonly string[] = []): boolean {
  if (typeof from !== "string" || typeof to !== "string") return false;
  const format = from.toLowerCase();
  if (format !== to.toLowerCase() || !SIZE_CONTAINERS.has(format)) return false;
  const pairs = pairsOf(toArgs(args));
  if (!pairs) return false;
  return pairs.every(([flag, value]) => {
    if (flag === "-crf") return value.trim() !== "" && Number.isFinite(Number(value));
    if (flag === "-video_size_percent") return Number(value) >= 10 && Number(value) <= 100;
    return flag === "-vf" && value === EVEN_PAD;
  });
}

/** A re-encode that would keep the video as it is, so the original file is copied instead. */
export function preservesOriginalVideo(from: unknown, to: unknown, args: readonly string[] = []): boolean {
  if (!isVideoRecompressOnly(from, to, args)) return false;
  const crf = argValue(args, "crf");
  const size = argValue(args, "video_size_percent");
  return (crf === undefined && size === undefined) || Number(crf) === 0 || Number(size) === 100;
}

export interface CompressionValues {
  compressionLevel?: number;
  compression?: number;
  crf?: number;
  "b:v"?: number;
  "b:a"?: number;
  compression_level?: number;
  video_size_percent?: number;
  "q:v"?: number;
  "q:a"?: number;
  quality?: number;
  lossless: boolean;
}

const READ_KEYS = [
  "compressionLevel", "compression", "crf", "b:v", "b:a", "compression_level", "video_size_percent", "q:v", "q:a",
  "quality",
] as const;

const clampPercent = (value: number) => Math.min(100, Math.max(0, Math.round(value)));

/** The compression-related values held in an argument array, with `compression` derived where the tools' flags allow. */
export function compressionFromArgs(
  format: string,
  args: readonly string[],
  settings: Readonly<Record<string, unknown>> = {},
): CompressionValues {
  const list = toArgs(args);
  const target = typeof format === "string" ? format.toLowerCase() : "";
  const values: CompressionValues = { lossless: false };
  for (const key of READ_KEYS) {
    const text = argValue(list, key);
    const number = text === undefined ? NaN : parseFloat(text);
    if (Number.isFinite(number)) values[key] = number;
  }
  const losslessText = argValue(list, "lossless");
  values.lossless = losslessText === "1" || losslessText === "true";
  const chosen = settings && typeof settings === "object" ? settings.compression : undefined;
  const rewritten =
    chosen === undefined || chosen === null || chosen === "" ? null : setArgValue([], "compression", chosen, { outputFormat: target });
  const rewrittenNumber = (key: string) => (rewritten ? Number(argValue(rewritten, key)) : NaN);

  if (target === "avif" && values.crf !== undefined && values.compression === undefined) {
    values.compression =
      rewrittenNumber("crf") === values.crf ? Number(chosen) : clampPercent((values.crf * 100) / 63);
  }
  const qv = values["q:v"];
  const quality = values.quality;
  const level = values.compression_level;
  if (values.compression === undefined && (qv !== undefined || quality !== undefined || level !== undefined)) {
    const sameFlags =
      rewritten !== null &&
      (["q:v", "quality", "compression_level"] as const).every((key) =>
        values[key] === undefined ? argValue(rewritten, key) === undefined : rewrittenNumber(key) === values[key],
      );
    if (sameFlags) values.compression = Number(chosen);
    else if (quality !== undefined) {
      values.compression = clampPercent(target === "png" ? (Math.floor(quality / 10) * 100) / 9 : 100 - quality);
    } else if (qv !== undefined) values.compression = clampPercent(target === "webp" ? 100 - qv : ((qv - 1) * 100) / 30);
    else values.compression = clampPercent((level! * 100) / 9);
  }
  if (target === "webp" && values.lossless) values.compression = 0;
  return values;
}

export type LosslessIndicator =
  | { kind: "range"; scope: "image" }
  | { kind: "point"; position: 0; scope: "file" };

const TUNING_FLAGS = /^-(?:profile|vprofile|x264opts|x264-params|x265-params|two_pass|pass|qp|qscale)(?:$|[:=])/;
const OTHER_STREAM_CODECS = new Set(["-c:a", "-codec:a", "-c:s", "-codec:s"]);
const VIDEO_CODEC_FLAGS = new Set(["-c:v", "-codec:v", "-vcodec"]);

/** Where lossless lies on the compression control for these settings, or null when that cannot be told. */
export function losslessIndicator(
  format: string,
  args: readonly string[] = [],
  inputFormat: string | null = null,
): LosslessIndicator | null {
  const list = toArgs(args);
  let videoCodec: string | undefined;
  for (let i = 0; i < list.length; i++) {
    const token = list[i]!;
    if (TUNING_FLAGS.test(token)) return null;
    if (OTHER_STREAM_CODECS.has(token)) {
      i++;
      continue;
    }
    if (VIDEO_CODEC_FLAGS.has(token)) {
      videoCodec = list[++i];
      continue;
    }
    if (/^-(?:c|codec|vcodec)(?:$|[:=])/.test(token)) return null;
  }
  const target = typeof format === "string" ? format.toLowerCase() : "";
  if (target === "png" && (videoCodec === undefined || videoCodec === "png")) return { kind: "range", scope: "image" };
  if (isVideoRecompressOnly(inputFormat, target, list)) return { kind: "point", position: 0, scope: "file" };
  return null;
}
