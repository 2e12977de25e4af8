// The blocks of one page: body paragraphs, ruled tables, images, figures, rules.
import type { Block, ImageBlock, Margins, ParagraphBlock, RuleBlock, TableBlock, TableCell } from "./docModel";
import { halfRound } from "./docModel";
import { buildLines, findGutter, findLabel, orderLines, type Line } from "./lines";
import type { Box, PageImage, PageModel, TextItem } from "./pageModel";
import { markUnderlines, paragraphsFromLines, type ParagraphContext } from "./paragraphs";
import { structureEntries } from "./structure";
import { findRuledTables, mergeHorizontal } from "./tables";

export interface PageLayoutInput {
  page: number;
  margins: Margins;
  pitch: (size: number) => number;
  furniture: Set<TextItem>;
}

export interface PageLayout {
  blocks: Block[];
  lines: Line[];
  tagged: boolean;
}

const centreIn = (b: Box, x: number, y: number, d = 0) => x >= b.x0 - d && x <= b.x1 + d && y >= b.top - d && y <= b.bottom + d;
const itemCentre = (i: Box): [number, number] => [(i.x0 + i.x1) / 2, (i.top + i.bottom) / 2];
const insideBox = (inner: Box, outer: Box, d = 0) => inner.x0 >= outer.x0 - d && inner.x1 <= outer.x1 + d && inner.top >= outer.top - d && inner.bottom <= outer.bottom + d;

export function percentile(values: number[], q: number): number | null {
  if (!values.length) return null;
  const s = [...values].sort((a, b) => a - b);
  return s[Math.round((s.length - 1) * q)];
}

function imageAlign(x0: number, x1: number, box: { x0: number; x1: number }): Pick<ImageBlock, "align" | "indentLeft"> {
  const width = box.x1 - box.x0;
  if (Math.abs((x0 + x1) / 2 - (box.x0 + box.x1) / 2) <= Math.max(3, 0.02 * width) && x0 - box.x0 > 6) return { align: "center", indentLeft: 0 };
  if (box.x1 - x1 <= 3 && x0 - box.x0 > 0.25 * width) return { align: "right", indentLeft: 0 };
  return { align: "left", indentLeft: halfRound(x0 - box.x0) };
}

function imageBlock(images: PageImage[], model: PageModel, page: number, box: { x0: number; x1: number }, alt: string | null, order: number | null): ImageBlock {
  const x0 = Math.min(...images.map((i) => i.x0)), x1 = Math.max(...images.map((i) => i.x1));
  return {
    type: "image",
    images: images.map((i) => ({ data: i.data!, type: i.type!, width: i.x1 - i.x0, height: i.bottom - i.top, x0: i.x0, top: i.top, alt, opIndex: i.opIndex })),
    ...imageAlign(x0, x1, box), x0, x1, top: Math.min(...images.map((i) => i.top)), bottom: Math.max(...images.map((i) => i.bottom)),
    pageWidth: model.width, pageHeight: model.height, order, floating: "none", pageAnchor: false, pageBreakBefore: false, page, spaceBefore: 0,
  };
}

function attachLabels(lines: Line[], ctx: ParagraphContext): void {
  for (const line of lines) line.label = findLabel(line, ctx.tagged, ctx.entries);
}

/** Lays out the body lines of a box, reading a two-column page column by column. */
function boxParagraphs(lines: Line[], box: { x0: number; x1: number }, ctx: ParagraphContext): ParagraphBlock[] {
  const gutter = findGutter(lines, box);
  if (!gutter) return paragraphsFromLines(lines, box, ctx);
  const left = lines.filter((l) => l.x1 <= gutter.x0 + 0.5);
  const right = lines.filter((l) => l.x0 >= gutter.x1 - 0.5);
  const whole = lines.filter((l) => !left.includes(l) && !right.includes(l));
  const columnsTop = Math.min(...[...left, ...right].map((l) => l.top));
  const byTop = (a: Line, b: Line) => a.top - b.top || a.x0 - b.x0;
  const above = whole.filter((l) => l.top < columnsTop).sort(byTop);
  const below = whole.filter((l) => l.top >= columnsTop).sort(byTop);
  left.sort(byTop);
  right.sort(byTop);
  // The two columns are read as one flow, so a paragraph that leaves the foot
  // of the left column and goes on at the top of the right one stays whole.
  const leftBox = { x0: box.x0, x1: gutter.x0 };
  const rightBox = { x0: gutter.x1, x1: box.x1 };
  const columns = left.length ? [...left, ...right] : right;
  const columnTops = new Map<Line, { x0: number; x1: number }>(left.length && right.length ? [[right[0]!, rightBox]] : []);
  const all = [
    ...paragraphsFromLines(above, box, ctx),
    ...paragraphsFromLines(columns, left.length ? leftBox : rightBox, ctx, columnTops),
    ...paragraphsFromLines(below, box, ctx),
  ];
  // The columns are read one after the other, whatever the stream did.
  all.forEach((p, k) => { p.order = k; });
  return all;
}

export function layoutPage(model: PageModel, input: PageLayoutInput): PageLayout {
  const { page, margins } = input;
  const entries = structureEntries(model.structTree);
  const withId = model.items.filter((i) => i.mcid && entries.has(i.mcid)).length;
  const tagged = model.items.length > 0 && withId > model.items.length / 2;
  const figures = model.figures;
  const inFigure = (b: Box) => figures.some((f) => insideBox(b, f, 2) || centreIn(f, ...itemCentre(b)));
  let body = model.items.filter((i) => !input.furniture.has(i) && !figures.some((f) => centreIn(f, ...itemCentre(i)))
    && !(tagged && i.artifact && i.mcid));
  const box = { x0: margins.left, x1: model.width - margins.right };
  const grids = findRuledTables(model.rules.horizontal, model.rules.vertical, model.width, model.height).filter((g) => !inFigure(g));
  const onGridRow = (y: number, x0: number, x1: number) => grids.some((g) => x0 >= g.x0 - 2 && x1 <= g.x1 + 2 && g.rows.some((r) => Math.abs(r - y) <= 2));
  const freeRules = mergeHorizontal(model.rules.horizontal).filter((r) => !onGridRow(r.y, r.x0, r.x1));
  const underlineRules = markUnderlines(body, freeRules);
  const hasInvisible = model.items.some((i) => i.invisible && !i.whitespace);
  let images = model.images.filter((im) => im.data && !((im.x1 - im.x0) * (im.bottom - im.top) > model.width * model.height / 2 && hasInvisible) && !inFigure(im));

  const marksX = new Set(model.marks.map((m) => Math.round(m.x0 / 2)));
  const marks = marksX.size <= 6 ? model.marks : [];
  const ctx: ParagraphContext = { page, tagged, entries, links: model.links, marks, pitch: input.pitch, inTable: false };

  const tables: TableBlock[] = [];
  for (const grid of grids) {
    const cellItems = new Map<number, TextItem[]>();
    const taken: TextItem[] = [];
    for (const item of body) {
      const [cx, cy] = itemCentre(item);
      if (!centreIn(grid, cx, cy, 0.5)) continue;
      let k = grid.cells.findIndex((c) => centreIn(c, cx, cy, 0.5));
      if (k < 0) k = 0;
      if (!cellItems.has(k)) cellItems.set(k, []);
      cellItems.get(k)!.push(item);
      taken.push(item);
    }
    if (!taken.some((i) => !i.whitespace) && grid.cells.length <= 1) continue;
    body = body.filter((i) => !taken.includes(i));
    const cellImages = new Map<number, PageImage[]>();
    images = images.filter((im) => {
      const k = grid.cells.findIndex((c) => centreIn(c, ...itemCentre(im)));
      if (k < 0) return true;
      if (!cellImages.has(k)) cellImages.set(k, []);
      cellImages.get(k)!.push(im);
      return false;
    });
    const insets: number[] = [];
    grid.cells.forEach((c, k) => {
      const its = (cellItems.get(k) ?? []).filter((i) => !i.whitespace);
      if (!its.length) return;
      const d = Math.min(...its.map((i) => i.x0)) - c.x0;
      if (d >= 0.5 && d <= 15) insets.push(d);
    });
    const padding = insets.length ? Math.max(1, percentile(insets, 0.25)!) : 5.4;
    const cells: TableCell[] = grid.cells.map((c, k) => {
      const cellBox = { x0: c.x0 + padding, x1: c.x1 - padding };
      const lines = orderLines(buildLines(cellItems.get(k) ?? [], entries), entries, tagged);
      const cctx = { ...ctx, inTable: true };
      attachLabels(lines, cctx);
      const blocks: Block[] = paragraphsFromLines(lines, cellBox, cctx);
      for (const im of cellImages.get(k) ?? []) blocks.push(imageBlock([im], model, page, cellBox, null, null));
      blocks.sort((a, b) => a.top - b.top);
      let verticalAlign: TableCell["verticalAlign"] = "top";
      if (blocks.length) {
        const ft = blocks[0].top - c.top, ut = c.bottom - blocks[blocks.length - 1].bottom;
        if (c.bottom - c.top > 24 && Math.abs(ft - ut) < 3 && ft > 6) verticalAlign = "center";
        else if (ft > 6 && ut < 4) verticalAlign = "bottom";
        else if (blocks[0].type === "paragraph") blocks[0].spaceBefore = Math.max(0, halfRound(ft - 1.5));
      }
      spaceInside(blocks);
      const fill = model.fills.find((f) => {
        const ov = Math.max(0, Math.min(f.x1, c.x1) - Math.max(f.x0, c.x0)) * Math.max(0, Math.min(f.bottom, c.bottom) - Math.max(f.top, c.top));
        return ov > 0.7 * (c.x1 - c.x0) * (c.bottom - c.top);
      });
      return { row: c.row, column: c.column, rowSpan: c.rowSpan, colSpan: c.colSpan, borders: c.borders, shading: fill?.color ?? null,
        blocks, verticalAlign, padding };
    });
    const rows = grid.rows.slice(0, -1).map((y, r) => ({
      height: grid.rows[r + 1] - y, header: false, cells: cells.filter((c) => c.row === r),
    }));
    const columns = grid.columns.slice(1).map((x, k) => x - grid.columns[k]);
    tables.push({ type: "table", x0: grid.x0, x1: grid.x1, top: grid.top, bottom: grid.bottom, columns, rows, tagged: false, order: null, page, spaceBefore: 0, pageBreakBefore: false });
  }

  if (tagged) {
    const built = taggedTables(body, entries, ctx, page);
    tables.push(...built.tables);
    body = body.filter((i) => !built.taken.has(i));
  }

  const lines = orderLines(buildLines(body, entries), entries, tagged);
  attachLabels(lines, ctx);
  const paragraphs = boxParagraphs(lines, box, ctx);

  const others: Block[] = [...tables];
  // Side-by-side images make one block.
  const groups: PageImage[][] = [];
  for (const im of [...images].sort((a, b) => a.top - b.top || a.x0 - b.x0)) {
    const g = groups.find((grp) => grp.some((o) => {
      const v = Math.min(o.bottom, im.bottom) - Math.max(o.top, im.top);
      const h = Math.min(o.x1, im.x1) - Math.max(o.x0, im.x0);
      return v > 0.5 * Math.min(o.bottom - o.top, im.bottom - im.top) && h < 1;
    }));
    if (g) g.push(im); else groups.push([im]);
  }
  for (const g of groups) {
    g.sort((a, b) => a.x0 - b.x0);
    const e = tagged && g[0].mcid ? entries.get(g[0].mcid) : undefined;
    others.push(imageBlock(g, model, page, box, e?.alt ?? null, e ? e.order : null));
  }
  for (const f of figures) {
    const inside = model.items.filter((i) => centreIn(f, ...itemCentre(i)));
    const order = inside.length ? Math.min(...inside.map((i) => (tagged && i.mcid ? entries.get(i.mcid)?.order ?? i.order : i.order))) : null;
    const im: PageImage = { ...f, objectId: null, inline: null, mcid: null, artifact: false, opIndex: -1, data: f.data, type: "png" };
    others.push(imageBlock([im], model, page, box, "Chart or diagram from the PDF", order));
  }
  const bodyWidth = box.x1 - box.x0;
  for (const r of freeRules) {
    if (underlineRules.has(r) || r.x1 - r.x0 <= 0.3 * bodyWidth) continue;
    const rb: Box = { x0: r.x0, x1: r.x1, top: r.y - r.thickness / 2, bottom: r.y + r.thickness / 2 };
    if (tables.some((t) => insideBox(rb, t, 2)) || figures.some((f) => insideBox(rb, f, 2))) continue;
    const rule: RuleBlock = { type: "rule", ...rb, thickness: r.thickness, color: r.color, page, order: null, spaceBefore: 0, pageBreakBefore: false };
    others.push(rule);
  }

  const ordered: Block[] = [...paragraphs].sort((a, b) => (a.order ?? 0) - (b.order ?? 0));
  const orderedOthers = others.filter((b) => b.order !== null);
  for (const b of orderedOthers) {
    const at = ordered.findIndex((o) => o.order !== null && o.order! > b.order!);
    if (at < 0) ordered.push(b); else ordered.splice(at, 0, b);
  }
  for (const b of others.filter((o) => !orderedOthers.includes(o))) {
    const overlaps = (o: Block) => Math.min(o.x1, b.x1) > Math.max(o.x0, b.x0);
    let at = ordered.findIndex((o) => o.top >= b.top - 2 && overlaps(o));
    if (at < 0) at = ordered.findIndex((o) => o.top >= b.top - 2);
    if (at < 0) ordered.push(b); else ordered.splice(at, 0, b);
  }
  wrapImages(ordered, lines, model, margins);
  return { blocks: ordered, lines, tagged };
}

function clusterStarts(values: number[], within: number): number[] {
  const out: number[] = [];
  for (const v of [...values].sort((a, b) => a - b)) if (!out.length || v - out[out.length - 1] > within) out.push(v);
  return out;
}

/** Tables from the structure tree's rows and cells (no borders). */
function taggedTables(body: TextItem[], entries: ReturnType<typeof structureEntries>, ctx: ParagraphContext, page: number): { tables: TableBlock[]; taken: Set<TextItem> } {
  const byTable = new Map<string, Map<number, Map<number, TextItem[]>>>();
  const taken = new Set<TextItem>();
  for (const it of body) {
    const e = it.mcid ? entries.get(it.mcid) : undefined;
    if (!e?.tableId || e.row < 0 || e.cell < 0) continue;
    if (!byTable.has(e.tableId)) byTable.set(e.tableId, new Map());
    const rows = byTable.get(e.tableId)!;
    if (!rows.has(e.row)) rows.set(e.row, new Map());
    const cells = rows.get(e.row)!;
    if (!cells.has(e.cell)) cells.set(e.cell, []);
    cells.get(e.cell)!.push(it);
    taken.add(it);
  }
  const tables: TableBlock[] = [];
  for (const rowsMap of byTable.values()) {
    const rows = [...rowsMap.entries()].sort((a, b) => a[0] - b[0]).map(([, cells]) => [...cells.entries()].sort((a, b) => a[0] - b[0]).map(([, items]) => ({
      items, x0: Math.min(...items.map((i) => i.x0)), x1: Math.max(...items.map((i) => i.x1)), top: Math.min(...items.map((i) => i.top)), bottom: Math.max(...items.map((i) => i.bottom)),
    })));
    const all = rows.flat();
    if (!all.length) continue;
    const starts = clusterStarts(all.map((c) => c.x0), 4);
    const columnLines = [...starts.map((x) => x - 4), Math.max(...all.map((c) => c.x1)) + 4];
    const rowLines = [...rows.map((r) => Math.min(...r.map((c) => c.top)) - 2), Math.max(...rows[rows.length - 1].map((c) => c.bottom)) + 2];
    const ncols = columnLines.length - 1;
    const columnOf = (x: number) => { let k = 0; starts.forEach((s, i) => { if (Math.abs(s - x) < Math.abs(starts[k] - x)) k = i; }); return k; };
    const insets = all.map((c) => c.x0 - columnLines[columnOf(c.x0)]).filter((d) => d >= 0.5 && d <= 15);
    const padding = insets.length ? Math.max(1, percentile(insets, 0.25)!) : 5.4;
    const tableRows = rows.map((r, ri) => {
      const placed: Array<{ column: number; colSpan: number; items: TextItem[] }> = [];
      r.forEach((c, ci) => {
        const column = columnOf(c.x0);
        const last = placed[placed.length - 1];
        if (last && column < last.column + last.colSpan) { last.items.push(...c.items); return; }
        const nextStart = r.slice(ci + 1).map((n) => columnOf(n.x0)).find((k) => k > column) ?? ncols;
        placed.push({ column, colSpan: Math.max(1, nextStart - column), items: [...c.items] });
      });
      const cells = placed.map((p) => {
        const box = { x0: columnLines[p.column] + padding, x1: columnLines[p.column + p.colSpan] - padding };
        const cctx = { ...ctx, inTable: true };
        const lines = orderLines(buildLines(p.items, entries), entries, true);
        attachLabels(lines, cctx);
        const blocks: Block[] = paragraphsFromLines(lines, box, cctx);
        spaceInside(blocks);
        const header = p.items.some((i) => i.mcid && entries.get(i.mcid)?.header);
        return { row: ri, column: p.column, rowSpan: 1, colSpan: p.colSpan, borders: { top: null, bottom: null, left: null, right: null },
          shading: null, blocks, verticalAlign: "top" as const, padding, header };
      });
      return { height: rowLines[ri + 1] - rowLines[ri], header: ri === 0 && cells.some((c) => c.header), cells: cells.map(({ header: _h, ...c }) => c) };
    });
    const items = all.flatMap((c) => c.items);
    const order = Math.min(...items.map((i) => entries.get(i.mcid!)?.order ?? Infinity));
    tables.push({
      type: "table", x0: columnLines[0], x1: columnLines[columnLines.length - 1], top: rowLines[0], bottom: rowLines[rowLines.length - 1],
      columns: columnLines.slice(1).map((x, k) => x - columnLines[k]), rows: tableRows, tagged: true, order: Number.isFinite(order) ? order : null, page,
      spaceBefore: 0, pageBreakBefore: false,
    });
  }
  return { tables, taken };
}

/** Space before blocks inside a table cell, measured like the body's. */
function spaceInside(blocks: Block[]): void {
  for (let i = 1; i < blocks.length; i++) spaceBetween(blocks[i - 1], blocks[i]);
}

export function spaceBetween(prev: Block, block: Block): void {
  let space: number;
  if (block.type === "paragraph" && prev.type === "paragraph") {
    const lineHeight = block.lineSpacing ? block.lineSpacing.exact : block.natural;
    space = halfRound(block.firstBaseline - prev.lastBaseline - lineHeight);
  } else {
    space = halfRound(block.top - prev.bottom - 2);
  }
  block.spaceBefore = space < 1 ? 0 : space;
  if (prev.type === "paragraph" && block.type === "table") prev.spaceAfter = Math.max(0, halfRound(block.top - prev.bottom));
}

function wrapImages(blocks: Block[], lines: Line[], model: PageModel, margins: Margins): void {
  const hasText = lines.length > 0;
  for (const b of blocks) {
    if (b.type !== "image") continue;
    const area = (b.x1 - b.x0) * (b.bottom - b.top);
    if (area > model.width * model.height / 2) { b.floating = hasText ? "behind" : "none"; continue; }
    const overlapping = lines.flatMap((l) => l.items).filter((i) => Math.min(i.x1, b.x1) > Math.max(i.x0, b.x0) && Math.min(i.bottom, b.bottom) > Math.max(i.top, b.top));
    if (overlapping.length) {
      const first = Math.min(...b.images.map((i) => i.opIndex));
      b.floating = overlapping.every((i) => (i.opIndex ?? Infinity) > first) ? "behind" : "front";
      continue;
    }
    const beside = lines.filter((l) => {
      const v = Math.min(l.bottom, b.bottom) - Math.max(l.top, b.top);
      return v > 0.5 * (l.bottom - l.top) && (l.x1 <= b.x0 || l.x0 >= b.x1);
    });
    if (beside.length >= 2) { b.floating = "square"; continue; }
    if (b.top < margins.top - 6 || b.x0 < margins.left - 12 || b.x1 > model.width - margins.right + 12) b.floating = "topAndBottom";
  }
}
