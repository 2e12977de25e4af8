// The quick settings under the main window's format picker: the inline
// options of the active scenarios, narrowed to the route and the batch.

import { isImageFormat, isVideoFormat } from "../catalogue/formats";
import { applicableOptions } from "../conversion/applicability";
import type { OptionDefinition } from "../conversion/optionTables";
import { limitTimeOptions } from "../controls/inheritedValues";
import { textKey } from "../i18n/translate";
import { activeScenarios, categoryOf, conversionPathOf, withAudioBitrateDefault, type SettingsContext } from "./conversionSettings";

export interface QuickEntry {
  key: string; // the scenario's key, "ico_size" or "source-frame"
  elements: OptionDefinition[];
  compact?: boolean; // drawn as an inline label with a compact control
  label?: string; // replaces the description
}

// "compression" in a visible control's place stands for every compression key.
const COMPRESSION_KEYS = new Set(["compression", "quality", "q:v", "compression_level"]);
const isDefinition = (element: unknown): element is OptionDefinition =>
  !!element && typeof element === "object" && typeof (element as OptionDefinition).key === "string";

export function quickEntries(
  ctx: SettingsContext,
  options: readonly OptionDefinition[], // the dialog's option list
  sharedKeys: ReadonlySet<string> | null, // the shared options' keys of a batch, null for one input
  visibleCompressionControl?: string | null,
): QuickEntry[] {
  const scenarios = activeScenarios(ctx);
  const category = categoryOf(ctx);
  const raw: { key: string; elements: unknown[] }[] = scenarios.map((s) => ({
    key: s.key,
    elements: s.messageElement === undefined ? [] : Array.isArray(s.messageElement) ? s.messageElement : [s.messageElement],
  }));
  if (category === "ico" && !raw.some((entry) => entry.elements.some((e) => isDefinition(e) && e.key === "resize"))) {
    const resize = options.find((o) => o.key === "resize");
    if (resize) raw.push({ key: "ico_size", elements: [resize] });
  }
  const context = {
    inputFormat: ctx.inputFormat.toLowerCase(),
    outputFormat: ctx.outputFormat.toLowerCase(),
    category,
    conversionPath: conversionPathOf(ctx),
  };
  let entries: QuickEntry[] = [];
  for (const entry of raw) {
    if (!entry.elements.length || !entry.elements.every(isDefinition)) continue;
    let kept = applicableOptions(entry.elements as OptionDefinition[], context);
    if (sharedKeys) kept = kept.filter((o) => sharedKeys.has(o.key));
    if (kept.length) entries.push({ key: entry.key, elements: kept });
  }
  if (visibleCompressionControl) {
    const hidden = (key: string) =>
      visibleCompressionControl === "compression" ? COMPRESSION_KEYS.has(key) : key === visibleCompressionControl;
    entries = entries
      .map((entry) => ({ ...entry, elements: entry.elements.filter((o) => !hidden(o.key)) }))
      .filter((entry) => entry.elements.length > 0);
    const inputs = ctx.inputFormats.length ? ctx.inputFormats : [ctx.inputFormat];
    if (inputs.every((f) => isVideoFormat(f.toLowerCase())) && isImageFormat(ctx.outputFormat.toLowerCase())) {
      const frame = options.find((o) => o.key === "ss");
      entries = frame ? [{ key: "source-frame", elements: [frame], compact: true, label: textKey("Frame time (seconds)") }] : [];
    }
  }
  return entries.map((entry) => ({ ...entry, elements: withAudioBitrateDefault(limitTimeOptions(entry.elements, ctx.media), ctx.outputFormat, [], ctx.media) }));
}

/** Drawn only with entries, and beside a visible compression control only for the frame time. */
export const quickPanelShown = (entries: readonly QuickEntry[], visibleCompressionControl?: string | null) =>
  entries.length > 0 && (!visibleCompressionControl || entries.some((e) => e.key === "source-frame"));

/** The first of the slider's snap points within 20 of the value, else the value. */
export function snapValue(value: number, snapPoints: readonly number[] | undefined): number {
  const near = (snapPoints ?? []).find((point) => Math.abs(point - value) <= 20);
  return near ?? value;
}
