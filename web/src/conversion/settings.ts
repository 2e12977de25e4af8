// Which settings a pair of formats offers: its settings category, the
// category's options, the matching scenarios' options, all passed through
// the applicability rules for the route.

import {
  config,
  isAfconvertPair,
  isAudioFormat,
  isCataloguePair,
  isComicFormat,
  isEmailFormat,
  isIconutilPair,
  isImageFormat,
  isLibreOfficePair,
  isMagickPair,
  isPureAudioFormat,
  isSubtitleFormat,
  isVideoFormat,
} from "../catalogue/formats";
import { findConversionPath } from "../catalogue/routes";
import { applicableOptions } from "./applicability";
import { CATEGORY_OPTIONS, isSettingsCategory, type OptionDefinition, type SettingsCategory } from "./optionTables";
import { matchingScenarios } from "./scenarios";

const IN_DOCS: ReadonlySet<string> = new Set(config.inDocs);
const OUT_DOCS: ReadonlySet<string> = new Set(config.outDocs);
const EMAIL_TEXT_OUTPUTS = new Set(["pdf", "html", "txt", "plain"]);
const PDF_TEXT_OUTPUTS = new Set(["md", "markdown", "txt", "plain", "docx"]);

const lower = (value: unknown): string => (typeof value === "string" ? value.toLowerCase() : "");

/** The settings category of a pair, or null when it offers no category settings. */
export function settingsCategory(fromFormat: unknown, toFormat: unknown): SettingsCategory | null {
  const from = lower(fromFormat);
  const to = lower(toFormat);
  if (!from || !to || isSubtitleFormat(from)) return null;
  if (isAfconvertPair(from, to)) return "afconvert";
  if (to === "icns") return "iconutil";
  if (to === "ico") return "ico";
  if (isIconutilPair(from, to)) return "iconutil";
  if (isLibreOfficePair(from, to)) return "libreoffice";
  const magick = isCataloguePair(from, to) && isMagickPair(from, to);
  if ((from === "pdf" || IN_DOCS.has(from)) && to === "png") return "pdfToPng";
  if (from === "pdf" && magick) return "pdfToImage";
  if (isPureAudioFormat(from) && isVideoFormat(to)) return "audio";
  if (to === "rm") return "video";
  if (isAudioFormat(to)) return "audio";
  if (isImageFormat(to)) return magick ? "image-magick" : "image";
  if (isVideoFormat(to)) return magick ? "image-magick" : "video";
  if (to === "pdf" || OUT_DOCS.has(to)) {
    if (isComicFormat(from)) return null;
    if (isEmailFormat(from) && EMAIL_TEXT_OUTPUTS.has(to)) return null;
    if ((to === "pdf" || to === "html") && from !== "pdf" && !IN_DOCS.has(from)) return null;
    if (from === "pdf" && PDF_TEXT_OUTPUTS.has(to)) return null;
    return "doc";
  }
  return null;
}

export interface VisibleOptionsSettings {
  includeInline?: boolean;
  /** The settings panel's file type: used when a format is still missing. */
  fileType?: string | null;
  args?: readonly string[];
}

const definitions = (element: unknown): OptionDefinition[] =>
  (Array.isArray(element) ? element : [element]).filter(
    (item): item is OptionDefinition => !!item && typeof item === "object" && typeof item.key === "string",
  );

/** The option definitions to show for a pair, narrowed to its route. Copies. */
export function visibleOptions(
  fromFormat: unknown,
  toFormat: unknown,
  { includeInline = true, fileType, args = [] }: VisibleOptionsSettings = {},
): OptionDefinition[] {
  const from = lower(fromFormat);
  const to = lower(toFormat);
  const category = settingsCategory(from, to);
  const scenarios = matchingScenarios(from, to);
  const collected: OptionDefinition[] = scenarios.flatMap((scenario) => scenario.uiElements);
  if (category === "ico" || !scenarios.some((scenario) => scenario.ignoreDefaults)) {
    const listed = category ?? (!from || !to ? fileType : null);
    if (isSettingsCategory(listed)) collected.push(...CATEGORY_OPTIONS[listed]);
  }
  if (includeInline) collected.push(...scenarios.flatMap((scenario) => definitions(scenario.messageElement)));
  const seen = new Set<string>();
  const unique = collected.filter((option) => !seen.has(option.key) && !!seen.add(option.key));
  return applicableOptions(unique, {
    inputFormat: from,
    outputFormat: to,
    category,
    conversionPath: from && to ? findConversionPath(from, to, undefined, 3) : null,
    args: Array.isArray(args) ? args : [],
  });
}

const validInputs = (inputs: unknown): string[] =>
  Array.isArray(inputs) ? inputs.filter((input): input is string => typeof input === "string" && input !== "") : [];

/** The notices of the scenarios that match every input; [] without inputs or target. */
export function scenarioMessages(inputs: unknown, target: unknown): string[] {
  const sources = validInputs(inputs);
  if (sources.length === 0 || !lower(target)) return [];
  const perInput = sources.map((input) => new Set(matchingScenarios(input, target)));
  const shared = [...perInput[0]!].filter((scenario) => perInput.every((found) => found.has(scenario)));
  return shared
    .map((scenario) => scenario.message ?? (typeof scenario.messageElement === "string" ? scenario.messageElement : ""))
    .filter((message) => message !== "");
}

/** The options identical for every input; [] for fewer than two inputs or no target. */
export function commonOptions(
  inputs: unknown,
  target: unknown,
  settings: VisibleOptionsSettings = {},
): OptionDefinition[] {
  const sources = validInputs(inputs);
  if (sources.length < 2 || !lower(target)) return [];
  const lists = sources.map((input) => visibleOptions(input, target, settings));
  const texts = lists.map((list) => new Set(list.map((option) => JSON.stringify(option))));
  const shared = lists[0]!.filter((option) => texts.every((found) => found.has(JSON.stringify(option))));
  const keys = new Set(shared.map((option) => option.key));
  return shared.filter((option) => !option.showIf || keys.has(option.showIf.key));
}
