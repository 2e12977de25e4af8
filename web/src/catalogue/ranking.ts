// Which output formats to suggest first for a selection of inputs, and which
// one to preselect. Pure; the picker renders the result.

import {
  FORMAT_EQUIVALENTS,
  RECOMMENDED_BY_CATEGORY,
  RECOMMENDED_BY_INPUT,
  recommendationCategory,
} from "./formats";

const RECOMMENDED_LABEL = "Recommended";
const DEFAULT_LIMIT = 8;
// Place given to a format missing from an input's list.
const ABSENT = 100;

const lowerDistinct = (values: readonly unknown[]): string[] => [
  ...new Set(values.filter((v): v is string => typeof v === "string").map((v) => v.toLowerCase())),
];

const canonical = (format: string) => FORMAT_EQUIVALENTS[format] ?? format;

/** The distinct lower-case formats, sorted and joined by ",": keys the last chosen output. */
export function inputFormatsKey(formats: readonly string[]): string {
  return lowerDistinct(Array.isArray(formats) ? formats : []).sort().join(",");
}

export interface RankOptions {
  favorites?: readonly string[];
  limit?: number;
}

function suggestionList(input: string, favorites: readonly string[]): string[] {
  const own = RECOMMENDED_BY_INPUT[input] ?? RECOMMENDED_BY_CATEGORY[recommendationCategory(input)];
  return [...new Set([...favorites, ...own])];
}

/** Up to `limit` candidates to suggest for all inputs together; [] without inputs. */
export function rankOutputFormats(
  inputs: readonly string[],
  candidates: readonly string[],
  { favorites = [], limit = DEFAULT_LIMIT }: RankOptions = {},
): string[] {
  const sources = lowerDistinct(Array.isArray(inputs) ? inputs : []);
  if (sources.length === 0) return [];
  const lists = sources.map((input) => suggestionList(input, lowerDistinct(favorites)));
  const sourceKinds = new Set(sources.map(canonical));
  const placed = lowerDistinct(Array.isArray(candidates) ? candidates : [])
    .filter((candidate) => !sourceKinds.has(canonical(candidate)))
    .filter((candidate) => lists.some((list) => list.includes(candidate)))
    .map((candidate) => {
      const places = lists.map((list) => {
        const at = list.indexOf(candidate);
        return at < 0 ? ABSENT : at;
      });
      return { candidate, worst: Math.max(...places), sum: places.reduce((a, b) => a + b, 0) };
    });
  placed.sort((a, b) => a.worst - b.worst || a.sum - b.sum || a.candidate.localeCompare(b.candidate));
  return placed.slice(0, Math.max(0, limit)).map((entry) => entry.candidate);
}

export interface OutputOption {
  value: string;
  [extra: string]: unknown;
}

export interface OutputGroup<O extends OutputOption = OutputOption> {
  label: string;
  options: O[];
}

/**
 * A leading "Recommended" group with the ranked options, then the given
 * groups without those values. A value in several groups stays in its first;
 * empty groups are dropped.
 */
export function groupOutputOptions<O extends OutputOption>(
  groups: readonly OutputGroup<O>[],
  inputs: readonly string[],
  options: RankOptions = {},
): OutputGroup<O>[] {
  const firstOption = new Map<string, O>();
  for (const group of groups) {
    for (const option of group.options) if (!firstOption.has(option.value)) firstOption.set(option.value, option);
  }
  const ranked = rankOutputFormats(inputs, [...firstOption.keys()], options).filter((v) => firstOption.has(v));
  const taken = new Set(ranked);
  const rest: OutputGroup<O>[] = [];
  for (const group of groups) {
    const kept = group.options.filter((option) => {
      if (taken.has(option.value)) return false;
      taken.add(option.value);
      return true;
    });
    if (kept.length > 0) rest.push({ ...group, options: kept });
  }
  if (ranked.length === 0) return rest;
  return [{ label: RECOMMENDED_LABEL, options: ranked.map((value) => firstOption.get(value)!) }, ...rest];
}

export interface RememberedChoice {
  format: string;
  inputKey?: string;
}

/** The remembered format when it applies to these inputs and is offered; else the first candidate; else null. */
export function defaultOutputFormat(
  inputs: readonly string[],
  candidates: readonly string[],
  choice?: RememberedChoice | null,
): string | null {
  const list = Array.isArray(candidates) ? candidates : [];
  if (choice && typeof choice.format === "string") {
    const appliesHere = !choice.inputKey || choice.inputKey === inputFormatsKey(inputs);
    const format = choice.format.toLowerCase();
    if (appliesHere && list.includes(format)) return format;
  }
  return list[0] ?? null;
}
