// What one setting control shows: the typed-number grammar, the entries of a
// drop-down around the inherited value, and where an in-page menu opens.
import { sameOptionValue, valueUnlessInherited, type SourceAwareOption } from "./inheritedValues";

export type ParsedSettingNumber = { kind: "clear" } | { kind: "invalid" } | { kind: "number"; value: number };

const DECIMAL = /^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i;

/** Blank clears; a decimal number (sign, fraction, exponent) is clamped into [min, max]; anything else is invalid. */
export function parseSettingNumber(draft: string, min?: number, max?: number): ParsedSettingNumber {
  const text = draft.trim();
  if (text === "") return { kind: "clear" };
  if (!DECIMAL.test(text)) return { kind: "invalid" };
  const n = Number(text);
  if (!Number.isFinite(n)) return { kind: "invalid" };
  return { kind: "number", value: Math.min(max ?? Infinity, Math.max(min ?? -Infinity, n)) };
}

/** A control reports text, or a boolean for a check box; "" means automatic. */
export type SettingValue = string | boolean;

export const CUSTOM = "Custom";
const AUTO = "Auto";

export interface DropdownEntry {
  value: string;
  label: string;
}

/** Automatic first (under the inherited value's label), the other choices once each, then Custom. */
export function dropdownEntries(definition: SourceAwareOption): DropdownEntry[] {
  const entries: DropdownEntry[] = [{ value: "", label: definition.defaultLabel || AUTO }];
  const seen = new Set<string>([""]);
  (definition.options ?? []).forEach((option, i) => {
    const value = String(option);
    if (seen.has(value) || sameOptionValue(definition.key, value, definition.inheritedValue)) return;
    seen.add(value);
    entries.push({ value, label: definition.optionLabels?.[i] ?? value });
  });
  if (definition.allowCustom) entries.push({ value: CUSTOM, label: CUSTOM });
  return entries;
}

/** The drop-down's selection: automatic when the value is what the sources give anyway. */
export const dropdownSelection = (definition: SourceAwareOption, value: string) => valueUnlessInherited(definition, value);

/** The value the control shows: the chosen one, else the inherited one. */
export const shownValue = (definition: SourceAwareOption, value: string): string =>
  value !== "" ? value : definition.inheritedValue ?? "";

/** The slider's position: the shown value, else the default, else the minimum. */
export function sliderPosition(definition: SourceAwareOption, value: string): number {
  for (const candidate of [shownValue(definition, value), definition.default]) {
    if (candidate === "" || candidate === undefined || typeof candidate === "boolean") continue;
    const n = Number(candidate);
    if (Number.isFinite(n)) return n;
  }
  return definition.min ?? 0;
}

/**
 * The width of a number field that shows every one of `texts` whole (its
 * value or a translated placeholder such as "Automatisch"): one character
 * cell per character (two for a wide one) and one spare, besides the field's padding; never
 * narrower than five rem.
 */
const WIDE = /[\u1100-\u115F\u2E80-\uA4CF\uAC00-\uD7A3\uF900-\uFAFF\uFE30-\uFE4F\uFF00-\uFF60\uFFE0-\uFFE6]/u;

export function numberFieldWidth(texts: readonly string[]): string {
  // Chinese, Japanese and Korean characters take two cells.
  const cells = (text: string) => [...text].reduce((n, ch) => n + (WIDE.test(ch) ? 2 : 1), 0);
  const longest = Math.max(0, ...texts.map(cells));
  return `max(5rem, calc(${longest + 1}ch + 1rem))`;
}

export const numberPlaceholder = (definition: SourceAwareOption): string =>
  definition.inheritedValue !== undefined ? AUTO : definition.defaultLabel || AUTO;

export interface MenuPlacement {
  above: boolean;
  maxHeight: number;
}

/** Opens above when there is at least min(80, room below) above the control. */
export function menuPlacement(rect: { top: number; bottom: number }, windowHeight: number): MenuPlacement {
  const roomAbove = rect.top - 16;
  const roomBelow = windowHeight - rect.bottom - 16;
  const above = roomAbove >= Math.min(80, roomBelow);
  return { above, maxHeight: Math.max(24, Math.min(240, above ? roomAbove : roomBelow)) };
}
