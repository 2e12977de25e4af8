// The menu catalogue sent to the native menu writer, built from the
// conversion catalogue and the tools that are installed or installable.
import { rankOutputFormats } from "../catalogue/ranking";
import { conversionRoutes, pathToolRequirements, platformTools, TOOL_IDS } from "../catalogue/toolRequirements";
import { editableFormats } from "../conversion/edits";
import { compressibleFormats } from "../conversion/presets";

export interface MenuLabels {
  convertTo: string;
  compress: string;
  crop: string;
  trim: string;
  open: string;
  balanced: string;
  smallest: string;
  adjust: string;
  needs: string;
}

export interface ShellMenu {
  version: 1;
  labels: MenuLabels;
  targets: Record<string, [string, string][]>;
  popular: Record<string, string[]>;
  compress: string[];
  crop: string[];
  trim: string[];
  compressEnabled: boolean;
}

export interface BuildShellMenuOptions {
  labels: MenuLabels;
  installedTools?: readonly string[];
  platform?: string;
  favorites?: readonly string[];
  compressEnabled?: boolean;
}

// The names the generated menus show in their "needs …" suffix.
const DISPLAY_NAMES: Readonly<Record<string, string>> = {
  ffmpeg: "FFmpeg",
  magick: "ImageMagick",
  pandoc: "Pandoc",
  libreoffice: "LibreOffice",
  tex: "TeX",
};

const POPULAR_LIMIT = 8;

/** Never fails: unknown tools make a route unavailable, nothing more. */
export function buildShellMenu({
  labels,
  installedTools = [],
  platform = "",
  favorites = [],
  compressEnabled = true,
}: BuildShellMenuOptions): ShellMenu {
  const installed = new Set<string>([...installedTools, ...platformTools(platform)]);
  const reachable = new Set<string>([...installed, ...TOOL_IDS]);
  const available = (tools: readonly string[]) => tools.every((tool) => reachable.has(tool));
  const needsText = (tools: readonly string[]) =>
    tools.filter((tool) => !installed.has(tool)).map((tool) => DISPLAY_NAMES[tool] ?? tool).join(" + ");

  const targets: Record<string, [string, string][]> = {};
  for (const route of conversionRoutes()) {
    // A file is never "converted" into its own format: the worker skips such jobs.
    if (route.from === route.to || !available(route.tools)) continue;
    (targets[route.from] ??= []).push([route.to, needsText(route.tools)]);
  }
  const popular: Record<string, string[]> = {};
  for (const [source, entries] of Object.entries(targets)) {
    entries.sort((a, b) => a[0].localeCompare(b[0]));
    const distinct = [...new Set(entries.map(([target]) => target))];
    popular[source] = rankOutputFormats([source], distinct, { favorites, limit: POPULAR_LIMIT });
  }
  const selfRouteAvailable = (format: string) => {
    const requirement = pathToolRequirements(format, format);
    return !!requirement && available(requirement.tools);
  };
  const sorted = (formats: readonly string[]) => formats.filter(selfRouteAvailable).sort();
  return {
    version: 1,
    labels,
    targets,
    popular,
    compress: sorted(compressibleFormats()),
    crop: sorted(editableFormats("crop")),
    trim: sorted(editableFormats("trim")),
    compressEnabled,
  };
}
