// Reads one pdf.js page into a page model (text items with fonts and styles,
// rules, fills, marks, drawings, images, links, figures).
import { fontTableTraits } from "./fontTables";
import { findFigureRegions, type RegionRenderer } from "./figures";
import { encodeImage as defaultEncodeImage, pixelsToRgba, type ImageEncoder } from "./imageEncode";
import { interpretOperatorList, multiply, type Matrix, type OperatorList } from "./operators";
import type { Box, Figure, Fill, Link, PageImage, PageModel, StructNode, TextItem, TextOperation } from "./pageModel";
import { IMAGE_OBJECT_WAIT_MS, matchTolerance } from "./pageModel";
import { cleanPdfText, contrastWithWhite, fontNameTraits, hasControlCharacters, UNREADABLE_ON_WHITE, type FontNameTraits } from "./text";
import { repairWithAlternateText, type TaggedSequence } from "./altText";

interface Viewport { width: number; height: number; transform: number[]; convertToViewportRectangle(rect: number[]): number[] }

interface ObjectStore { get(id: string, callback?: (value: unknown) => void): unknown; has?(id: string): boolean }

export interface PdfPageLike {
  rotate: number;
  ref?: { num: number; gen: number } | null;
  getViewport(options: { scale: number; rotation?: number }): Viewport;
  getOperatorList(options?: Record<string, unknown>): Promise<OperatorList>;
  getTextContent(options?: Record<string, unknown>): Promise<{ items: unknown[]; styles: Record<string, { fontFamily?: string; ascent?: number; descent?: number }> }>;
  getStructTree(): Promise<unknown>;
  getAnnotations(options?: Record<string, unknown>): Promise<unknown[]>;
  commonObjs: ObjectStore;
  objs: ObjectStore;
  render(options: Record<string, unknown>): { promise: Promise<unknown> };
}

export interface ReadPageOptions {
  encodeImage?: ImageEncoder;
  renderRegion?: RegionRenderer | null;
  /** Per-document font-trait cache, keyed by the font's loaded name. */
  fontCache?: Map<string, FontNameTraits | null>;
  /** Alternate texts of the document's pages (loaded at most once, on first need). */
  alternateTexts?: () => Promise<((pageIndex: number) => TaggedSequence[]) | null>;
  pageIndex?: number;
}

interface RawTextItem { str: string; dir?: string; width: number; height: number; transform: number[]; fontName: string }
interface MarkedItem { type: string; tag?: string | null; id?: string | null }

function storeGet(store: ObjectStore, id: string): unknown {
  try {
    if (store.has && !store.has(id)) return null;
    return store.get(id) ?? null;
  } catch {
    return null;
  }
}

function fontTraitsFor(page: PdfPageLike, fontName: string, styleFamily: string | undefined, cache: Map<string, FontNameTraits | null>): FontNameTraits | null {
  if (cache.has(fontName)) return cache.get(fontName)!;
  const font = (storeGet(page.commonObjs, fontName) ?? storeGet(page.objs, fontName)) as
    { name?: string; data?: Uint8Array; isSerifFont?: boolean; isMonospace?: boolean } | null;
  const name = font?.name || styleFamily;
  let traits: FontNameTraits | null = null;
  if (name) {
    traits = fontNameTraits(name);
    const table = fontTableTraits(font?.data instanceof Uint8Array ? font.data : null);
    if (table.bold) traits.bold = true;
    if (table.italic) traits.italic = true;
    if (font?.isSerifFont) traits.serif = true;
    if (font?.isMonospace) traits.mono = true;
  }
  cache.set(fontName, traits);
  return traits;
}

function horizontalChars(items: unknown[], viewport: Viewport): number {
  let n = 0;
  for (const raw of items) {
    const item = raw as RawTextItem;
    if (typeof item.str !== "string" || !item.transform || !item.str.trim()) continue;
    const m = multiply(item.transform as Matrix, viewport.transform as Matrix);
    if (Math.abs(Math.atan2(m[1], m[0])) < 0.05) n += item.str.trim().length;
  }
  return n;
}

/** Builds text items from the text content, under the chosen viewport. */
export function buildTextItems(
  rawItems: unknown[], styles: Record<string, { fontFamily?: string; ascent?: number; descent?: number }>, viewport: Viewport,
): Array<TextItem & { fontName: string }> {
  const items: Array<TextItem & { fontName: string }> = [];
  const stack: Array<{ tag: string | null; id: string | null }> = [];
  let order = 0;
  for (const raw of rawItems) {
    const marked = raw as MarkedItem;
    if (marked && typeof marked.type === "string") {
      if (marked.type === "beginMarkedContent" || marked.type === "beginMarkedContentProps") stack.push({ tag: marked.tag ?? null, id: marked.id ?? null });
      else if (marked.type === "endMarkedContent") stack.pop();
      continue;
    }
    const item = raw as RawTextItem;
    if (typeof item.str !== "string" || item.str.length === 0 || !item.transform) continue;
    const m = multiply(item.transform as Matrix, viewport.transform as Matrix);
    const size = Math.hypot(m[2], m[3]);
    const str = cleanPdfText(item.str);
    if (!str || size <= 0.5) continue;
    const style = styles[item.fontName] ?? {};
    const ascent = typeof style.ascent === "number" && style.ascent > 0 ? style.ascent : 0.8;
    const descent = typeof style.descent === "number" && style.descent < 0 ? style.descent : -0.2;
    const angle = Math.atan2(m[1], m[0]);
    const horizontal = Math.abs(angle) < 0.05;
    const width = Number(item.width) || 0;
    const x0 = m[4];
    const x1 = horizontal ? x0 + width : x0 + Math.max(size / 2, width * Math.abs(Math.cos(angle)));
    const baseline = m[5];
    let mcid: string | null = null;
    for (let k = stack.length - 1; k >= 0; k--) if (stack[k].id && /_mc\d+$/.test(stack[k].id!)) { mcid = stack[k].id; break; }
    const traits = fontNameTraits(style.fontFamily ?? "");
    items.push({
      str, x0, x1, baseline, top: baseline - ascent * size, bottom: baseline - descent * size, size, ascent, descent, angle, horizontal,
      rtl: item.dir === "rtl", family: traits.family, bold: traits.bold, italic: traits.italic, symbol: traits.symbol, serif: traits.serif,
      mono: traits.mono, color: "000000", invisible: false, mcid, artifact: stack.some((s) => s.tag === "Artifact"), order: order++,
      whitespace: str.trim() === "", fontName: item.fontName,
    });
  }
  return items;
}

/** Gives each item the colour, visibility, font and ligature repairs of its drawing. */
export function matchTextOperations(
  items: Array<TextItem & { fontName?: string }>, texts: TextOperation[], traitsOf: (fontName: string) => FontNameTraits | null,
): void {
  const byRow = new Map<number, TextOperation[]>();
  for (const t of texts) {
    const r = Math.round(t.y);
    for (const k of [r - 1, r, r + 1]) {
      let row = byRow.get(k);
      if (!row) byRow.set(k, (row = []));
      row.push(t);
    }
  }
  for (const item of items) {
    const tol = matchTolerance(item.size);
    const pool = new Set<TextOperation>();
    for (let k = Math.round(item.baseline - tol) - 1; k <= Math.round(item.baseline + tol) + 1; k++) for (const t of byRow.get(k) ?? []) pool.add(t);
    const candidates = [...pool].filter((t) => Math.abs(t.y - item.baseline) <= tol
      && ((t.x1 > item.x0 - 0.5 && t.x < item.x1 + 0.5 && t.x1 - t.x > 0) || (t.x1 - t.x === 0 && t.x >= item.x0 - 0.5 && t.x <= item.x1 + 0.5)))
      .sort((a, b) => a.opIndex - b.opIndex);
    let best: TextOperation | null = null;
    let bestScore = -Infinity;
    for (const t of candidates) {
      const overlap = Math.min(t.x1, item.x1) - Math.max(t.x, item.x0);
      const score = (t.str.replace(/\s/g, "").length || 1) * Math.max(0.5, overlap);
      if (score > bestScore) { bestScore = score; best = t; }
    }
    if (!best) {
      let nearest = Infinity;
      for (const t of pool) {
        if (t.x > item.x0 + 1) continue;
        const d = Math.abs(t.y - item.baseline) + Math.abs(t.x - item.x0);
        if (d < nearest) { nearest = d; best = t; }
      }
    }
    if (!best) continue;
    item.color = best.color;
    item.invisible = best.invisible;
    item.opIndex = best.opIndex;
    const traits = traitsOf(best.fontName);
    if (traits) {
      item.family = traits.family; item.bold = traits.bold; item.italic = traits.italic;
      item.symbol = traits.symbol; item.serif = traits.serif; item.mono = traits.mono;
    }
    for (const t of candidates) for (const r of t.repairs) if (item.str.includes(r.from)) item.str = item.str.split(r.from).join(r.to);
    if (candidates.length > 1 && !candidates[0].str.trim()) {
      const later = candidates.find((t, k) => k > 0 && t.str.trim() && t.x > item.x0 && t.x < item.x1);
      if (later) item.x0 = later.x;
    }
  }
}

async function fetchImageObject(page: PdfPageLike, id: string): Promise<unknown> {
  const store = id.startsWith("g_") ? page.commonObjs : page.objs;
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), IMAGE_OBJECT_WAIT_MS);
    try {
      store.get(id, (value) => { clearTimeout(timer); resolve(value ?? null); });
    } catch {
      clearTimeout(timer);
      resolve(null);
    }
  });
}

async function encodePageImages(page: PdfPageLike, images: PageImage[], encode: ImageEncoder, scanned: boolean, pageArea: number): Promise<PageImage[]> {
  const kept: PageImage[] = [];
  for (const image of images) {
    const w = image.x1 - image.x0, h = image.bottom - image.top;
    if (w < 4 || h < 4) continue;
    if (scanned && w * h > pageArea / 2) continue;
    const obj = (image.inline ?? (image.objectId ? await fetchImageObject(page, image.objectId) : null)) as
      { width?: number; height?: number; kind?: number; data?: Uint8Array | Uint8ClampedArray } | null;
    if (!obj || !obj.data || !obj.width || !obj.height || !obj.kind) continue;
    const rgba = pixelsToRgba(obj.width, obj.height, obj.kind, obj.data);
    if (!rgba) continue;
    try {
      const encoded = await encode({ width: obj.width, height: obj.height, data: rgba });
      if (!encoded) continue;
      kept.push({ ...image, inline: null, data: encoded.data, type: encoded.type, pixelWidth: obj.width, pixelHeight: obj.height });
    } catch {
      // An image we cannot encode is left out; the text still converts.
    }
  }
  return kept;
}

const LINK_SCHEME = /^(https?|mailto|ftp):/i;

/**
 * Text that cannot be read on white (white on a coloured band) keeps the
 * fill it was drawn on as its background. Drawn over a picture or a drawing
 * instead, it turns black: the Word page behind it is white. Light text on
 * the bare page stays as it is; it was as hard to see there.
 */
export function keepTextReadable(items: TextItem[], fills: readonly Fill[], pictures: readonly Box[] = []): void {
  const holds = (b: Box, x: number, y: number) => x >= b.x0 && x <= b.x1 && y >= b.top && y <= b.bottom;
  for (const item of items) {
    if (item.invisible || contrastWithWhite(item.color) >= UNREADABLE_ON_WHITE) continue;
    const cx = (item.x0 + item.x1) / 2, cy = (item.top + item.bottom) / 2;
    let under: Fill | null = null;
    for (const f of fills) {
      if (!holds(f, cx, cy)) continue;
      if (contrastWithWhite(f.color) < UNREADABLE_ON_WHITE) continue;
      if (!under || (f.x1 - f.x0) * (f.bottom - f.top) < (under.x1 - under.x0) * (under.bottom - under.top)) under = f;
    }
    if (under) item.background = under.color;
    else if (pictures.some((p) => holds(p, cx, cy))) item.color = "000000";
  }
}

export async function readPageModel(page: PdfPageLike, options: ReadPageOptions = {}): Promise<PageModel> {
  const encode = options.encodeImage ?? defaultEncodeImage;
  const fontCache = options.fontCache ?? new Map();
  let viewport = page.getViewport({ scale: 1 });
  const [opList, text, structTree, annotations] = await Promise.all([
    page.getOperatorList(),
    page.getTextContent({ includeMarkedContent: true }),
    page.getStructTree().catch(() => null),
    page.getAnnotations().catch(() => []),
  ]);
  if (page.rotate % 360 !== 0) {
    const unrotated = page.getViewport({ scale: 1, rotation: 0 });
    if (horizontalChars(text.items, unrotated) > horizontalChars(text.items, viewport)) viewport = unrotated;
  }
  const drawn = interpretOperatorList(opList, viewport.transform as Matrix);
  let items: TextItem[] = buildTextItems(text.items, text.styles, viewport);
  const unreadable = text.items.some((i) => typeof (i as RawTextItem).str === "string" && hasControlCharacters((i as RawTextItem).str));
  if (unreadable && options.alternateTexts) {
    const source = await options.alternateTexts().catch(() => null);
    if (source) items = repairWithAlternateText(items, drawn.texts, drawn.taggedSequences, source(options.pageIndex ?? 0));
  }
  const traitsOf = (fontName: string) => fontTraitsFor(page, fontName, undefined, fontCache);
  matchTextOperations(items, drawn.texts, traitsOf);
  for (const item of items) delete (item as { fontName?: string }).fontName;
  keepTextReadable(items, drawn.fills, [...drawn.images, ...drawn.drawings]);

  const pageId = page.ref ? `p${page.ref.num}R${page.ref.gen ? page.ref.gen : ""}` : "p";
  for (const image of drawn.images) if (image.mcid !== null) image.mcid = `${pageId}_mc${image.mcid}`;
  const invisibleChars = items.filter((i) => i.invisible).reduce((n, i) => n + i.str.trim().length, 0);
  const images = await encodePageImages(page, drawn.images, encode, invisibleChars > 20, viewport.width * viewport.height);

  const links: Link[] = [];
  for (const raw of annotations as Array<{ subtype?: string; url?: string; rect?: number[] }>) {
    if (raw?.subtype !== "Link" || typeof raw.url !== "string" || !LINK_SCHEME.test(raw.url) || !raw.rect) continue;
    const [a, b, c, d] = viewport.convertToViewportRectangle(raw.rect);
    links.push({ x0: Math.min(a, c), top: Math.min(b, d), x1: Math.max(a, c), bottom: Math.max(b, d), url: raw.url });
  }

  const figures: Figure[] = [];
  if (options.renderRegion) {
    const regions = findFigureRegions({ drawings: drawn.drawings, items, images, width: viewport.width, height: viewport.height });
    for (const region of regions) {
      try {
        const rendered = await options.renderRegion(page, region);
        if (rendered) figures.push({ ...region, data: rendered.data, type: "png" });
      } catch {
        // A region that will not render stays as its text.
      }
    }
  }

  return {
    width: viewport.width, height: viewport.height, items, figures,
    rules: { horizontal: drawn.horizontal, vertical: drawn.vertical }, fills: drawn.fills, marks: drawn.marks,
    drawings: drawn.drawings, images, links, structTree: (structTree as StructNode | null) ?? null,
  };
}
