// Which external tools a step or a route needs: hard tools (the conversion
// cannot run without them) and soft tools (used when present). The counting
// functions read the generated tool matrix, not the route finder.

import { conversionTools } from "./conversionTools";
import {
  config,
  isAfconvertPair,
  isComicFormat,
  isDocFormat,
  isEmailFormat,
  isIconutilPair,
  isImageFormat,
  isLibreOfficePair,
  isMagickPair,
  isSubtitleFormat,
  isTransparencyAwarePair,
  isVectorPair,
  isVideoFormat,
  isWebArchiveFormat,
  TABLE_TARGETS,
  type FromToMappings,
} from "./formats";
import { findConversionPath, MAX_ROUTE_STEPS } from "./routes";

/** The installable tools, in canonical order (shared with the native tool ids). */
export const TOOL_IDS = ["ffmpeg", "magick", "pandoc", "libreoffice", "tex"] as const;
export type ToolId = (typeof TOOL_IDS)[number];

/** Tools the operating system itself provides; only macOS has any. */
export const MAC_PLATFORM_TOOLS = ["iconutil", "afconvert"] as const;

/** Image inputs that need ImageMagick to become PDF. */
export const MAGICK_PDF_INPUTS = ["heic", "tga", "tiff"] as const;

export interface StepRequirement {
  tools: string[];
  soft: string[];
}

export interface ToolRequirement extends StepRequirement {
  steps: number;
}

export interface ConversionRoute {
  readonly from: string;
  readonly to: string;
  readonly tools: readonly string[];
  readonly soft: readonly string[];
}

export function needsMagickForPdf(format: string): boolean {
  return typeof format === "string" && (MAGICK_PDF_INPUTS as readonly string[]).includes(format.toLowerCase());
}

export function platformTools(os: string): string[] {
  return typeof os === "string" && os.startsWith("mac") ? [...MAC_PLATFORM_TOOLS] : [];
}

const NO_TOOLS = (): StepRequirement => ({ tools: [], soft: [] });
const needs = (...tools: string[]): StepRequirement => ({ tools, soft: [] });
const PDF_TEXT_TARGETS = new Set(["md", "markdown", "txt", "plain", "pdf", "docx"]);
const EMAIL_TARGETS = new Set(["pdf", "html", "png", "jpeg", "jpg", "txt", "plain"]);

/** The tools one catalogue step needs, or null when no tool can do it. */
export function stepToolRequirements(from: string, to: string): StepRequirement | null {
  if (from === "eps" && to === "eps") return NO_TOOLS();
  // The page converts subtitles itself.
  if (isSubtitleFormat(from)) return NO_TOOLS();
  if (isWebArchiveFormat(from)) return to === "html" ? NO_TOOLS() : null;
  const source = from === "txt" ? "md" : from;
  if (source === "md" && to === "pdf") return needs("pandoc", "tex");
  if (source === "pdf") {
    if (to === "png") return NO_TOOLS();
    if (isImageFormat(to)) return needs("magick");
    if (PDF_TEXT_TARGETS.has(to)) return NO_TOOLS();
  }
  if (isImageFormat(source)) {
    if (to === "pdf") return needsMagickForPdf(source) ? needs("magick") : NO_TOOLS();
    if (to === "html") return NO_TOOLS();
  }
  if (isComicFormat(source) || isComicFormat(to)) {
    const comicStep =
      (isComicFormat(source) && (to === "pdf" || isComicFormat(to) || isImageFormat(to))) ||
      (source === "pdf" && isComicFormat(to));
    return comicStep ? NO_TOOLS() : null;
  }
  if (isEmailFormat(source)) {
    if ((source === "msg" && to === "eml") || (source === "eml" && to === "msg") || EMAIL_TARGETS.has(to))
      return NO_TOOLS();
  }
  if (isVectorPair(source, to)) return NO_TOOLS();
  const mediaTarget =
    TABLE_TARGETS.audio.has(to) || TABLE_TARGETS.video.has(to) || (TABLE_TARGETS.image.has(to) && !isDocFormat(source));
  if (mediaTarget) {
    if (isIconutilPair(source, to)) return needs("iconutil");
    if (isAfconvertPair(source, to)) return needs("afconvert");
    if (isTransparencyAwarePair(source, to)) return { tools: ["ffmpeg"], soft: ["magick"] };
    if (isMagickPair(source, to) || source === "heic") return needs("magick");
    return needs("ffmpeg");
  }
  if (TABLE_TARGETS.doc.has(to)) {
    if (isLibreOfficePair(source, to)) return needs("libreoffice");
    return to === "pdf" ? needs("pandoc", "tex") : needs("pandoc");
  }
  return null;
}

/** The tools of the whole route from `from` to `to`, or null when there is no route or a step is impossible. */
export function pathToolRequirements(
  from: string,
  to: string,
  mappings: FromToMappings = config.fromToMappings,
): ToolRequirement | null {
  if (typeof from !== "string" || typeof to !== "string") return null;
  const source = from.toLowerCase();
  const target = to.toLowerCase();
  const path = findConversionPath(source, target, mappings, MAX_ROUTE_STEPS);
  if (!path || path.length === 0) return null;
  const hard = new Set<string>();
  const soft = new Set<string>();
  for (const step of path) {
    const requirement = stepToolRequirements(step.from, step.to);
    if (!requirement) return null;
    requirement.tools.forEach((tool) => hard.add(tool));
    requirement.soft.forEach((tool) => soft.add(tool));
  }
  // Animated WebP frames are prepared with ImageMagick when it is there.
  if (source === "webp" && isVideoFormat(target) && target !== "gif") soft.add("magick");
  return {
    tools: [...hard].sort(),
    soft: [...soft].filter((tool) => !hard.has(tool)).sort(),
    steps: path.length,
  };
}

/** The hard tools of the requirement that are not available; [] without a requirement. */
export function missingTools(
  requirement: { tools?: readonly string[] } | null | undefined,
  available: Iterable<string>,
): string[] {
  if (!requirement || !Array.isArray(requirement.tools)) return [];
  const have = new Set(available);
  return requirement.tools.filter((tool) => !have.has(tool));
}

export function availableTools(installed: readonly string[] = [], os = ""): Set<string> {
  return new Set([...platformTools(os), ...(Array.isArray(installed) ? installed : [])]);
}

let flattened: readonly ConversionRoute[] | null = null;

/** The tool matrix flattened into one route per pair, built on first use. */
export function conversionRoutes(): readonly ConversionRoute[] {
  if (flattened) return flattened;
  const routes: ConversionRoute[] = [];
  for (const group of conversionTools.routes) {
    for (const item of group.pairs.split(" ")) {
      const [from, to] = item.split(">");
      if (from && to) routes.push({ from, to, tools: group.tools, soft: group.soft });
    }
  }
  flattened = routes;
  return routes;
}

const allAvailable = (tools: readonly string[], available: ReadonlySet<string>) =>
  tools.every((tool) => available.has(tool));

/** How many routes have all their hard tools available. */
export function countConversions(available: Iterable<string>): number {
  const have = new Set(available);
  return conversionRoutes().filter((route) => allAvailable(route.tools, have)).length;
}

export interface ConversionCounts {
  builtIn: number;
  total: number;
  possible: number;
  usedBy: Record<ToolId, number>;
}

export function conversionCounts(installed: readonly string[] = [], os = ""): ConversionCounts {
  const platform = platformTools(os);
  const installable = new Set<string>([...TOOL_IDS, ...platform]);
  const possible = conversionRoutes().filter((route) => allAvailable(route.tools, installable));
  const usedBy = Object.fromEntries(
    TOOL_IDS.map((id) => [id, possible.filter((route) => route.tools.includes(id)).length]),
  ) as Record<ToolId, number>;
  return {
    builtIn: countConversions(platform),
    total: countConversions(availableTools(installed, os)),
    possible: possible.length,
    usedBy,
  };
}
