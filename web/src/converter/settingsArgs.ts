// The converter view's settings: which options the chosen pair shows, how a
// changed control rewrites the argument array, and the array a run gets.
import { setArgValue } from "../conversion/args";
import { commonOptions, visibleOptions } from "../conversion/settings";
import { removeInheritedArgs, withSourceValues, type SourceAwareOption } from "../controls/inheritedValues";
import type { ResizeSource } from "../controls/resizeState";
import { CUSTOM, type SettingValue } from "../controls/settingControl";
import { probeSourceMedia, type ProbeDeps, type SourceProbe } from "../controls/sourceProbe";

export interface SettingsState {
  values: Readonly<Record<string, SettingValue>>;
  customs: Readonly<Record<string, string>>;
  args: readonly string[];
}

export const emptySettings = (): SettingsState => ({ values: {}, customs: {}, args: [] });

/** A setting's custom text travels under its key with this suffix. */
export const CUSTOM_SUFFIX = "_custom";

/** The settings as one object: each value, and each custom text under its key + CUSTOM_SUFFIX. */
export function effectiveSettings(state: SettingsState): Record<string, SettingValue> {
  const out: Record<string, SettingValue> = { ...state.values };
  for (const [key, text] of Object.entries(state.customs)) out[key + CUSTOM_SUFFIX] = text;
  return out;
}

/** The options of the pair (those every input shares for a mixed selection), with the sources' values. */
export function settingOptions(
  inputs: readonly string[],
  format: string,
  args: readonly string[],
  probes: readonly SourceProbe[] = [],
): SourceAwareOption[] {
  if (!format || inputs.length === 0) return [];
  const base = inputs.length > 1 ? commonOptions(inputs, format, { args }) : visibleOptions(inputs[0], format, { args });
  return withSourceValues(base, probes, format, args);
}

/** The options whose `showIf` condition holds for the current values. */
export function shownOptions(options: readonly SourceAwareOption[], values: SettingsState["values"]): SourceAwareOption[] {
  const byKey = new Map(options.map((o) => [o.key, o]));
  return options.filter((option) => {
    if (!option.showIf) return true;
    const current = values[option.showIf.key] ?? byKey.get(option.showIf.key)?.default ?? "";
    return String(current) === String(option.showIf.value);
  });
}

function write(state: SettingsState, key: string, values: SettingsState["values"], customs: SettingsState["customs"], format: string): SettingsState {
  const chosen = values[key] ?? "";
  const effective = chosen === CUSTOM ? customs[key] ?? "" : chosen;
  return { values, customs, args: setArgValue(state.args, key, effective, { outputFormat: format }) };
}

/** The state after one control reported a value ("" is automatic, "Custom" takes the custom text). */
export const applySetting = (state: SettingsState, key: string, value: SettingValue, format: string): SettingsState =>
  write(state, key, { ...state.values, [key]: value }, state.customs, format);

export const applyCustomValue = (state: SettingsState, key: string, text: string, format: string): SettingsState =>
  write(state, key, state.values, { ...state.customs, [key]: text }, format);

/** The array a run gets: what the sources give anyway is left to them. */
export const argsForRun = (args: readonly string[], options: readonly SourceAwareOption[]): string[] => removeInheritedArgs(args, options);

/** One probe per path, or none at all when any source cannot be probed (no native probe, unreadable file). */
export async function probeSources(paths: readonly string[], stat: ProbeDeps["stat"]): Promise<SourceProbe[]> {
  if (paths.length === 0) return [];
  try {
    return await Promise.all(paths.map((path) => probeSourceMedia(path, { stat })));
  } catch {
    return [];
  }
}

/** The frame size of a single probed source, for the resize editor. */
export function resizeSourceOf(probes: readonly SourceProbe[]): ResizeSource | null {
  if (probes.length !== 1) return null;
  const size = /^(\d+)x(\d+)$/.exec(probes[0]!.values.s ?? "");
  return size ? { width: Number(size[1]), height: Number(size[2]) } : null;
}
