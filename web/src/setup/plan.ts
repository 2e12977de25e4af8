// What the setup wizard works out: which tools each kind of file needs,
// which formats each kind covers, and the plan of a selection against the
// tools overview. No React here; ToolSetup renders what these answer.
import { config } from "../catalogue/formats";
import {
  conversionCounts,
  conversionRoutes,
  platformTools,
  stepToolRequirements,
  TOOL_IDS,
  type ConversionRoute,
} from "../catalogue/toolRequirements";
import { textKey } from "../i18n/translate";
import type { InstallFailure, ToolInfo, ToolsOverview } from "../tools/records";

type Pair = readonly [string, string];

interface FileCategory {
  id: string;
  title: string;
  /** Null: the category's own rule over the whole matrix. */
  samples: readonly Pair[] | ((route: ConversionRoute) => boolean);
  formats: readonly string[] | null;
  examples: readonly string[];
}

const inList = (list: readonly string[]) => {
  const set = new Set(list);
  return (format: string) => set.has(format);
};
const isImage = inList(config.imageFormats);
const isComic = inList(config.comicFormats);
const isInDoc = inList(config.inDocs);
const officeFormats = [...new Set(config.libreOfficeFormats.flatMap((p) => [p.from, p.to]))].filter((f) => f !== "pdf");

export const FILE_CATEGORIES: readonly FileCategory[] = [
  { id: "photos", title: textKey("Photos & images"), samples: (r) => isImage(r.from) && isImage(r.to), formats: config.imageFormats, examples: ["heic", "jpg", "png"] },
  { id: "video", title: textKey("Videos"), samples: [["mov", "mp4"], ["mkv", "mp4"]], formats: config.videoFormats, examples: ["mov", "mp4", "mkv"] },
  { id: "audio", title: textKey("Audio"), samples: [["wav", "mp3"], ["m4a", "wav"]], formats: config.audioFormats, examples: ["mp3", "wav", "m4a"] },
  {
    id: "documents",
    title: textKey("Documents & ebooks"),
    samples: [["md", "docx"], ["docx", "md"], ["html", "epub"]],
    formats: [...config.inDocs, ...config.outDocs, ...config.webArchiveFormats],
    examples: ["docx", "md", "epub"],
  },
  { id: "office", title: textKey("Office files"), samples: [["docx", "pdf"], ["xlsx", "csv"], ["pptx", "pdf"]], formats: officeFormats, examples: ["docx", "xlsx", "pptx"] },
  { id: "createpdf", title: textKey("Create PDFs"), samples: [["md", "pdf"], ["epub", "pdf"]], formats: null, examples: ["md", "epub", "html"] },
  { id: "pdfs", title: textKey("Existing PDFs"), samples: [["pdf", "txt"], ["pdf", "png"]], formats: null, examples: ["txt", "png", "docx"] },
  { id: "subtitles", title: textKey("Subtitles"), samples: [["srt", "vtt"], ["vtt", "srt"]], formats: config.subtitleFormats, examples: ["srt", "vtt", "ass"] },
  {
    id: "comics",
    title: textKey("Comics"),
    samples: (r) => (isComic(r.from) && (r.to === "pdf" || r.to === "png")) || (r.from === "pdf" && isComic(r.to)),
    formats: config.comicFormats,
    examples: ["cbz", "cbt", "cbr"],
  },
  { id: "email", title: textKey("Email"), samples: [["eml", "pdf"], ["msg", "eml"]], formats: config.emailFormats, examples: ["eml", "msg"] },
];

export const CATEGORY_IDS = FILE_CATEGORIES.map((c) => c.id);

/** The matrix routes a category stands for; a listed pair the matrix lacks is an error of the shipped data. */
function sampleRoutes(category: FileCategory, routes: readonly ConversionRoute[]): ConversionRoute[] {
  if (typeof category.samples === "function") return routes.filter(category.samples);
  return category.samples.map(([from, to]) => {
    const route = routes.find((r) => r.from === from && r.to === to);
    if (!route) throw new Error(`Missing file-category route: ${from}>${to}`);
    return route;
  });
}

/** Each category's sample routes in the given matrix; throws for a listed pair it lacks. */
export function categorySampleRoutes(routes: readonly ConversionRoute[]): Record<string, ConversionRoute[]> {
  return Object.fromEntries(FILE_CATEGORIES.map((category) => [category.id, sampleRoutes(category, routes)]));
}

// Checked when the module loads: the shipped matrix must hold every listed pair.
const CATEGORY_SAMPLE_ROUTES = categorySampleRoutes(conversionRoutes());

const TOOL_ID_SET: ReadonlySet<string> = new Set(TOOL_IDS);

/** The installable tools of the routes whose hard tools are all usable: hard, then soft, in order of first appearance. */
export function routeTools(routes: readonly ConversionRoute[], usable: ReadonlySet<string>): string[] {
  const tools = new Set<string>();
  for (const route of routes) {
    if (!route.tools.every((tool) => usable.has(tool))) continue;
    [...route.tools, ...route.soft].forEach((tool) => tools.add(tool));
  }
  return [...tools].filter((tool) => TOOL_ID_SET.has(tool));
}

/** Per category, the installable tools its sample routes use. */
export function categoryTools(platform: string | null | undefined): Record<string, string[]> {
  const usable = new Set<string>([...TOOL_IDS, ...platformTools(platform ?? "")]);
  return Object.fromEntries(FILE_CATEGORIES.map((category) => [category.id, routeTools(CATEGORY_SAMPLE_ROUTES[category.id], usable)]));
}

const byText = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

/** Per category, the formats its "See formats" list shows: its examples first, then the rest sorted. */
export function categoryFormats(platform: string | null | undefined): Record<string, string[]> {
  const tools = categoryTools(platform);
  const identities = [...new Set(Object.values(config.fromToMappings).flatMap((pairs) => pairs.filter((p) => p.from === p.to).map((p) => p.from)))];
  return Object.fromEntries(
    FILE_CATEGORIES.map((category) => {
      const have = new Set([...tools[category.id], ...platformTools(platform ?? "")]);
      const runnable = (hard: readonly string[]) => hard.every((tool) => have.has(tool));
      const listed = category.formats ? inList(category.formats) : () => false;
      const found = new Set<string>();
      for (const route of conversionRoutes()) {
        if (!runnable(route.tools)) continue;
        if (category.id === "createpdf") {
          if (route.to === "pdf" && isInDoc(route.from)) found.add(route.from);
        } else if (category.id === "pdfs") {
          if (route.from === "pdf") found.add(route.to);
        } else {
          if (listed(route.from)) found.add(route.from);
          if (listed(route.to)) found.add(route.to);
        }
      }
      for (const format of identities) {
        const requirement = listed(format) ? stepToolRequirements(format, format) : null;
        if (requirement && runnable(requirement.tools)) found.add(format);
      }
      const first = category.examples.filter((format) => found.has(format));
      const rest = [...found].filter((format) => !category.examples.includes(format)).sort(byText);
      return [category.id, [...first, ...rest]];
    }),
  );
}

/** A copy the program installed itself, with a newer one on offer. */
export function offersToolUpdate(tool: ToolInfo | null | undefined): boolean {
  return (
    !!tool &&
    tool.installed &&
    tool.installable &&
    tool.updateAvailable &&
    (tool.detected?.source === "bundle" || tool.detected?.source === "managed")
  );
}

export interface CategoryState {
  checked: boolean;
  supported: boolean;
}

export interface ToolSetupPlan {
  byId: Readonly<Record<string, ToolInfo>>;
  available: string[];
  missing: string[];
  blocked: string[];
  queued: string[];
  states: Record<string, CategoryState>;
  baseline: number;
  total: number;
}

/** The selection against the overview: what is missing, blocked and to be installed, and the counts. */
export function planToolSetup(
  categories: ReadonlySet<string> | readonly string[],
  overview: ToolsOverview | null,
  updates: ReadonlySet<string> | readonly string[] = [],
): ToolSetupPlan {
  const selected = new Set(categories);
  const forUpdate = new Set(updates);
  const rows = overview?.tools ?? [];
  const byId: Record<string, ToolInfo> = Object.fromEntries(rows.map((tool) => [tool.id, tool]));
  const available = rows.filter((tool) => tool.installed).map((tool) => tool.id);
  const installed = new Set(available);
  const platform = overview?.platform ?? "";
  const needs = categoryTools(platform);
  const missing: string[] = [];
  for (const category of FILE_CATEGORIES) {
    if (!selected.has(category.id)) continue;
    for (const tool of needs[category.id]) if (!installed.has(tool) && !missing.includes(tool)) missing.push(tool);
  }
  const installable = (id: string) => byId[id]?.installable === true;
  const blocked = missing.filter((id) => !installable(id));
  const queued = TOOL_IDS.filter(
    (id) => (missing.includes(id) && installable(id)) || (forUpdate.has(id) && offersToolUpdate(byId[id])),
  );
  const states = Object.fromEntries(
    FILE_CATEGORIES.map((category) => [
      category.id,
      { checked: selected.has(category.id), supported: overview !== null && needs[category.id].every((tool) => installed.has(tool)) },
    ]),
  );
  return {
    byId,
    available,
    missing,
    blocked,
    queued,
    states,
    baseline: conversionCounts(available, platform).total,
    total: conversionCounts([...available, ...queued], platform).total,
  };
}

/** The label of the choices step's main button, and whether the arrow follows it. */
export function primaryButtonLabel(input: {
  plan: ToolSetupPlan;
  firstRun: boolean;
  installing: boolean;
  failures: readonly InstallFailure[];
}): { label: string; arrow: boolean } {
  const { plan, firstRun, installing, failures } = input;
  if (installing) return { label: textKey("Installing…"), arrow: false };
  let label: string = firstRun ? textKey("Continue") : textKey("Done");
  if (plan.queued.length > 0) {
    const updates = plan.queued.filter((id) => offersToolUpdate(plan.byId[id]));
    const fresh = plan.queued.filter((id) => !plan.byId[id]?.installed);
    const states = Object.values(plan.states);
    if (updates.some((id) => plan.byId[id]?.detected?.source === "managed")) label = textKey("Install selected");
    else if (updates.length > 0 && fresh.length > 0) label = textKey("Install & update");
    else if (updates.length > 0) label = textKey("Update");
    else if (states.every((s) => s.supported || s.checked)) label = textKey("Install recommended");
    else label = textKey("Install selected");
    if (failures.length > 0) label = textKey("Try again");
  }
  return { label, arrow: true };
}

export type WelcomeButton = "retry" | "choose" | "continue" | "setup";

/** The welcome step's status line and button. */
export function welcomeState(input: { loading: boolean; error: string | null; plan: ToolSetupPlan; ready: boolean }): {
  status: string;
  button: WelcomeButton;
} {
  const { loading, error, plan, ready } = input;
  const button: WelcomeButton = error ? "retry" : plan.blocked.length ? "choose" : ready && plan.queued.length === 0 ? "continue" : "setup";
  let status: string;
  if (loading) status = textKey("Checking installed tools...");
  else if (error) status = textKey("Couldn't check installed tools.");
  else if (plan.blocked.length) status = textKey("Some tools need to be installed manually.");
  else if (ready && plan.queued.length === 0) status = textKey("No download needed");
  else status = textKey("We’ll install any conversion tools you’re missing.");
  return { status, button };
}

/** The categories a window opened during an install starts with: those whose missing tools are all being installed. */
export function initialCategories(overview: ToolsOverview, autoInstall: boolean): string[] {
  if (overview.install?.running) {
    const queue = new Set(overview.install.queue);
    return CATEGORY_IDS.filter((id) => {
      const missing = planToolSetup([id], overview).missing;
      return missing.length > 0 && missing.every((tool) => queue.has(tool));
    });
  }
  return autoInstall ? ["photos", "documents"] : [...CATEGORY_IDS];
}

export function initialUpdates(overview: ToolsOverview, autoInstall: boolean): string[] {
  const queue = new Set(overview.install?.running ? overview.install.queue : []);
  return overview.tools.filter((tool) => offersToolUpdate(tool) && (autoInstall || queue.has(tool.id))).map((tool) => tool.id);
}

export const TOOL_TEXTS: Readonly<Record<string, { description: string; ready: string }>> = {
  ffmpeg: { description: textKey("Multimedia CLI tool"), ready: textKey("Videos and audio? You’re covered.") },
  magick: { description: textKey("Image conversion CLI tool"), ready: textKey("Images? You’re covered.") },
  pandoc: { description: textKey("Document conversion CLI tool"), ready: textKey("Documents and ebooks, handled.") },
  libreoffice: { description: textKey("Office conversion CLI tool"), ready: textKey("Office files are on board.") },
  tex: { description: textKey("PDF typesetting CLI tool"), ready: textKey("PDFs too, naturally.") },
};

export const LINUX_PACKAGE_MANAGERS = [
  {
    id: "apt",
    label: "Ubuntu / Debian",
    prefix: "sudo apt update && sudo apt install",
    packages: { ffmpeg: ["ffmpeg"], magick: ["imagemagick"], pandoc: ["pandoc"], libreoffice: ["libreoffice"], tex: ["texlive-latex-extra", "texlive-fonts-recommended"] },
  },
  {
    id: "pacman",
    label: "Arch / Arch Linux ARM",
    prefix: "sudo pacman -Syu --needed",
    packages: {
      ffmpeg: ["ffmpeg"],
      magick: ["imagemagick", "libheif", "libjpeg-turbo", "libpng", "libraw", "librsvg", "libtiff", "libwebp"],
      pandoc: ["pandoc"],
      libreoffice: ["libreoffice-still"],
      tex: ["texlive-latexextra", "texlive-fontsrecommended"],
    },
  },
  {
    id: "dnf",
    label: "Fedora",
    prefix: "sudo dnf install",
    packages: { ffmpeg: ["ffmpeg-free"], magick: ["ImageMagick"], pandoc: ["pandoc"], libreoffice: ["libreoffice"], tex: ["texlive-scheme-medium"] },
  },
] as const;

export type PackageManagerId = (typeof LINUX_PACKAGE_MANAGERS)[number]["id"];

/** The manager's command for the tools, packages in tool order without repeats; "" for none or an unknown manager. */
export function linuxInstallCommand(manager: string, tools: readonly string[]): string {
  const entry = LINUX_PACKAGE_MANAGERS.find((m) => m.id === manager);
  if (!entry) return "";
  const table: Readonly<Record<string, readonly string[]>> = entry.packages;
  const packages: string[] = [];
  for (const tool of TOOL_IDS) {
    if (!tools.includes(tool)) continue;
    for (const name of table[tool] ?? []) if (!packages.includes(name)) packages.push(name);
  }
  return packages.length ? `${entry.prefix} ${packages.join(" ")}` : "";
}
