// What a setting left on automatic will come out as: the source's own value
// where the output keeps it, shown beside the option so that "Auto" means
// something. Without probes (no source known) options stay as they are.
import { argValue } from "../conversion/args";
import { audioCapabilities } from "../conversion/applicability";
import { parseTimeValue } from "../conversion/edits";
import type { OptionDefinition } from "../conversion/optionTables";
import {
  encoderPixelFormats,
  sourceAudioEncoder,
  sourceVideoEncoder,
  type SourceProbe,
} from "./sourceProbe";

export const ENCODER_DISPLAY_NAMES: Readonly<Record<string, string>> = {
  libx264: "H.264",
  libopenh264: "H.264 (OpenH264)",
  libx265: "H.265 / HEVC",
  mpeg4: "MPEG-4",
  libvpx: "VP8",
  "libvpx-vp9": "VP9",
  "libaom-av1": "AV1",
  prores_ks: "ProRes (Kostya)",
  prores: "ProRes",
  prores_aw: "ProRes (Anatoliy)",
  libmp3lame: "MP3",
  libopus: "Opus",
  libvorbis: "Vorbis",
  aac: "AAC",
  flac: "FLAC",
  alac: "ALAC",
};

/** An option with what the sources would give when it is left empty. */
export interface SourceAwareOption extends OptionDefinition {
  inheritedValue?: string;
  sourceValue?: string;
  sourceVaries?: boolean;
}

const CODEC_KEYS = new Set(["c:v", "acodec"]);
const isEmpty = (value: unknown) => value === undefined || value === null || value === "";

export function optionValueLabel(key: string, value: unknown): string {
  const text = isEmpty(value) ? "" : String(value);
  if (CODEC_KEYS.has(key)) return ENCODER_DISPLAY_NAMES[text] ?? text;
  if (key === "s") return text.replace("x", " × ");
  return text;
}

/** The time, or the duration when the time lies beyond it. */
export function clampToDuration(time: string, duration: number): string {
  if (isEmpty(time) || !Number.isFinite(duration)) return time;
  const seconds = parseTimeValue(time);
  return seconds !== null && seconds > duration ? String(duration) : time;
}

const durationOf = (probe: SourceProbe) => parseTimeValue(probe.values.t ?? "") ?? 0;

/** "ss" and "t" get the shortest source duration as their maximum when every source has one. */
export function limitTimeOptions<T extends OptionDefinition>(options: readonly T[], probes: readonly SourceProbe[]): T[] {
  const durations = probes.map(durationOf);
  if (durations.length === 0 || !durations.every((d) => d > 0)) return [...options];
  const max = Math.min(...durations);
  return options.map((option) => (option.key === "ss" || option.key === "t" ? { ...option, max } : option));
}

function sameNumber(a: string, b: string): boolean {
  const x = parseFloat(a);
  return Number.isFinite(x) && x === parseFloat(b);
}

export function sameOptionValue(key: string, a: unknown, b: unknown): boolean {
  if (isEmpty(a) || isEmpty(b)) return false;
  const x = String(a);
  const y = String(b);
  if (key === "ss" || key === "t") {
    const p = parseTimeValue(x);
    const q = parseTimeValue(y);
    return p !== null && q !== null && Math.abs(p - q) < 0.001;
  }
  if (key === "b:v" || key === "b:a" || key === "r" || key === "ar" || key === "ac") return sameNumber(x, y);
  return x === y;
}

export function valueUnlessInherited(definition: SourceAwareOption, value: unknown): string {
  if (sameOptionValue(definition.key, value, definition.inheritedValue)) return "";
  return isEmpty(value) ? "" : String(value);
}

/** The arguments without options that only repeat what the sources give anyway (bitrates stay). */
export function removeInheritedArgs(args: readonly string[], definitions: readonly SourceAwareOption[]): string[] {
  const inherited = new Map(
    definitions
      .filter((d) => !isEmpty(d.inheritedValue) && d.key !== "b:v" && d.key !== "b:a")
      .map((d) => [`-${d.key}`, d]),
  );
  const out: string[] = [];
  for (let i = 0; i < args.length; i++) {
    const definition = inherited.get(args[i]!);
    if (definition && i + 1 < args.length && sameOptionValue(definition.key, args[i + 1], definition.inheritedValue)) {
      i++;
      continue;
    }
    out.push(args[i]!);
  }
  return out;
}

/** The value to preselect from the source, "" when automatic already gives it, undefined when none fits. */
export function sourceValueFor(definition: SourceAwareOption): string | undefined {
  const value = definition.sourceValue;
  if (definition.readonly || isEmpty(value)) return undefined;
  if (sameOptionValue(definition.key, value, definition.inheritedValue)) return "";
  if (definition.type === "dropdown" && !(definition.options ?? []).includes(value!)) return undefined;
  if (definition.type === "slider") {
    const n = Number(value);
    if (!Number.isFinite(n) || n < (definition.min ?? -Infinity) || n > (definition.max ?? Infinity)) return undefined;
  }
  return value;
}

const PRESET_ENCODERS = new Set(["libx264", "libx264rgb", "libx265"]);
const LEADING = ["c:v", "acodec", "s", "r", "pix_fmt"];

function chosenEncoder(probe: SourceProbe, container: string, args: readonly string[], strict: boolean): string | null {
  return argValue(args, "c:v") ?? argValue(args, "codec:v") ?? argValue(args, "vcodec") ?? sourceVideoEncoder(probe, container, strict);
}

function inheritedFor(key: string, probe: SourceProbe, container: string, args: readonly string[], strict: boolean): string | undefined {
  const own = probe.values[key];
  switch (key) {
    case "c:v":
      return sourceVideoEncoder(probe, container, strict) ?? undefined;
    case "b:v": {
      const percent = Number(argValue(args, "video_size_percent"));
      const kbs = Number(own);
      return strict && kbs > 0 && percent > 0 ? String(Math.round(((kbs * percent) / 100) * 0.97)) : undefined;
    }
    case "pix_fmt": {
      const encoder = chosenEncoder(probe, container, args, strict);
      return own && encoder && encoderPixelFormats(encoder, container, probe.encoderPixels).includes(own) ? own : undefined;
    }
    case "acodec":
      return sourceAudioEncoder(probe, container) ?? undefined;
    case "s":
      return argValue(args, "vf") !== undefined || argValue(args, "filter:v") !== undefined ? undefined : own;
    case "ar": {
      const rates = audioCapabilities(container, args)?.sampleRates;
      return rates && own && !rates.includes(Number(own)) ? undefined : own;
    }
    case "ac": {
      const max = audioCapabilities(container, args)?.maxChannels;
      return max !== undefined && Number(own) > max ? undefined : own;
    }
    case "b:a":
    case "sample_fmt":
      return undefined;
    default:
      return own;
  }
}

const shared = (values: readonly (string | undefined)[]) =>
  values.length > 0 && values.every((v) => v !== undefined && v === values[0]) ? values[0] : undefined;

/**
 * The options with the sources' inherited values, default labels and
 * codec names; codec and pixel lists narrowed to what every source's
 * encoder takes; "c:v", "acodec", "s", "r", "pix_fmt" first. No probes: the
 * options unchanged.
 */
export function withSourceValues(
  options: readonly OptionDefinition[],
  probes: readonly SourceProbe[],
  container: string,
  args: readonly string[] = [],
): SourceAwareOption[] {
  if (probes.length === 0) return options.map((o) => ({ ...o }));
  const strict = args.includes("-video_size_percent");
  const encoders = probes.map((p) => chosenEncoder(p, container, args, strict));
  const result: SourceAwareOption[] = [];
  for (const base of limitTimeOptions(options, probes)) {
    if (base.key === "preset" && !encoders.every((e) => !!e && PRESET_ENCODERS.has(e))) continue;
    const option: SourceAwareOption = { ...base };
    if (option.key === "pix_fmt" && option.options) {
      const allowed = encoders.map((e) => (e ? encoderPixelFormats(e, container, probes[0]!.encoderPixels) : null));
      option.options = option.options.filter((f) => allowed.every((list) => !list || list.includes(f)));
    }
    if (option.key === "c:v" && option.options) {
      option.options = option.options.filter((e) => probes.every((p) => p.encoderPixels?.[e] === undefined || p.encoderPixels[e]!.length > 0));
    }
    if (CODEC_KEYS.has(option.key) && option.options) {
      option.optionLabels = option.options.map((value, i) => base.optionLabels?.[i] ?? ENCODER_DISPLAY_NAMES[value] ?? value);
    }
    const perProbe = probes.map((p) => inheritedFor(option.key, p, container, args, strict));
    let inherited = shared(perProbe);
    if (inherited !== undefined && option.type === "dropdown" && !(option.options ?? []).includes(inherited)) inherited = undefined;
    const sources = probes.map((p) => p.values[option.key]);
    const varies = new Set(perProbe).size > 1;
    if (inherited !== undefined) {
      option.inheritedValue = inherited;
      option.defaultLabel = optionValueLabel(option.key, inherited);
    } else if (varies) option.defaultLabel = "Same as source";
    const source = shared(sources);
    if (source !== undefined) option.sourceValue = source;
    option.sourceVaries = new Set(sources).size > 1;
    result.push(option);
  }
  const rank = (o: OptionDefinition) => (LEADING.includes(o.key) ? LEADING.indexOf(o.key) : LEADING.length);
  return result.map((o, i) => ({ o, i })).sort((a, b) => rank(a.o) - rank(b.o) || a.i - b.i).map(({ o }) => o);
}
