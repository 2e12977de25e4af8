// The route finder: which chain of one to three catalogue steps turns one
// format into another. Pure; formats must already be lower-case.

import {
  config,
  isAfconvertPair,
  isAudioFormat,
  isComicFormat,
  isDocFormat,
  isEmailFormat,
  isIconutilPair,
  isImageFormat,
  isPureAudioFormat,
  isPureVideoFormat,
  isSubtitleFormat,
  isVideoFormat,
  isWebArchiveFormat,
  pairKey,
  type FormatPair,
  type FromToMappings,
} from "./formats";

export interface ConversionStep {
  from: string;
  to: string;
}

/** One to three steps; each step's `to` is the next step's `from`. */
export type ConversionPath = ConversionStep[];

export const MAX_ROUTE_STEPS = 3;

interface PairIndex {
  readonly all: ReadonlySet<string>;
  readonly targets: ReadonlySet<string>;
  readonly docTargets: ReadonlySet<string>;
  readonly bySource: ReadonlyMap<string, readonly string[]>;
}

// Indexes are kept per mappings object: the main window asks on every render.
const indexCache = new WeakMap<FromToMappings, PairIndex>();

function pairIndex(mappings: FromToMappings): PairIndex {
  const cached = indexCache.get(mappings);
  if (cached) return cached;
  const tables = Object.values(mappings) as readonly (readonly FormatPair[])[];
  const all = new Set<string>();
  const targets = new Set<string>();
  const bySource = new Map<string, string[]>();
  for (const pairs of tables) {
    for (const { from, to } of pairs) {
      all.add(pairKey(from, to));
      targets.add(to);
      const list = bySource.get(from);
      if (list) list.push(to);
      else bySource.set(from, [to]);
    }
  }
  const docTargets = new Set((mappings.doc ?? []).map((p) => p.to));
  const index: PairIndex = { all, targets, docTargets, bySource };
  indexCache.set(mappings, index);
  return index;
}

// Targets that html must never stand in for when a subtitle is turned into a document.
const SUBTITLE_HTML_EXCLUDED = new Set(["bib", "biblatex", "csljson", "ris", "opml"]);

function subtitleIntermediate(to: string, index: PairIndex): string | null {
  if (isImageFormat(to)) return "png";
  if (to === "cbz" || to === "cbt") return "pdf";
  if (index.targets.has(to) && index.docTargets.has(to) && !SUBTITLE_HTML_EXCLUDED.has(to)) return "html";
  return null;
}

function viaIntermediate(
  from: string,
  via: string | null,
  to: string,
  mappings: FromToMappings,
  maxSteps: number,
): ConversionPath | null {
  if (via === null || maxSteps < 2 || !pairIndex(mappings).all.has(pairKey(from, via))) return null;
  const rest = findConversionPath(via, to, mappings, maxSteps - 1);
  return rest ? [{ from, to: via }, ...rest] : null;
}

function refusedByCategory(from: string, to: string): boolean {
  const toMedia = isAudioFormat(to) || isVideoFormat(to);
  if (isComicFormat(from) && (toMedia || isEmailFormat(to))) return true;
  if (isComicFormat(to) && (isAudioFormat(from) || isVideoFormat(from) || isEmailFormat(from) || isDocFormat(from)))
    return true;
  if (isEmailFormat(from) && (isImageFormat(to) || toMedia)) return true;
  const plainSource = isComicFormat(from) || isPureAudioFormat(from) || isPureVideoFormat(from);
  return plainSource && isDocFormat(to) && to !== "pptx";
}

function imageToVideo(from: string, to: string, mappings: FromToMappings, maxSteps: number): ConversionPath | null {
  if (maxSteps < 2) return null;
  const { all } = pairIndex(mappings);
  const has = (a: string, b: string) => all.has(pairKey(a, b));
  if (has(from, "png") && has("png", to)) {
    return [
      { from, to: "png" },
      { from: "png", to },
    ];
  }
  if (maxSteps < 3 || !has("png", to)) return null;
  const bridge = ["tiff", "bmp"].find((via) => has(from, via) && has(via, "png"));
  if (!bridge) return null;
  return [
    { from, to: bridge },
    { from: bridge, to: "png" },
    { from: "png", to },
  ];
}

/** Whether a route found by the search is unfit for the pair (one-step routes never are). */
function rejectedRoute(path: ConversionPath, from: string, to: string): boolean {
  if (path.length < 2) return false;
  const intermediates = path.slice(0, -1).map((step) => step.to);
  if (isAudioFormat(to)) {
    if ((isEmailFormat(from) || isDocFormat(from)) && intermediates.some((f) => isImageFormat(f) || isVideoFormat(f)))
      return true;
    if (isImageFormat(from) && intermediates.some(isVideoFormat)) return true;
  }
  if (isPureAudioFormat(from)) {
    if (isImageFormat(to) || to === "gif" || path.some((step) => step.to === "gif")) return true;
  }
  return (isImageFormat(from) || isVideoFormat(from)) && (to === "txt" || to === "plain" || to === "opml");
}

function searchRoute(from: string, to: string, mappings: FromToMappings, maxSteps: number): ConversionPath | null {
  const { bySource } = pairIndex(mappings);
  const queue: { format: string; path: ConversionPath }[] = [{ format: from, path: [] }];
  const visited = new Set([from]);
  for (let head = 0; head < queue.length; head++) {
    const { format, path } = queue[head]!;
    if (path.length >= maxSteps) continue;
    for (const next of bySource.get(format) ?? []) {
      if (next === format) continue;
      const extended = [...path, { from: format, to: next }];
      if (next === to) {
        if (!rejectedRoute(extended, from, to)) return extended;
        continue;
      }
      if (visited.has(next) || path.length >= maxSteps - 1) continue;
      visited.add(next);
      if (!rejectedRoute(extended, from, to)) queue.push({ format: next, path: extended });
    }
  }
  return null;
}

/**
 * The route from one format to another, or null. Identity pairs of the
 * catalogue give their single step; any other equal pair has no route.
 */
export function findConversionPath(
  from: string,
  to: string,
  mappings: FromToMappings = config.fromToMappings,
  maxSteps: number = MAX_ROUTE_STEPS,
): ConversionPath | null {
  if (typeof from !== "string" || typeof to !== "string" || !from || !to || !(maxSteps >= 1)) return null;
  const index = pairIndex(mappings);
  if (index.all.has(pairKey(from, to))) return [{ from, to }];
  if (from === to || isSubtitleFormat(to)) return null;
  if (isSubtitleFormat(from)) return viaIntermediate(from, subtitleIntermediate(to, index), to, mappings, maxSteps);
  if (isWebArchiveFormat(from)) return viaIntermediate(from, "html", to, mappings, maxSteps);
  if (refusedByCategory(from, to)) return null;
  if (isImageFormat(from) && !isVideoFormat(from) && isVideoFormat(to) && to !== "gif") {
    return imageToVideo(from, to, mappings, maxSteps);
  }
  return searchRoute(from, to, mappings, maxSteps);
}

/** The platform key of this build (as `get_user_os` answers it). */
export const LINUX_PLATFORM = "linux_x86_64";

const isMacOnlyPair = (from: string, to: string) => isIconutilPair(from, to) || isAfconvertPair(from, to);

/**
 * Whether a route needs a tool only macOS provides (iconutil, afconvert).
 * Such pairs stay in the catalogue, whose figures count them, but are never
 * offered on another system.
 */
export function isPlatformHiddenPath(path: readonly ConversionStep[] | null, os: string): boolean {
  if (typeof os === "string" && os.startsWith("mac")) return false;
  return !!path && path.some((step) => isMacOnlyPair(step.from, step.to));
}

/** Formats whose every catalogue pair needs a macOS tool (icns, sd2): not shown on other systems. */
export function platformHiddenFormats(os: string): ReadonlySet<string> {
  if (typeof os === "string" && os.startsWith("mac")) return new Set();
  const usable = new Set<string>();
  const seen = new Set<string>();
  for (const pairs of Object.values(config.fromToMappings)) {
    for (const { from, to } of pairs) {
      seen.add(from).add(to);
      if (!isMacOnlyPair(from, to)) usable.add(from).add(to);
    }
  }
  return new Set([...seen].filter((format) => !usable.has(format)));
}

const pathCache = new WeakMap<FromToMappings, Map<string, ConversionPath | null>>();

/**
 * One route (or null) per input; [] without inputs or target. Remembered per
 * mappings object. A route that needs a tool the user's system cannot have
 * (see `isPlatformHiddenPath`) is null, so it is never offered.
 */
export function conversionPathsFor(
  inputs: readonly string[],
  target: string | null | undefined,
  mappings: FromToMappings = config.fromToMappings,
  os: string = LINUX_PLATFORM,
): (ConversionPath | null)[] {
  if (!Array.isArray(inputs) || inputs.length === 0 || !target) return [];
  let cache = pathCache.get(mappings);
  if (!cache) {
    cache = new Map();
    pathCache.set(mappings, cache);
  }
  return inputs.map((input) => {
    const key = `${input}->${target}`;
    if (!cache.has(key)) cache.set(key, findConversionPath(input, target, mappings, MAX_ROUTE_STEPS));
    const path = cache.get(key)!;
    if (isPlatformHiddenPath(path, os)) return null;
    // Callers may keep or change what they get; the cache keeps its own copy.
    return path && path.map((step) => ({ ...step }));
  });
}

/** True when there is at least one input and every input has a route to the target. */
export function allInputsConvertible(
  inputs: readonly string[],
  target: string | null | undefined,
  mappings: FromToMappings = config.fromToMappings,
  os: string = LINUX_PLATFORM,
): boolean {
  const paths = conversionPathsFor(inputs, target, mappings, os);
  return paths.length > 0 && paths.every((path) => path !== null && path.length > 0);
}
