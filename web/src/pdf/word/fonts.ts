// Font-name helpers: what a PDF font is called on a desktop, which installed
// font can stand in for it, and applying that choice to a document model.
import type { Block, DocumentModel, FontEntry, Run } from "./docModel";

const DIRECT_ALTERNATIVES: Record<string, string> = {
  helvetica: "Arial",
  times: "Times New Roman",
  courier: "Courier New",
  "arial unicode": "Arial",
};

/** The usual desktop name of a font ("Helvetica" -> "Arial"); null when it is the same. */
export function alternativeFontName(name: string): string | null {
  const direct = DIRECT_ALTERNATIVES[name.toLowerCase()];
  let result = direct ?? name
    .replace(/ (?:LT|EF|ITC)? *(?:Pro|Std|Com|W\d+|OT)$/i, "")
    .replace(/ (?:LT|MT|PS)$/, "");
  result = result.trim();
  return result && result !== name ? result : null;
}

const STAND_INS: Record<string, string[]> = {
  helvetica: ["Helvetica Neue", "Arial", "Liberation Sans", "Arimo"],
  "helvetica neue": ["Helvetica", "Arial", "Liberation Sans"],
  arial: ["Helvetica", "Liberation Sans", "Arimo"],
  times: ["Times New Roman", "Liberation Serif", "Tinos"],
  "times new roman": ["Times", "Liberation Serif", "Tinos"],
  courier: ["Courier New", "Liberation Mono", "Cousine"],
  "courier new": ["Courier", "Liberation Mono", "Cousine"],
  calibri: ["Carlito"],
  cambria: ["Caladea"],
  "arial unicode": ["Arial"],
  "segoe ui": ["Helvetica Neue", "Arial"],
};

/** Fonts to try in place of a missing one, best first, never the name itself. */
export function standInCandidates(name: string): string[] {
  const out: string[] = [];
  const alt = alternativeFontName(name);
  for (const candidate of [alt, ...(STAND_INS[name.toLowerCase()] ?? [])]) {
    if (candidate && candidate !== name && !out.includes(candidate)) out.push(candidate);
  }
  return out;
}

export type FontDetector = (family: string) => boolean;
export type FontResolver = (family: string) => string;

interface MeasuringCanvas {
  getContext(kind: "2d"): { font: string; measureText(text: string): { width: number } } | null;
}

const SAMPLE = "mmmmmmmmmwwwwwliIl1|@#0OQgjpqy";

/**
 * Tells installed fonts apart by text width against the generic families.
 * Without a canvas (no document, or a canvas without 2D) there is no detector.
 */
export function canvasFontDetector(makeCanvas?: () => MeasuringCanvas | null): FontDetector | null {
  const canvas = makeCanvas ? makeCanvas()
    : typeof document !== "undefined" ? (document.createElement("canvas") as unknown as MeasuringCanvas) : null;
  const ctx = canvas?.getContext("2d") ?? null;
  if (!ctx) return null;
  const generics = ["monospace", "serif", "sans-serif"];
  const base = new Map<string, number>();
  for (const g of generics) {
    ctx.font = `72px ${g}`;
    base.set(g, ctx.measureText(SAMPLE).width);
  }
  return (family: string) => {
    const quoted = `"${family.replace(/["\\]/g, "")}"`;
    return generics.some((g) => {
      ctx.font = `72px ${quoted}, ${g}`;
      return Math.abs(ctx.measureText(SAMPLE).width - (base.get(g) ?? 0)) > 0.5;
    });
  };
}

/** Installed name, else the first installed stand-in, else the name itself (cached). */
export function createFontResolver(isInstalled: FontDetector): FontResolver {
  const cache = new Map<string, string>();
  return (family: string) => {
    let chosen = cache.get(family);
    if (chosen === undefined) {
      chosen = isInstalled(family) ? family : standInCandidates(family).find((c) => isInstalled(c)) ?? family;
      cache.set(family, chosen);
    }
    return chosen;
  };
}

function resolveRuns(runs: Run[], resolve: FontResolver): void {
  for (const run of runs) run.font = resolve(run.font);
}

function resolveBlocks(blocks: Block[], resolve: FontResolver): void {
  for (const block of blocks) {
    if (block.type === "paragraph") {
      resolveRuns(block.runs, resolve);
      if (block.label?.font) block.label.font = resolve(block.label.font);
    } else if (block.type === "table") {
      for (const row of block.rows) for (const cell of row.cells) resolveBlocks(cell.blocks, resolve);
    }
  }
}

/** Puts the resolver's choice into every font reference of the model. */
export function resolveLayoutFonts(model: DocumentModel, resolve?: FontResolver | null): DocumentModel {
  if (!resolve) return model;
  for (const section of model.sections) {
    resolveBlocks(section.blocks, resolve);
    if (section.header) resolveBlocks([section.header], resolve);
    if (section.footer) resolveBlocks([section.footer], resolve);
  }
  for (const list of model.lists) for (const d of list.definitions) if (d.font) d.font = resolve(d.font);
  model.defaults.font = resolve(model.defaults.font);
  const fonts: FontEntry[] = [];
  for (const f of model.fonts) {
    const family = resolve(f.family);
    if (fonts.some((x) => x.family === family)) continue;
    fonts.push(family !== f.family ? { ...f, family, original: f.family } : f);
  }
  model.fonts = fonts;
  return model;
}
