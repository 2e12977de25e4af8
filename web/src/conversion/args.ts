// The argument array: the user's settings as command-line-style strings
// ("-crf", "23") that the tool drivers read. Private "-mrv-" markers and the
// page's own option names travel in it too (markers.ts); every driver removes
// what its tool does not accept. All functions return new arrays.

import { audioCapabilities, narrowAudioOption } from "./applicability";
export { isStandaloneByDefault } from "./applicability";
import { CATEGORY_OPTIONS, type OptionDefinition } from "./optionTables";

export type ConversionArgs = string[];

/** Flags that never take a value token. */
export const BOOLEAN_FLAGS: ReadonlySet<string> = new Set([
  "an", "auto-gamma", "auto-level", "citeproc", "coalesce", "deconstruct", "despeckle", "downloadImages",
  "exclude_retina", "flatten", "normalize", "number-sections", "optimize", "standalone", "two_pass",
]);

const NEGATIVE_NUMBER = /^-\d+(\.\d+)?$/;
const FLAG_START = /^--?[A-Za-z]/;

/**
 * The argument array of untrusted input: a non-array gives [], numbers and
 * booleans become text, anything else is left out.
 */
export function toArgs(value: unknown): ConversionArgs {
  if (!Array.isArray(value)) return [];
  const out: string[] = [];
  for (const token of value) {
    if (typeof token === "string") out.push(token);
    else if (typeof token === "number" || typeof token === "boolean") out.push(String(token));
  }
  return out;
}

/** A key without leading dashes or "=value"; "-track-changes" and "track-changes" are one key. */
export const bareKey = (key: string): string => String(key).replace(/^-+/, "").split("=")[0]!;

/** The option name of a flag token, or null for a value token. */
export function flagName(token: string): string | null {
  if (typeof token !== "string" || !FLAG_START.test(token)) return null;
  return bareKey(token);
}

const isValueToken = (token: string | undefined): token is string =>
  token !== undefined && (!token.startsWith("-") || NEGATIVE_NUMBER.test(token));

/** The array without every form of the option (-key, --key, -key=value) and the value after a bare flag. */
export function removeArg(args: readonly string[], key: string): ConversionArgs {
  const list = toArgs(args);
  const name = bareKey(key);
  const out: string[] = [];
  for (let i = 0; i < list.length; i++) {
    const token = list[i]!;
    const match = /^--?/.test(token) && token.replace(/^--?/, "");
    if (match === name) {
      if (!BOOLEAN_FLAGS.has(name) && isValueToken(list[i + 1])) i++;
      continue;
    }
    if (match && match.startsWith(`${name}=`)) continue;
    out.push(token);
  }
  return out;
}

/** The value after the last bare "-key"/"--key", or after "=" of the last inline form. */
export function argValue(args: readonly string[], key: string): string | undefined {
  const list = toArgs(args);
  const name = bareKey(key);
  let value: string | undefined;
  for (let i = 0; i < list.length; i++) {
    const token = list[i]!;
    if (!/^--?/.test(token)) continue;
    const body = token.replace(/^--?/, "");
    if (body === name && isValueToken(list[i + 1])) value = list[i + 1];
    else if (body.startsWith(`${name}=`)) value = body.slice(name.length + 1);
  }
  return value;
}

export const hasArg = (args: readonly string[], key: string): boolean =>
  toArgs(args).some((token) => flagName(token) === bareKey(key));

type Value = unknown;
const isEmpty = (value: Value) => value === "" || value === undefined || value === null;

function plainValue(value: Value): Value {
  if (value && typeof value === "object" && "custom" in value) return (value as { custom: unknown }).custom;
  return value;
}

function writeOption(args: ConversionArgs, key: string, value: Value): ConversionArgs {
  const out = removeArg(args, key);
  if (isEmpty(value) || value === false) return out;
  if (value === true) return [...out, `-${key}`];
  const text = String(value);
  const numeric = typeof value === "number" || /^\d+(\.\d+)?$/.test(text);
  // Bitrates in the settings are kbps.
  const written = (key === "b:v" || key === "b:a") && numeric ? `${text}k` : text;
  return [...out, `-${key}`, written];
}

const round = (value: number, decimals: number) => Number(value.toFixed(decimals));

function normaliseAspect(value: string): string {
  const match = /^\s*(\d+(?:\.\d+)?):(\d+(?:\.\d+)?)\s*$/.exec(value);
  if (!match || !(match[1]!.includes(".") || match[2]!.includes("."))) return value;
  const height = Number(match[2]);
  if (height === 0) return value;
  return String(round(Number(match[1]) / height, 8));
}

function compressionArgs(args: ConversionArgs, value: Value, format: string): ConversionArgs {
  let out = args;
  const cleared = ["compression", "q:v", "quality", "compression_level", "lossless"];
  if (format === "avif") cleared.push("crf", "b:v");
  for (const key of cleared) out = removeArg(out, key);
  if (isEmpty(value)) return out;
  const n = Math.trunc(Number(value));
  if (!Number.isFinite(n)) return out;
  const c = Math.max(1, 100 - n);
  const d = Math.round(1 + (n * 30) / 100);
  const l = Math.round((n * 9) / 100);
  switch (format) {
    case "png":
      return [...out, "-quality", String(l * 10 + 5), "-compression_level", String(l)];
    case "webp":
      return [...out, "-q:v", String(c), "-quality", String(c), "-lossless", n === 0 ? "1" : "0"];
    case "avif":
      return [...out, "-crf", String(Math.round((n * 63) / 100)), "-b:v", "0", "-quality", String(c)];
    case "gif":
      return [...out, "-q:v", String(d), "-compression_level", String(l)];
    default:
      return [...out, "-q:v", String(d), "-quality", String(c), "-compression_level", String(l)];
  }
}

const AUDIO_BASE_OPTIONS = new Map(CATEGORY_OPTIONS.audio.map((option) => [option.key, option]));
const AUDIO_DEPENDENTS = ["b:a", "q:a", "compression_level", "sample_fmt", "ar", "ac"] as const;

function fitsOption(option: OptionDefinition, value: string): boolean {
  if (option.type === "dropdown") return (option.options ?? []).includes(value.replace(/k$/, ""));
  if (option.type === "slider") {
    const number = Number(value.replace(/k$/, ""));
    return Number.isFinite(number) && number >= (option.min ?? -Infinity) && number <= (option.max ?? Infinity);
  }
  return true;
}

/** Drops audio settings that the output container no longer allows after a codec, rate or channel change. */
function dropUnsupportedAudio(args: ConversionArgs, outputFormat: string): ConversionArgs {
  if (!audioCapabilities(outputFormat, args)) return args;
  let out = args;
  for (const key of AUDIO_DEPENDENTS) {
    const value = argValue(out, key);
    if (value === undefined) continue;
    const narrowed = narrowAudioOption(AUDIO_BASE_OPTIONS.get(key)!, outputFormat, out);
    if (!narrowed || !fitsOption(narrowed, value)) out = removeArg(out, key);
  }
  return out;
}

const ZERO_TIMES = new Set(["0", "00:00:00"]);

function holdsSingleZeroStart(args: readonly string[]): boolean {
  const forms = args.filter((token) => flagName(token) === "ss");
  const at = args.indexOf("-ss");
  return forms.length === 1 && forms[0] === "-ss" && at >= 0 && args[at + 1] === "0";
}

export interface SetArgOptions {
  outputFormat?: string;
  ensureFrameUpdate?: boolean;
}

function ensureFrameUpdate(args: ConversionArgs): ConversionArgs {
  if (!hasArg(args, "frames:v")) return removeArg(args, "update");
  return hasArg(args, "update") ? args : [...args, "-update", "1"];
}

/**
 * The array with one option set, rewritten into the output format's own
 * flags where the page's option is not a tool option, or removed for an
 * empty value. A value `{custom}` stands for its `custom` field.
 */
export function setArgValue(
  args: readonly string[],
  key: string,
  value: unknown,
  { outputFormat = "", ensureFrameUpdate: frameUpdate = false }: SetArgOptions = {},
): ConversionArgs {
  const name = bareKey(key);
  const format = typeof outputFormat === "string" ? outputFormat.toLowerCase() : "";
  const given = plainValue(value);
  let out = toArgs(args);
  if ((name === "q:a" || name === "b:a") && !isEmpty(given)) out = removeArg(out, name === "q:a" ? "b:a" : "q:a");
  const finish = (result: ConversionArgs) => (frameUpdate ? ensureFrameUpdate(result) : result);

  switch (name) {
    case "acodec":
    case "ar":
    case "ac":
      return dropUnsupportedAudio(writeOption(out, name, given), format);
    case "lossless": {
      out = removeArg(out, "lossless");
      if (isEmpty(given)) return finish(out);
      const on = given === true || given === "true" || given === 1 || given === "1";
      return finish([...out, "-lossless", on ? "1" : "0"]);
    }
    case "vf_scale": {
      out = removeArg(out, "vf");
      const width = isEmpty(given) ? "0" : String(given);
      return finish(width === "0" ? out : [...out, "-vf", `scale=${width}:-1`]);
    }
    case "compression":
      return finish(compressionArgs(out, given, format));
    case "background_custom":
      out = removeArg(removeArg(out, "background_custom"), "background");
      return finish(isEmpty(given) ? out : [...out, "-background", String(given)]);
    case "aspect":
      return finish(writeOption(out, name, isEmpty(given) ? given : normaliseAspect(String(given))));
    case "metadata":
      out = removeArg(out, "metadata");
      return finish(isEmpty(given) ? out : [...out, `--metadata=${String(given)}`]);
    case "track-changes":
      if (given === "accept") return finish(removeArg(out, name));
      break;
    case "ss":
    case "t":
      if (isEmpty(given) || ZERO_TIMES.has(String(given))) {
        if (name === "ss" && !isEmpty(given) && holdsSingleZeroStart(out)) return finish(out);
        return finish(removeArg(out, name));
      }
      break;
    case "crf":
    case "b:v":
    case "video_size_percent":
      out = dropLossless(out);
      if (!isEmpty(given)) {
        for (const other of ["crf", "b:v", "video_size_percent"]) if (other !== name) out = removeArg(out, other);
        if (name === "video_size_percent") out = removeArg(out, "two_pass");
      }
      break;
  }
  return finish(writeOption(out, name, given));
}

function dropLossless(args: ConversionArgs): ConversionArgs {
  const out = removeArg(args, "lossless");
  for (let i = 0; i < out.length - 1; i++) {
    if (out[i] === "-x265-params" && out[i + 1] === "lossless=1") return [...out.slice(0, i), ...out.slice(i + 2)];
  }
  return out;
}

const ESCAPES: Readonly<Record<string, string>> = { n: "\n", r: "\r", t: "\t", '"': '"', "\\": "\\" };

/** Splits text at whitespace; quotes group and are removed; double quotes take \n \r \t \" \\ escapes. */
export function parseArgsString(text: unknown): ConversionArgs {
  if (typeof text !== "string") return [];
  const tokens: string[] = [];
  let current = "";
  let started = false;
  let quote: '"' | "'" | null = null;
  for (let i = 0; i < text.length; i++) {
    const ch = text[i]!;
    if (quote) {
      if (ch === quote) quote = null;
      else if (quote === '"' && ch === "\\" && i + 1 < text.length && ESCAPES[text[i + 1]!] !== undefined) {
        current += ESCAPES[text[++i]!];
      } else current += ch;
    } else if (ch === '"' || ch === "'") {
      quote = ch;
      started = true;
    } else if (/\s/.test(ch)) {
      if (started) tokens.push(current);
      current = "";
      started = false;
    } else {
      current += ch;
      started = true;
    }
  }
  if (started) tokens.push(current);
  return tokens;
}

/** The tokens joined by spaces; an empty token or one with whitespace or quotes is written as a JSON string. */
export function formatArgsString(args: readonly string[]): string {
  return toArgs(args)
    .map((token) => (token === "" || /[\s"']/.test(token) ? JSON.stringify(token) : token))
    .join(" ");
}

const RATE_CONTROLS = ["crf", "b:v", "video_size_percent"];

/** The base array without the options `override` sets, followed by `override`. */
export function mergeArgs(base: readonly string[], override: readonly string[]): ConversionArgs {
  const head = toArgs(base);
  const tail = toArgs(override);
  const set = new Set(tail.map(flagName).filter((name): name is string => name !== null));
  if (RATE_CONTROLS.some((key) => set.has(key))) RATE_CONTROLS.forEach((key) => set.add(key));
  if (set.has("video_size_percent")) set.add("two_pass");
  const kept: string[] = [];
  for (let i = 0; i < head.length; i++) {
    const token = head[i]!;
    const name = flagName(token);
    if (name !== null && set.has(name)) {
      const next = head[i + 1];
      if (!token.includes("=") && next !== undefined && flagName(next) === null) i++;
      continue;
    }
    kept.push(token);
  }
  return [...kept, ...tail];
}
