// How one option field of the settings dialog is drawn: its value, its
// resting and "Auto" positions, what disables it and the hints beside it.
// Plain data for QualitySettings' field rows.

import type { CompressionControl } from "../controls/compression";
import { sameOptionValue, sourceValueFor, type SourceAwareOption } from "../controls/inheritedValues";
import { CUSTOM } from "../controls/settingControl";
import { textKey } from "../i18n/translate";
import { isBitrateMode, isCrfMode } from "./conversionSettings";

export interface FieldView {
  option: SourceAwareOption; // with min, max and default adjusted
  current: string; // "" when unset
  shown: string; // current, else the inherited value
  autoPosition: number;
  resting: number | string | undefined;
  sliderValue: number;
  sliderMin: number;
  step: number;
  disabled: boolean; // dimmed by the other rate mode, or read-only
  note: string | null; // the English suffix beside the description
  valueText: string | null; // accessible value text of a slider
  clearTitle: { value: string; value2: string } | null; // the "✕" of crf and b:v
  cropSuffix: { value: number; value2: number; value3: number; value4: number } | null;
  sourceHint: { kind: "button"; value: string } | { kind: "text"; text: string; value?: string } | null;
}

const isSet = (value: unknown) => value !== "" && value !== undefined && value !== null;
const text = (value: unknown) => (isSet(value) ? String(value) : "");

/** Whether the field is drawn at all. */
export function fieldHidden(key: string, control: CompressionControl | null): boolean {
  if (key === "crf" && control && control.key !== "crf") return true;
  return (key === "crf" || key === "b:v") && !!control && !control.adjustable;
}

function defaultDisplay(key: string, control: CompressionControl | null, output: string): number | undefined {
  if (!control || control.defaultValue === null) return undefined;
  if (key === "compression") {
    if (output === "png") return Math.round((100 * control.defaultValue) / 9);
    if (output === "webp") return 100 - control.defaultValue;
    return undefined;
  }
  return key === control.key ? control.defaultValue : undefined;
}

export function fieldView(
  base: SourceAwareOption,
  effective: Readonly<Record<string, unknown>>,
  control: CompressionControl | null,
  output: string,
): FieldView {
  const option: SourceAwareOption = { ...base };
  const key = option.key;
  const raw = effective[key];
  const current = raw === "Custom" ? text(effective[`${key}_custom`]) : text(raw);
  const inherited = option.inheritedValue;
  const shown = current || text(inherited);
  if (isSet(inherited) && option.type !== "dropdown") option.default = inherited!;
  if (control && key === control.key) {
    option.min = control.min;
    option.max = control.max;
  }
  const display = defaultDisplay(key, control, output);
  if (control?.usingDefault && (key === control.key || key === "compression") && !current && display !== undefined) {
    option.default = isSet(inherited) ? inherited! : display;
  }
  const step = option.step ?? 1;
  const autoPosition = (option.min ?? 0) - step;
  const usesAuto = !!control?.usingDefault && display === undefined && (key === control.key || key === "compression");
  const resting: number | string | undefined = isSet(inherited)
    ? inherited
    : usesAuto
      ? autoPosition
      : isSet(option.default)
        ? (option.default as number | string)
        : autoPosition;
  const lossless = key === "crf" && !!control?.explicitLossless;
  const numeric = (value: unknown) => (Number.isFinite(Number(value)) ? Number(value) : autoPosition);
  const sliderValue = lossless ? (option.min ?? 0) : current ? numeric(current) : numeric(resting);
  const bitrate = isBitrateMode(effective);
  const crf = isCrfMode(effective);
  const disabled = (key === "crf" && bitrate) || (key === "b:v" && crf) || !!option.readonly;

  let note: string | null = null;
  if (key === "crf" && bitrate) note = textKey("(disabled - bitrate mode active)");
  else if (key === "b:v" && crf) note = textKey("(disabled - CRF mode active)");
  else if (key === "two_pass" && crf) note = textKey("(works best with bitrate mode instead of CRF)");

  let valueText: string | null = null;
  if (lossless) valueText = textKey("Lossless");
  else if (sliderValue === autoPosition) valueText = textKey("Auto");
  else if (isSet(inherited) && !current) valueText = textKey("Same as source");

  const clearTitle = (key === "crf" || key === "b:v") && current ? (key === "crf" ? { value: "CRF", value2: "bitrate" } : { value: "bitrate", value2: "CRF" }) : null;
  const crop = key === "vf" ? /crop=(\d+):(\d+):(\d+):(\d+)/.exec(shown) : null;
  const cropSuffix = crop ? { value: Number(crop[1]), value2: Number(crop[2]), value3: Number(crop[3]), value4: Number(crop[4]) } : null;

  let sourceHint: FieldView["sourceHint"] = null;
  if (isSet(option.sourceValue) || option.sourceVaries) {
    const offered = sourceValueFor(option);
    const same = sameOptionValue(key, shown, option.sourceValue);
    if (offered !== undefined && offered !== "" && !same) sourceHint = { kind: "button", value: offered };
    else if (option.sourceVaries) sourceHint = { kind: "text", text: textKey("Varies by file") };
    else if (same) sourceHint = { kind: "text", text: textKey("Same as source") };
    // Leaving the field unset gives the source's value, but the run uses another one now.
    else if (offered === "") sourceHint = { kind: "button", value: option.sourceValue! };
    else sourceHint = { kind: "text", text: textKey("Source: {value}"), value: option.sourceValue };
  }

  return {
    option,
    current,
    shown,
    autoPosition,
    resting,
    sliderValue,
    sliderMin: resting === autoPosition ? autoPosition : (option.min ?? 0),
    step,
    disabled,
    note,
    valueText,
    clearTitle,
    cropSuffix,
    sourceHint,
  };
}

/** The value a drop-down or setting control shows: the item after the key's last flag, or the Custom marker. */
export function controlValue(key: string, args: readonly string[], setting: unknown): string {
  if (setting === CUSTOM) return CUSTOM;
  const at = args.lastIndexOf(`-${key}`);
  return at >= 0 && at + 1 < args.length ? args[at + 1]! : "";
}
