// Document assembly: page furniture, margins, pitch, page blocks, joins across
// pages, spacing, lists and sections.
import type { Block, DocumentModel, FontEntry, Margins, ParagraphBlock, Run, Section, TableBlock } from "./docModel";
import { halfRound } from "./docModel";
import { buildLines, joinItems, type Line } from "./lines";
import { buildLists } from "./lists";
import type { PageModel, TextItem } from "./pageModel";
import { layoutPage, percentile, spaceBetween } from "./pageLayout";

const STYLE_SUFFIX = /^(?:I|B|BI|IB|It|Bd|BdIt|BoldIt|Ital|Obl|Oblique|Italic|Bold|BoldItalic|Semibold|Medium)$/i;

/** Folds "FooBold" into "Foo" (bold) when "Foo" is also used. */
export function mergeFamilies(pages: PageModel[]): void {
  const families = new Set(pages.flatMap((p) => p.items.map((i) => i.family)));
  const base = new Map<string, { family: string; suffix: string }>();
  for (const f of families) {
    let best: string | null = null;
    for (const g of families) {
      if (g === f || !f.startsWith(g)) continue;
      const suffix = f.slice(g.length).replace(/^[\s-]+/, "");
      if (STYLE_SUFFIX.test(suffix) && (!best || g.length < best.length)) best = g;
    }
    if (best) base.set(f, { family: best, suffix: f.slice(best.length).replace(/^[\s-]+/, "") });
  }
  for (const p of pages) for (const i of p.items) {
    const b = base.get(i.family);
    if (!b) continue;
    const s = b.suffix.toLowerCase();
    i.family = b.family;
    const rest = s.replace(/semibold|medium|bold/g, "");
    if (/i|obl/.test(rest)) i.italic = true;
    if (s.startsWith("b") || s.includes("bd") || s.includes("bold")) i.bold = true;
  }
}

const PAGE_NUMBER = /^(?:(?:page\s*)?#+(?:\s*(?:of|\/)\s*#+)?|[-–—]\s*#+\s*[-–—])$/i;

export interface Furniture {
  /** Items of header, footer and margin lines, per page. */
  items: Array<Set<TextItem>>;
  header: Line[][];
  footer: Line[][];
  margin: Line[][];
}

export function findFurniture(pages: PageModel[]): Furniture {
  const perPage = pages.map((p) => {
    const band = p.height * 0.11;
    const marginText = p.items.filter((i) => !i.horizontal && i.size <= 12 && (i.x1 < p.width * 0.05 || i.x0 > p.width * 0.95) && !i.whitespace);
    const inBand = p.items.filter((i) => i.horizontal && !i.whitespace && (i.bottom <= band || i.top >= p.height - band));
    const lines = buildLines(inBand, new Map()).map((line) => {
      const half = line.baseline < p.height / 2 ? "h" : "f";
      const text = joinItems(line.items).trim().replace(/\d+/g, "#").toLowerCase();
      return { line, half, text, signature: `${half}|${Math.round(line.baseline / 4)}|${text}` };
    });
    const margin = marginText.map((i) => buildLines([i], new Map())[0]).filter(Boolean);
    return { lines, margin };
  });
  const counts = new Map<string, number>();
  for (const p of perPage) for (const s of new Set(p.lines.map((l) => l.signature))) counts.set(s, (counts.get(s) ?? 0) + 1);
  const need = Math.max(2, Math.ceil(pages.length / 2));
  const result: Furniture = { items: [], header: [], footer: [], margin: [] };
  perPage.forEach((p) => {
    const chosen = p.lines.filter((l) => (counts.get(l.signature) ?? 0) >= need || PAGE_NUMBER.test(l.text));
    const items = new Set<TextItem>();
    for (const c of chosen) for (const i of c.line.items) items.add(i);
    for (const m of p.margin) for (const i of m.items) items.add(i);
    result.items.push(items);
    result.header.push(chosen.filter((c) => c.half === "h").map((c) => c.line));
    // Margin text (running up the page edge) goes with the footer lines.
    result.footer.push([...chosen.filter((c) => c.half === "f").map((c) => c.line), ...p.margin]);
    result.margin.push(p.margin);
  });
  return result;
}

export function measureMargins(pages: PageModel[], furniture: Furniture): Margins {
  if (!pages.length) return { left: 36, right: 36, top: 36, bottom: 36 };
  const starts: number[] = [], ends: number[] = [], tops: number[] = [], bottoms: number[] = [];
  pages.forEach((p, k) => {
    const body = p.items.filter((i) => !furniture.items[k].has(i));
    const lines = buildLines(body, new Map());
    const boxes: Array<{ top: number; bottom: number }> = [];
    for (const l of lines) { starts.push(l.x0); ends.push(l.x1); boxes.push(l); }
    for (const v of p.rules.vertical) { starts.push(v.x); ends.push(v.x); boxes.push({ top: v.y0, bottom: v.y1 }); }
    for (const im of p.images) if ((im.x1 - im.x0) * (im.bottom - im.top) < p.width * p.height / 2 && im.top >= 18) boxes.push(im);
    if (boxes.length) {
      tops.push(Math.min(...boxes.map((b) => b.top)));
      bottoms.push(Math.max(...boxes.map((b) => b.bottom)));
    }
  });
  const { width, height } = pages[0];
  const p3 = percentile(starts, 0.03), p97 = percentile(ends, 0.97), t25 = percentile(tops, 0.25), b90 = percentile(bottoms, 0.9);
  const limit = (v: number | null, size: number) => (v === null ? 72 : Math.min(0.3 * size, Math.max(14, v)));
  // Measured margins are kept inside a band of the page so a stray line
  // cannot push the text box off the page or squeeze it to nothing.
  return {
    left: limit(p3 === null ? null : Math.floor(p3) - 0.5, width),
    right: limit(p97 === null ? null : width - Math.ceil(p97) - 1, width),
    top: limit(t25 === null ? null : t25 - 2, height),
    bottom: limit(b90 === null ? null : height - b90 - 4, height),
  };
}

export function typicalPitch(pages: PageModel[]): (size: number) => number {
  const samples = new Map<number, number[]>();
  for (const p of pages) {
    const lines = buildLines(p.items, new Map()).filter((l) => l.horizontal);
    for (let i = 1; i < lines.length; i++) {
      const a = lines[i - 1], b = lines[i];
      if (Math.abs(a.size - b.size) > 0.5 || Math.min(a.x1, b.x1) <= Math.max(a.x0, b.x0)) continue;
      const gap = b.baseline - a.baseline;
      if (gap > 0.9 * b.size && gap <= 2 * b.size) {
        const k = Math.round(b.size);
        if (!samples.has(k)) samples.set(k, []);
        samples.get(k)!.push(gap);
      }
    }
  }
  const pitch = new Map<number, number>();
  for (const [k, v] of samples) { v.sort((a, b) => a - b); pitch.set(k, v[Math.floor((v.length - 1) / 2)]); }
  return (size: number) => pitch.get(Math.round(size)) ?? 1.25 * size;
}

const ENDS_SENTENCE = /[.!?:;]["'”’)\]]*\s*$/;
const STARTS_NEW = /^["'“‘(\[\dA-Z]/;

function paragraphText(p: ParagraphBlock): string {
  return p.runs.map((r) => r.text).join("");
}

function firstRun(p: ParagraphBlock): Run | undefined {
  return p.runs.find((r) => r.text.trim());
}

function joinParagraphs(a: ParagraphBlock, b: ParagraphBlock): boolean {
  if (a.heading || b.heading || b.label) return false;
  if (Math.abs(a.size - b.size) > 0.6 || firstRun(a)?.bold !== firstRun(b)?.bold) return false;
  if (Math.abs(b.firstLineX0 - a.bodyX) > 3) return false;
  if (a.lastLineX1 + 0.3 * a.size + b.firstWordWidth < a.boxX1 - 0.4 * a.size) return false;
  const textA = paragraphText(a), textB = paragraphText(b).trimStart();
  if (ENDS_SENTENCE.test(textA) && STARTS_NEW.test(textB)) return false;
  const last = a.runs[a.runs.length - 1];
  if (last && !/[\s-]$/.test(last.text)) last.text += " ";
  a.runs.push(...b.runs);
  if (a.align === "left" && b.align === "justify") a.align = "justify";
  a.lastBaseline = b.lastBaseline;
  a.lastLineShort = b.lastLineShort;
  a.lastLineX1 = b.lastLineX1;
  a.boxX1 = b.boxX1;
  a.lineCount += b.lineCount;
  return true;
}

function cellText(t: TableBlock, row: number): string {
  return t.rows[row].cells.map((c) => c.blocks.map((b) => (b.type === "paragraph" ? paragraphText(b).trim() : "")).join(" ")).join("|");
}

function joinTables(a: TableBlock, b: TableBlock): boolean {
  if (a.columns.length !== b.columns.length || Math.abs(a.x0 - b.x0) > 2.5) return false;
  if (a.columns.some((w, k) => Math.abs(w - b.columns[k]) > 2.5)) return false;
  let rows = b.rows;
  let dropped = 0;
  if (a.rows.length && rows.length && cellText(a, 0) === cellText(b, 0)) {
    rows = rows.slice(1);
    dropped = 1;
    a.rows[0].header = true;
  }
  const offset = a.rows.length - dropped;
  for (const r of rows) for (const c of r.cells) c.row += offset;
  a.rows.push(...rows);
  return true;
}

/** Builds the document model from all page models. */
export function buildDocumentModel(pages: PageModel[]): DocumentModel {
  mergeFamilies(pages);
  const furniture = findFurniture(pages);
  const margins = measureMargins(pages, furniture);
  const pitch = typicalPitch(pages);
  const perPage: Block[][] = pages.map((p, k) => layoutPage(p, { page: k, margins, pitch, furniture: furniture.items[k] }).blocks);

  // Joins across pages.
  for (let k = 1; k < perPage.length; k++) {
    const prevBlocks = perPage[k - 1];
    const blocks = perPage[k];
    const a = prevBlocks[prevBlocks.length - 1], b = blocks[0];
    if (!a || !b) continue;
    if (a.type === "paragraph" && b.type === "paragraph" && joinParagraphs(a, b)) blocks.shift();
    else if (a.type === "table" && b.type === "table" && joinTables(a, b)) blocks.shift();
  }

  const all: Block[] = [];
  perPage.forEach((blocks, k) => {
    const usable = pages[k].height - margins.top - margins.bottom;
    blocks.forEach((b, i) => {
      if (i === 0) {
        b.spaceBefore = 0;
        if (k > 0) {
          const prev = perPage.slice(0, k).reverse().find((x) => x.length);
          const flow = prev?.filter((x) => !(x.type === "image" && x.floating !== "none"));
          const end = flow && flow.length ? Math.max(...flow.filter((x) => x.page === k - 1).map((x) => x.bottom), -Infinity) : -Infinity;
          if (Number.isFinite(end) && end < margins.top + 0.7 * usable) b.pageBreakBefore = true;
        }
      } else spaceBetween(blocks[i - 1], b);
      all.push(b);
    });
  });

  const lists = buildLists(all);

  // Floating images above the top margin anchor to their page.
  perPage.forEach((blocks, k) => {
    for (const b of blocks) {
      if (b.type !== "image" || b.floating === "none" || b.top >= margins.top - 6) continue;
      b.pageAnchor = true;
      if (k > 0) b.pageBreakBefore = true;
      const firstPara = blocks.find((x) => x.type === "paragraph") as ParagraphBlock | undefined;
      if (firstPara) {
        firstPara.pageBreakBefore = false;
        firstPara.spaceBefore = Math.max(0, halfRound(firstPara.top - margins.top - 3));
      }
    }
  });

  const sections: Section[] = [];
  for (const b of all) {
    const page = pages[b.page];
    const cur = sections[sections.length - 1];
    if (!cur || Math.abs(cur.width - page.width) > 1 || Math.abs(cur.height - page.height) > 1) {
      sections.push({ width: page.width, height: page.height, margins, blocks: [], firstPage: b.page, header: null, footer: null });
    }
    sections[sections.length - 1].blocks.push(b);
  }
  if (!sections.length) {
    sections.push({ width: pages[0]?.width ?? 612, height: pages[0]?.height ?? 792, margins, blocks: [], firstPage: 0, header: null, footer: null });
  }
  for (const s of sections) {
    const pick = (lines: Line[][]) => {
      if (lines[s.firstPage]?.length) return s.firstPage;
      const k = lines.findIndex((l) => l.length);
      return k;
    };
    const h = pick(furniture.header), f = pick(furniture.footer);
    if (h >= 0) s.header = furnitureParagraph(furniture.header[h], h, pages.length, margins, pages[h]);
    if (f >= 0) s.footer = furnitureParagraph(furniture.footer[f], f, pages.length, margins, pages[f]);
  }

  const chars = new Map<string, number>();
  const fonts: FontEntry[] = [];
  for (const p of pages) for (const i of p.items) {
    if (!fonts.some((f) => f.family === i.family)) fonts.push({ family: i.family, serif: i.serif, mono: i.mono });
    if (i.whitespace || i.symbol) continue;
    const key = `${i.family}\u0000${halfRound(i.size)}`;
    chars.set(key, (chars.get(key) ?? 0) + i.str.length);
  }
  let defaults = { font: "Calibri", size: 11 };
  let most = 0;
  for (const [key, n] of chars) if (n > most) { most = n; const [font, size] = key.split("\u0000"); defaults = { font, size: Number(size) }; }
  return { sections, lists, defaults, fonts };
}

function furnitureParagraph(lines: Line[], page: number, pageCount: number, margins: Margins, model: PageModel): ParagraphBlock | null {
  if (!lines.length) return null;
  const items = lines.flatMap((l) => l.items).sort((a, b) => a.baseline - b.baseline || a.x0 - b.x0);
  const runs: Run[] = [];
  let prev: TextItem | null = null;
  for (const it of items) {
    if (prev && it.x0 - prev.x1 > 0.12 * it.size && !/\s$/.test(prev.str)) runs.push(runOf(it, " "));
    for (const part of it.str.split(/(\d+)/)) {
      if (!part) continue;
      const n = /^\d+$/.test(part) ? Number(part) : NaN;
      if (n === page + 1) runs.push({ ...runOf(it, ""), field: "page" });
      else if (n === pageCount && pageCount !== page + 1) runs.push({ ...runOf(it, ""), field: "pages" });
      else runs.push(runOf(it, part));
    }
    prev = it;
  }
  const x0 = Math.min(...items.map((i) => i.x0)), x1 = Math.max(...items.map((i) => i.x1));
  const boxX0 = margins.left, boxX1 = model.width - margins.right, mid = (boxX0 + boxX1) / 2;
  const marginText = lines.some((l) => !l.horizontal);
  const align = marginText ? "right" : Math.abs((x0 + x1) / 2 - mid) <= Math.max(2.5, 0.012 * (boxX1 - boxX0)) ? "center" : boxX1 - x1 <= 3 ? "right" : "left";
  const first = items[0];
  return {
    type: "paragraph", runs, align, indentLeft: 0, firstLine: 0, hanging: 0, tabStops: [], lineSpacing: null, natural: first.size,
    heading: null, label: null, listInfo: null, x0, x1, top: Math.min(...items.map((i) => i.top)), bottom: Math.max(...items.map((i) => i.bottom)),
    firstBaseline: first.baseline, lastBaseline: first.baseline, size: first.size, order: null, spaceBefore: 0, spaceAfter: 0,
    pageBreakBefore: false, numbering: null, literalLabel: false, page, lineCount: 1, firstLineX0: x0, lastLineShort: true, lastLineX1: x1, firstWordWidth: 0, boxX1, bodyX: x0,
    tagged: false, block: null,
  };
}

function runOf(it: TextItem, text: string): Run {
  return { text, font: it.family, size: halfRound(it.size), bold: it.bold, italic: it.italic, underline: false, strike: false, color: it.color, vertical: "none", link: null };
}
