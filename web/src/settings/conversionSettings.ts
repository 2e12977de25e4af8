// The conversion settings of the settings modal: a settings object and an
// arguments string kept consistent through every edit, crop, trim and file
// change. A reducer over plain records; the hook in useConversionSettings
// feeds it and passes its reports on to the converter.

import { isAfconvertPair, isAudioFormat, isVideoFormat } from "../catalogue/formats";
import { findConversionPath, type ConversionStep } from "../catalogue/routes";
import { formatArgsString, parseArgsString, setArgValue } from "../conversion/args";
import { writeTrimEdit, formatTimecode } from "../conversion/edits";
import type { OptionDefinition } from "../conversion/optionTables";
import { defaultAudioBitrate } from "../conversion/applicability";
import { compressionFromArgs, compressionOption } from "../conversion/presets";
import { CONVERSION_SCENARIOS, scenarioDefaults, tracingArgs, tracingPresetSettings, type ConversionScenario } from "../conversion/scenarios";
import { commonOptions, settingsCategory, visibleOptions } from "../conversion/settings";
import { compressionArgsFor, compressionControl, withoutCompressionArgs, type CompressionControl } from "../controls/compression";
import { removeInheritedArgs, valueUnlessInherited, withSourceValues, type SourceAwareOption } from "../controls/inheritedValues";
import { CUSTOM } from "../controls/settingControl";
import { textKey } from "../i18n/translate";
import { sourceCodecArgs, type SourceProbe } from "../controls/sourceProbe";

export type SettingsValue = string | number | boolean;
export type SettingsObject = Readonly<Record<string, SettingsValue>>;

export interface CropSettings {
  width: number;
  height: number;
  x: number;
  y: number;
}

export interface TrimSettings {
  start: number;
  duration?: number | null;
}

/** What the current files and target are; every rule reads it, none changes it. */
export interface SettingsContext {
  inputFormat: string; // the first file's lower-case extension, "" when none
  inputFormats: readonly string[]; // every selected format
  outputFormat: string; // "" when none is chosen
  fileType?: string | null; // "image", "video", "audio", ...
  media: readonly SourceProbe[]; // facts of the current sources, [] when unknown
}

export interface ConversionSettingsState {
  settings: SettingsObject;
  argsString: string;
  rememberedCategory: string | null; // null: nothing remembered
  rememberedSignature: string | null;
  batchSignature: string | null;
  lastExternalEdit: string | null;
  reports: number; // bumped when the arguments must be reported even if unchanged
  edits: number; // bumped after every user edit (onSettingsChange)
}

export const initialConversionSettings = (): ConversionSettingsState => ({
  settings: {},
  argsString: "",
  rememberedCategory: null,
  rememberedSignature: null,
  batchSignature: null,
  lastExternalEdit: null,
  reports: 0,
  edits: 0,
});

// Keys drawn in the advanced group instead of the conversion section.
export const ADVANCED_KEYS: ReadonlySet<string> = new Set(["map", "af", "vf", "filter_complex", "metadata", "metadata:s", "disposition", "movflags"]);

const MIXED = "__mixed__";
const isSet = (value: unknown) => value !== "" && value !== undefined && value !== null;
const lower = (text: string | null | undefined) => (text ?? "").toLowerCase();

/** The input formats the rules look at: all when several, else the first. */
function ruleInputs(ctx: SettingsContext): string[] {
  const all = [...new Set(ctx.inputFormats.map(lower).filter(Boolean))];
  if (all.length > 1) return all;
  const first = lower(ctx.inputFormat) || all[0] || "";
  return first ? [first] : [];
}

/** The scenarios whose matcher accepts every input with the output. */
export function activeScenarios(ctx: SettingsContext): ConversionScenario[] {
  const inputs = ruleInputs(ctx);
  const output = lower(ctx.outputFormat);
  if (!inputs.length || !output) return [];
  return CONVERSION_SCENARIOS.filter((scenario) => inputs.every((input) => scenario.matches(input, output)));
}

export const categoryOf = (ctx: SettingsContext) => settingsCategory(lower(ctx.inputFormat), lower(ctx.outputFormat));

export function conversionPathOf(ctx: SettingsContext): ConversionStep[] | null {
  const input = lower(ctx.inputFormat);
  const output = lower(ctx.outputFormat);
  return input && output ? findConversionPath(input, output, undefined, 3) : null;
}

/** The settings overlaid by the compression values the arguments hold. */
export function effectiveSettings(output: string, settings: SettingsObject, argsString: string): Record<string, SettingsValue> {
  const read = compressionFromArgs(lower(output), parseArgsString(argsString), settings);
  const values: Record<string, SettingsValue> = { ...settings };
  for (const [key, value] of Object.entries(read)) if (value !== undefined) values[key] = value;
  return values;
}

export const isBitrateMode = (effective: Readonly<Record<string, unknown>>) => Number.parseFloat(String(effective["b:v"] ?? "")) > 0;
export const isCrfMode = (effective: Readonly<Record<string, unknown>>) => isSet(effective.crf);

export function compressionControlOf(ctx: SettingsContext, args: readonly string[]): CompressionControl | null {
  const output = lower(ctx.outputFormat);
  if (!output) return null;
  return compressionControl(output, { inputFormat: lower(ctx.inputFormat) || undefined, args, media: ctx.media[0] ?? null });
}

function showIfHolds(option: OptionDefinition, effective: Readonly<Record<string, unknown>>): boolean {
  if (!option.showIf) return true;
  return String(effective[option.showIf.key] ?? "") === String(option.showIf.value);
}

/** The option fields of the pair, with the sources' values. */
export function optionList(ctx: SettingsContext, argsString: string, effective: Readonly<Record<string, unknown>>): SourceAwareOption[] {
  const output = lower(ctx.outputFormat);
  const inputs = ruleInputs(ctx);
  if (!output || !inputs.length) return [];
  const args = sourceCodecArgs(parseArgsString(argsString), ctx.media, output, inputs[0]);
  let options: OptionDefinition[];
  if (inputs.length > 1) {
    options = commonOptions(inputs, output, { args }).filter((o) => showIfHolds(o, effective));
  } else {
    options = visibleOptions(inputs[0], output, { includeInline: false, fileType: ctx.fileType, args });
    const compression = compressionOption(output);
    if (compression && !options.some((o) => o.key === compression.key)) {
      const full = visibleOptions(inputs[0], output, { fileType: ctx.fileType, args }).find((o) => o.key === compression.key);
      if (full) options.push(full);
    }
    options = options.filter((o) => showIfHolds(o, effective));
  }
  return withAudioBitrateDefault(withSourceValues(options, ctx.media, output, args), output, args, ctx.media);
}

/**
 * The audio bitrate slider rests on the bitrate the run writes when it is
 * left unset (the FFmpeg driver reads the same rule), with the sources'
 * common sample rate.
 */
export function withAudioBitrateDefault<T extends OptionDefinition>(options: readonly T[], output: string, args: readonly string[], media: readonly SourceProbe[]): T[] {
  const rates = [...new Set(media.map((probe) => Number(probe.values.ar)))];
  const rate = rates.length === 1 && rates[0]! > 0 ? rates[0]! : null;
  return options.map((option) => {
    if (option.key !== "b:a" || option.type !== "slider") return option;
    const kbps = defaultAudioBitrate(lower(output), args, rate);
    return kbps === null ? option : { ...option, default: kbps };
  });
}

/** The JSON texts of the pair's option definitions, sorted: a change of it resets the settings. */
export function optionSignature(ctx: SettingsContext): string {
  const output = lower(ctx.outputFormat);
  const inputs = ruleInputs(ctx);
  if (!output || !inputs.length) return "";
  const options =
    inputs.length > 1 ? commonOptions(inputs, output, {}) : visibleOptions(inputs[0], output, { includeInline: false, fileType: ctx.fileType });
  return options
    .map((o) => JSON.stringify({ key: o.key, type: o.type, min: o.min, max: o.max, defaultValue: o.default, values: o.options }))
    .sort()
    .join("|");
}

export function batchSignatureOf(ctx: SettingsContext): string | null {
  const inputs = ruleInputs(ctx);
  return inputs.length > 1 ? `${inputs.join(",")}->${lower(ctx.outputFormat)}` : null;
}

/**
 * The files and target the defaults were checked for: the settings report it
 * once their arguments for it are out, and a run waits for its own key, so a
 * Convert pressed before the defaults arrived still uses them. Made of what
 * the defaults check reads before any source is probed.
 */
export function defaultsKeyOf(ctx: Omit<SettingsContext, "media">): string {
  const full = { ...ctx, media: [] };
  return JSON.stringify([lower(ctx.inputFormat), lower(ctx.outputFormat), ctx.fileType ?? null, batchSignatureOf(full)]);
}

// ---- edits -------------------------------------------------------------

function applyOption(ctx: SettingsContext, settings: Record<string, SettingsValue>, argsString: string, key: string, value: unknown): string {
  const output = lower(ctx.outputFormat);
  const args = parseArgsString(argsString);
  if (key === "crf" && isSet(value)) delete settings["b:v"];
  if (key === "b:v" && isSet(value)) delete settings.crf;
  if (key === "compression" && isSet(value)) {
    Object.assign(settings, definedOnly(compressionFromArgs(output, setArgValue([], "compression", value, { outputFormat: output }), { compression: value })));
  }
  const control = compressionControlOf(ctx, args);
  if (key === "crf" && value !== "" && Number(value) === 0 && control?.key === "crf") {
    return formatArgsString([...withoutCompressionArgs(args, output, control.audioOnly), ...compressionArgsFor(control, 0)]);
  }
  const frameUpdate = activeScenarios(ctx).some((s) => s.key === "gif_to_image");
  return formatArgsString(setArgValue(args, key, value, { outputFormat: output, ensureFrameUpdate: frameUpdate }));
}

function definedOnly(values: object): Record<string, SettingsValue> {
  return Object.fromEntries(Object.entries(values).filter(([, v]) => v !== undefined)) as Record<string, SettingsValue>;
}

function dropFlagAndValue(args: readonly string[], key: string): string[] {
  const flag = `-${key}`;
  const out: string[] = [];
  for (let i = 0; i < args.length; i++) {
    if (args[i] === flag) {
      if (i + 1 < args.length) i++;
      continue;
    }
    out.push(args[i]!);
  }
  return out;
}

/** One setting changed by the user (or by an action from the settings window). */
export function settingEdit(state: ConversionSettingsState, ctx: SettingsContext, key: string, raw: unknown): ConversionSettingsState {
  const effective = effectiveSettings(ctx.outputFormat, state.settings, state.argsString);
  const options = optionList(ctx, state.argsString, effective);
  const definition = options.find((o) => o.key === key);
  // A value the sources give anyway is left to them.
  const given: SettingsValue = isSet(raw) ? (raw as SettingsValue) : "";
  const value: SettingsValue = definition && valueUnlessInherited(definition, given) === "" ? "" : given;
  const edited = { ...state, edits: state.edits + 1 };
  const settings: Record<string, SettingsValue> = { ...state.settings };
  let argsString = state.argsString;

  if (key === "tracekit_preset") {
    const preset = tracingPresetSettings(isSet(value) ? String(value) : "balanced");
    return { ...edited, settings: preset, argsString: formatArgsString(tracingArgs(preset)) };
  }
  if (key === "background" && value === "custom") {
    const colour = String(settings.background_custom ?? effective.background_custom ?? "#FFFFFF");
    settings.background = "custom";
    settings.background_custom = colour;
    return { ...edited, settings, argsString: applyOption(ctx, settings, argsString, "background", colour) };
  }
  if (key === "c:v") {
    // The codec's own pixel formats and presets decide what may stay.
    const next = applyOption(ctx, { ...settings }, argsString, key, value);
    const offered = withSourceValues(options, ctx.media, lower(ctx.outputFormat), parseArgsString(next));
    const pix = parseArgsString(next).indexOf("-pix_fmt");
    const pixOption = offered.find((o) => o.key === "pix_fmt");
    if (pix >= 0 && !(pixOption?.options ?? []).includes(parseArgsString(next)[pix + 1] ?? "")) {
      argsString = applyOption(ctx, settings, argsString, "pix_fmt", "");
      settings.pix_fmt = "";
    }
    if (!offered.some((o) => o.key === "preset")) {
      argsString = applyOption(ctx, settings, argsString, "preset", "");
      settings.preset = "";
    }
  }
  settings[key] = value;
  if (key.endsWith("_custom")) argsString = applyOption(ctx, settings, argsString, key.slice(0, -"_custom".length), value);
  else if (value === CUSTOM) argsString = formatArgsString(dropFlagAndValue(parseArgsString(argsString), key));
  else argsString = applyOption(ctx, settings, argsString, key, value);
  return { ...edited, settings, argsString };
}

export const argumentsEdit = (state: ConversionSettingsState, text: string): ConversionSettingsState => ({
  ...state,
  argsString: text,
  edits: state.edits + 1,
});

export const clearAll = (state: ConversionSettingsState): ConversionSettingsState => ({
  ...state,
  settings: {},
  argsString: "",
  reports: state.reports + 1,
  edits: state.edits + 1,
});

/** An argument list pushed by an editor of the main window, applied once per id. */
export function externalEdit(state: ConversionSettingsState, edit: { id: string; args: readonly string[] } | null | undefined): ConversionSettingsState {
  if (!edit || edit.id === state.lastExternalEdit) return state;
  return { ...state, lastExternalEdit: edit.id, argsString: formatArgsString(edit.args), edits: state.edits + 1 };
}

/**
 * What the converter is told after the arguments changed: the parsed list,
 * or, for a GIF output holding "-quality", a corrected text to store first
 * (reported when it comes back here).
 */
export function reportFor(output: string, argsString: string): { report: string[] } | { correct: string } {
  const args = parseArgsString(argsString);
  if (lower(output) !== "gif" || !args.includes("-quality")) return { report: args };
  const out: string[] = [];
  for (let i = 0; i < args.length; i++) {
    if (args[i] === "-quality") {
      if (i + 1 < args.length && !args[i + 1]!.startsWith("-")) i++;
      continue;
    }
    out.push(args[i]!);
  }
  return { correct: formatArgsString(out) };
}

// ---- the defaults check ------------------------------------------------

const flagsOf = (args: readonly string[]) => args.filter((item, i) => i % 2 === 0 && item.startsWith("-"));
const ALL_SCENARIO_FLAGS: ReadonlySet<string> = new Set(CONVERSION_SCENARIOS.flatMap((s) => flagsOf(s.args)));

/** The arguments with the flags of other scenarios removed and the defaults' missing pairs appended. */
export function withScenarioDefaults(current: readonly string[], defaults: readonly string[]): string[] {
  const own = new Set(flagsOf(defaults));
  const out: string[] = [];
  for (let i = 0; i < current.length; i++) {
    const item = current[i]!;
    if (ALL_SCENARIO_FLAGS.has(item) && !own.has(item)) {
      if (i + 1 < current.length && !current[i + 1]!.startsWith("-")) i++;
      continue;
    }
    out.push(item);
  }
  // Flag and value pairs: a flag already present keeps the user's value;
  // its default value is never appended on its own.
  for (let i = 0; i < defaults.length; i++) {
    const item = defaults[i]!;
    const next = defaults[i + 1];
    const pairs = item.startsWith("-") && next !== undefined && !next.startsWith("-");
    if (!out.includes(item)) out.push(...(pairs ? [item, next] : [item]));
    if (pairs) i++;
  }
  return out;
}

/** Runs when the files, target, category, options or batch changed. */
export function defaultsCheck(state: ConversionSettingsState, ctx: SettingsContext): ConversionSettingsState {
  const inputs = ruleInputs(ctx);
  const output = lower(ctx.outputFormat);
  if (!inputs.length || !output) return { ...state, rememberedCategory: null, rememberedSignature: null };
  const signature = optionSignature(ctx);
  if (inputs.length > 1) {
    const batch = batchSignatureOf(ctx);
    const reset = batch !== state.batchSignature;
    return {
      ...state,
      ...(reset ? { settings: {}, argsString: "", reports: state.reports + 1 } : {}),
      batchSignature: batch,
      rememberedCategory: MIXED,
      rememberedSignature: signature,
    };
  }
  const category = categoryOf(ctx) ?? "";
  const defaults = scenarioDefaults(inputs[0], output);
  const remember = { batchSignature: null, rememberedCategory: category, rememberedSignature: signature };
  const takeDefaults = (base: ConversionSettingsState): ConversionSettingsState =>
    defaults.args.length
      ? { ...base, settings: { ...defaults.settings }, argsString: formatArgsString(defaults.args), reports: base.reports + 1 }
      : base;

  const changed =
    (state.rememberedCategory !== null && state.rememberedCategory !== category) ||
    (state.rememberedSignature !== null && state.rememberedSignature !== signature);
  if (changed) {
    const emptied = { ...state, settings: {}, argsString: "", reports: state.reports + 1 };
    return { ...takeDefaults(emptied), ...remember };
  }
  if (state.rememberedCategory === null && state.rememberedSignature === null) return { ...takeDefaults(state), ...remember };
  const next = formatArgsString(withScenarioDefaults(parseArgsString(state.argsString), defaults.args));
  if (next === state.argsString) return { ...state, ...remember };
  return { ...state, argsString: next, settings: { ...defaults.settings }, reports: state.reports + 1, ...remember };
}

// ---- crop, trim and inherited values ----------------------------------

export const cropApplies = (ctx: SettingsContext) => {
  const category = categoryOf(ctx);
  return ctx.fileType === "image" || ctx.fileType === "video" || category === "ico" || category === "image-magick";
};

/** The filter chain with the crop put in place of an earlier one, or added after the other filters. */
export function withCropFilter(vf: string, crop: CropSettings): string {
  const filter = `crop=${crop.width}:${crop.height}:${crop.x}:${crop.y}`;
  if (!vf) return filter;
  const parts = vf.split(",");
  const at = parts.findIndex((part) => part.startsWith("crop="));
  if (at < 0) return `${vf},${filter}`;
  parts[at] = filter;
  return parts.join(",");
}

/** The filter chain without its crop; "" when nothing else was in it. */
export function withoutCropFilter(vf: string): string {
  return vf
    .replace(/,crop=[^,]*/, "")
    .replace(/crop=[^,]*,?/, "")
    .replace(/,{2,}/g, ",")
    .replace(/^,+|,+$/g, "");
}

export function cropEdit(state: ConversionSettingsState, ctx: SettingsContext, crop: CropSettings | null | undefined): ConversionSettingsState {
  if (!cropApplies(ctx)) return state;
  const vf = String(effectiveSettings(ctx.outputFormat, state.settings, state.argsString).vf ?? "");
  const settings: Record<string, SettingsValue> = { ...state.settings };
  if (crop) {
    settings.vf = withCropFilter(vf, crop);
    return { ...state, settings, argsString: applyOption(ctx, settings, state.argsString, "vf", settings.vf) };
  }
  if (!vf.includes("crop=")) return state;
  const rest = withoutCropFilter(vf);
  if (rest) settings.vf = rest;
  else delete settings.vf;
  return { ...state, settings, argsString: applyOption(ctx, settings, state.argsString, "vf", rest) };
}

export function trimEdit(state: ConversionSettingsState, ctx: SettingsContext, trim: TrimSettings | null | undefined): ConversionSettingsState {
  if (ctx.fileType !== "video" && ctx.fileType !== "audio") return state;
  const duration = trim && typeof trim.duration === "number" && trim.duration > 0 ? trim.duration : null;
  const settings = {
    ...state.settings,
    ss: trim ? formatTimecode(trim.start) : "",
    t: trim && duration !== null ? formatTimecode(duration) : "",
  };
  const edit = trim ? { start: trim.start, end: trim.start + (duration ?? 0), duration } : null;
  return { ...state, settings, argsString: formatArgsString(writeTrimEdit(parseArgsString(state.argsString), edit)) };
}

/** Drops options that only repeat what the sources give anyway, and the settings they carried. */
export function inheritedEdit(state: ConversionSettingsState, ctx: SettingsContext): ConversionSettingsState {
  if (!ctx.media.length) return state;
  const before = parseArgsString(state.argsString);
  const options = optionList(ctx, state.argsString, effectiveSettings(ctx.outputFormat, state.settings, state.argsString));
  const after = removeInheritedArgs(before, options);
  if (after.length === before.length) return state;
  const settings = { ...state.settings };
  for (const key of Object.keys(settings)) {
    if (before.includes(`-${key}`) && !after.includes(`-${key}`)) delete settings[key];
  }
  return { ...state, settings, argsString: formatArgsString(after) };
}

// ---- labels ------------------------------------------------------------

/** The tool whose arguments the arguments string holds. */
export function getSettingsToolLabel(ctx: SettingsContext): string {
  const category = categoryOf(ctx);
  if (activeScenarios(ctx).some((s) => s.key === "raster_to_vector_tracekit")) return "Tracekit";
  switch (category) {
    case "doc":
      return "Pandoc";
    case "pdfToImage":
      return "ImageMagick";
    case "pdfToPng":
      return "PDF.js";
    case "image-magick":
    case "ico":
      return "ImageMagick";
    case "iconutil":
      return "iconutil";
    case "libreoffice":
      return "LibreOffice";
  }
  if (isAfconvertPair(lower(ctx.inputFormat), lower(ctx.outputFormat))) return "afconvert";
  if (category === "audio" || category === "video" || category === "image") return "FFmpeg";
  return category ?? ctx.fileType ?? "";
}

/** The heading of the conversion section. */
export function conversionHeading(output: string): string {
  const target = lower(output);
  if (isAudioFormat(target)) return textKey("Audio");
  return isVideoFormat(target) ? textKey("Video & audio") : textKey("Conversion");
}
