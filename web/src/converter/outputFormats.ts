// The output-format picker's groups: every target all inputs can reach, by category.
import { config, isAudioFormat, isDocFormat, isEmailFormat, isComicFormat, isImageFormat, isOutDocFormat, isSubtitleFormat, isVideoFormat } from "../catalogue/formats";
import { conversionPathsFor, LINUX_PLATFORM } from "../catalogue/routes";
import { groupOutputOptions, type OutputGroup, type OutputOption } from "../catalogue/ranking";
import { formatDisplayName } from "../tools/tools";

export interface FormatOption extends OutputOption {
  value: string;
  label: string;
  via?: string[];
}

const CATEGORIES: readonly [string, (f: string) => boolean][] = [
  ["Image", isImageFormat],
  ["Video", isVideoFormat],
  ["Audio", isAudioFormat],
  ["Ebook", (f) => ["epub", "epub2", "epub3", "fb2"].includes(f)],
  ["Spreadsheet", (f) => ["csv", "tsv", "xlsx", "ods"].includes(f)],
  ["Presentation", (f) => ["pptx", "beamer", "dzslides", "revealjs", "s5", "slideous", "slidy"].includes(f)],
  ["Document", (f) => isDocFormat(f) || isOutDocFormat(f)],
  ["Email", isEmailFormat],
  ["Comics", isComicFormat],
  ["Subtitle", isSubtitleFormat],
];

const categoryOf = (format: string) => CATEGORIES.find(([, test]) => test(format))?.[0] ?? "Other";

const ALL_TARGETS = [...new Set(Object.values(config.fromToMappings).flatMap((pairs) => pairs.map((p) => p.to)))];

/** The picker's groups before ranking: direct groups first, then " (Multi-step)" groups. */
export function outputFormatGroups(inputs: readonly string[], os = LINUX_PLATFORM): OutputGroup<FormatOption>[] {
  const direct = new Map<string, FormatOption[]>();
  const multi = new Map<string, FormatOption[]>();
  for (const target of ALL_TARGETS) {
    const option: FormatOption = { value: target, label: target.toUpperCase() };
    if (inputs.length > 0) {
      const paths = conversionPathsFor(inputs, target, config.fromToMappings, os);
      if (!paths.every((p) => p && p.length > 0)) continue;
      if (paths.some((p) => p!.length > 1)) {
        if (inputs.length === 1) option.via = paths[0]!.map((s) => s.to);
        const key = categoryOf(target);
        multi.set(key, [...(multi.get(key) ?? []), option]);
        continue;
      }
    }
    const key = categoryOf(target);
    direct.set(key, [...(direct.get(key) ?? []), option]);
  }
  return [
    ...[...direct].map(([label, options]) => ({ label, options })),
    ...[...multi].map(([label, options]) => ({ label: `${label} (Multi-step)`, options })),
  ];
}

/** The groups with the leading "Recommended" group. */
export const rankedOutputGroups = (inputs: readonly string[]) => groupOutputOptions(outputFormatGroups(inputs), inputs);

/**
 * The groups the picker lists for a search text: the ranked groups while the
 * text is empty; otherwise the groups before ranking (the "Recommended" group
 * took its formats out of their own groups), each cut to the formats whose
 * value or display name contains the text, ignoring case, spaces and
 * underscores. Empty groups go.
 */
export function searchOutputGroups<O extends FormatOption>(ranked: readonly OutputGroup<O>[], unranked: readonly OutputGroup<O>[], query: string): OutputGroup<O>[] {
  const needle = squash(query);
  if (!needle) return [...ranked];
  return unranked
    .map((group) => ({ ...group, options: group.options.filter((option) => squash(option.value).includes(needle) || squash(formatDisplayName(option.value)).includes(needle)) }))
    .filter((group) => group.options.length > 0);
}

const squash = (text: string) => text.toLowerCase().replace(/[\s_]+/g, "");

/** "PNG → GIF" for a route's later formats; "" without any. */
export const viaDescription = (via: readonly string[] | undefined): string => (via ?? []).map(formatDisplayName).join(" → ");
