// Paragraphs from lines inside one box (or its columns): breaks, runs, alignment, indents.
import type { Align, ParagraphBlock, Run } from "./docModel";
import { halfRound } from "./docModel";
import type { Line } from "./lines";
import type { HorizontalRule, Link, Mark, TextItem } from "./pageModel";
import type { StructEntry } from "./structure";

export interface ParagraphContext {
  page: number;
  tagged: boolean;
  entries: Map<string, StructEntry>;
  links: Link[];
  marks: Mark[];
  pitch: (size: number) => number;
  inTable: boolean;
}

const CJK = /[\u3000-\u9fff\uac00-\ud7af\uf900-\ufaff]/;

// Relative advance widths (per 1000 em) of a common sans face: items give
// only their whole width, and a word's share of it is closer by glyph shape
// than by letter count ("which" is wider than five average letters).
const LOWER = [556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556, 556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500];
const UPPER = [667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778, 667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611];

function glyphWidth(ch: string): number {
  const c = ch.charCodeAt(0);
  if (c >= 97 && c <= 122) return LOWER[c - 97];
  if (c >= 65 && c <= 90) return UPPER[c - 65];
  if (ch === " " || ch === "," || ch === "." || ch === ":" || ch === ";" || ch === "!" || ch === "'") return 278;
  if (ch === "-" || ch === "(" || ch === ")") return 333;
  return 556;
}

export function textShare(text: string, part: string): number {
  let all = 0, some = 0;
  for (const ch of text) all += glyphWidth(ch);
  for (const ch of part) some += glyphWidth(ch);
  return all > 0 ? some / all : 0;
}

function firstWordWidth(line: Line): number {
  const it = line.items.find((i) => !i.whitespace) ?? line.items[0];
  const word = it.str.trimStart().split(/\s/)[0] ?? "";
  return (it.x1 - it.x0) * textShare(it.str, word);
}

function allBold(line: Line): boolean {
  return line.items.filter((i) => !i.whitespace).every((i) => i.bold);
}

function isShort(line: Line, next: Line | null, boxX1: number): boolean {
  const follow = next ? firstWordWidth(next) : 0;
  return line.x1 + 0.3 * line.size + follow < boxX1 - 0.4 * line.size;
}

/** Marks items underlined or struck through by thin rules (rules used are returned). */
export function markUnderlines(items: TextItem[], rules: HorizontalRule[]): Set<HorizontalRule> {
  const used = new Set<HorizontalRule>();
  for (const item of items) {
    if (!item.horizontal || item.whitespace) continue;
    for (const r of rules) {
      if (r.thickness > Math.max(1.5, 0.15 * item.size)) continue;
      const cover = Math.min(r.x1, item.x1) - Math.max(r.x0, item.x0);
      if (cover < 0.5 * (item.x1 - item.x0)) continue;
      const below = r.y - item.baseline;
      if (below >= -0.5 && below <= 0.35 * item.size) { item.underline = true; used.add(r); }
      else if (-below >= 0.15 * item.size && -below <= 0.5 * item.size) { item.strike = true; used.add(r); }
    }
  }
  return used;
}

function median(values: number[]): number | null {
  if (!values.length) return null;
  const s = [...values].sort((a, b) => a - b);
  return s[Math.floor((s.length - 1) / 2)];
}

function makeRuns(lines: Line[], ctx: ParagraphContext, boxOf: (line: Line) => ColumnBox, tabStops: number[]): Run[] {
  const runs: Run[] = [];
  const push = (run: Run) => {
    const last = runs[runs.length - 1];
    if (last && !last.tab && !last.break && !run.tab && !run.break && last.font === run.font && last.size === run.size && last.bold === run.bold
      && last.italic === run.italic && last.underline === run.underline && last.strike === run.strike && last.color === run.color
      && last.shading === run.shading && last.vertical === run.vertical && last.link === run.link) last.text += run.text;
    else runs.push(run);
  };
  const style = (it: TextItem, line: Line): Run => {
    const cx = (it.x0 + it.x1) / 2, cy = (it.top + it.bottom) / 2;
    const link = ctx.links.find((l) => cx >= l.x0 - 1 && cx <= l.x1 + 1 && cy >= l.top - 1 && cy <= l.bottom + 1)?.url ?? null;
    let vertical: Run["vertical"] = "none";
    if (it.size < line.size - 0.01) {
      if (line.baseline - it.baseline > 0.2 * line.size) vertical = "super";
      else if (it.baseline - line.baseline > 0.1 * line.size) vertical = "sub";
    }
    return { text: "", font: it.family, size: halfRound(vertical === "none" ? it.size : line.size), bold: it.bold, italic: it.italic,
      underline: !!it.underline, strike: !!it.strike, color: it.color, ...(it.background ? { shading: it.background } : {}), vertical, link };
  };
  lines.forEach((line, li) => {
    let prev: TextItem | null = null;
    const label = line.label;
    for (const it of line.items) {
      if (label && label.items.includes(it)) continue;
      let str = it.str;
      if (label?.partial && label.partial.item === it) str = str.slice(label.partial.cut);
      if (!str || (it.whitespace && !prev)) continue;
      if (prev) {
        const gap = it.x0 - prev.x1;
        if (gap > 2.5 * Math.max(it.size, prev.size)) {
          push({ ...style(it, line), text: "", tab: true });
          tabStops.push(halfRound(it.x0 - boxOf(line).x0));
          str = str.replace(/^\s+/, "");
        } else if (gap > 0.12 * it.size && !/\s$/.test(prev.str) && !/^\s/.test(str)) {
          push({ ...style(it, line), text: " " });
        }
      }
      push({ ...style(it, line), text: str });
      prev = it;
    }
    const last = runs[runs.length - 1];
    if (!last) return;
    if (!last.tab && !last.break) last.text = last.text.replace(/\s+$/, "");
    if (li === lines.length - 1) return;
    const next = lines[li + 1];
    if (ctx.tagged && line.block && next.block === line.block && isShort(line, next, boxOf(line).x1)) {
      push({ ...last, text: "", break: true, tab: false });
      return;
    }
    if (last.text.endsWith("\u00ad")) { last.text = last.text.slice(0, -1); return; }
    const nextText = next.items.map((i) => i.str).join("").trimStart();
    if (last.text.endsWith("-")) return;
    if (CJK.test(last.text.slice(-1)) && CJK.test(nextText.charAt(0))) return;
    last.text += " ";
  });
  return runs.filter((r) => r.tab || r.break || r.text.length > 0);
}

function alignParagraph(lines: Line[], box: { x0: number; x1: number }, hasLabel: boolean): Align {
  const width = box.x1 - box.x0;
  const mid = (box.x0 + box.x1) / 2;
  if (lines.length === 1) {
    const l = lines[0];
    if (hasLabel) return "left";
    if (Math.abs((l.x0 + l.x1) / 2 - mid) <= Math.max(2.5, 0.012 * width) && l.x0 - box.x0 > 0.06 * width) return "center";
    if (box.x1 - l.x1 <= Math.max(3, 0.01 * width) && l.x0 - box.x0 > 0.25 * width) return "right";
    return "left";
  }
  const body = lines.slice(0, -1);
  const ends = body.map((l) => l.x1);
  const beyond = lines.some((l) => l.x1 > box.x1 + 3);
  if (!beyond) {
    if (body.length === 1) {
      if (box.x1 - ends[0] <= 2.5 && ends[0] - lines[lines.length - 1].x1 >= 1) return "justify";
    } else if (Math.max(...ends) - Math.min(...ends) <= 1.6 && ends.every((e) => box.x1 - e <= 4)) return "justify";
  }
  if (lines.every((l) => Math.abs((l.x0 + l.x1) / 2 - mid) <= 3) && lines.some((l) => l.x0 - box.x0 > 0.04 * width)) return "center";
  if (lines.every((l) => Math.abs(box.x1 - l.x1) <= 2.5) && lines.some((l) => l.x0 - box.x0 > 6)) return "right";
  return "left";
}

export interface ColumnBox {
  x0: number;
  x1: number;
}

/**
 * Splits lines (in reading order) into paragraph blocks. The lines lie in
 * `box`; with `columnTops`, each line named there starts the next column box
 * (its value), and the lines after it lie in that box too, so a paragraph
 * that runs from the foot of one column to the top of the next stays one.
 * Indents are measured from each line's own box.
 */
export function paragraphsFromLines(lines: Line[], box: ColumnBox, ctx: ParagraphContext, columnTops?: ReadonlyMap<Line, ColumnBox>): ParagraphBlock[] {
  const boxes = new Map<Line, ColumnBox>();
  let inBox = box;
  for (const line of lines) boxes.set(line, (inBox = columnTops?.get(line) ?? inBox));
  const boxOf = (line: Line) => boxes.get(line) ?? box;
  const indentOf = (x: number, line: Line) => x - boxOf(line).x0;
  const groups: Line[][] = [];
  let cur: Line[] = [];
  let firstGap: number | null = null;
  for (const line of lines) {
    const prev = cur[cur.length - 1];
    let split = !prev;
    if (prev) {
      if (line.label) split = true;
      else if (ctx.tagged && line.block !== prev.block) split = true;
      else if (!ctx.tagged || !line.block) {
        const gap = line.baseline - prev.baseline;
        const pitch = firstGap ?? ctx.pitch(line.size);
        const continuesColumn = columnTops?.has(line) && Math.abs(line.size - prev.size) <= 1 && !isShort(prev, line, boxOf(prev).x1);
        if (gap <= 0 && !continuesColumn) split = true;
        else if (gap > 1.3 * pitch + 1 && !continuesColumn) split = true;
        else if (Math.abs(line.size - prev.size) > 1) split = true;
        else if (allBold(line) !== allBold(prev)) split = true;
        else if (isShort(prev, line, boxOf(prev).x1)) split = true;
        else {
          const first = cur[0];
          const indentRef = first.label ? indentOf(first.label.bodyX, first) : cur.length >= 2 ? indentOf(cur[1].x0, cur[1]) : null;
          if (indentRef !== null) {
            if (Math.abs(indentOf(line.x0, line) - indentRef) > Math.max(2, 0.6 * line.size)) split = true;
          } else if (indentOf(line.x0, line) - indentOf(first.x0, first) > 0.8 * line.size) split = true;
        }
        if (!split && cur.length === 1 && gap > 0 && gap < 2.5 * line.size) firstGap = gap;
      }
    }
    if (split) {
      if (cur.length) groups.push(cur);
      cur = [line];
      firstGap = null;
    } else cur.push(line);
  }
  if (cur.length) groups.push(cur);

  // A number that only starts a wrapped line is no label.
  for (let g = 0; g < groups.length - 1; g++) {
    const one = groups[g];
    const next = groups[g + 1];
    if (ctx.tagged || one.length !== 1 || !one[0].label || next[0].label) continue;
    const l = one[0];
    if (/^\d+$/.test(l.label!.text.replace(/[.)\]:]$/, "")) && Math.abs(next[0].x0 - l.label!.x0) <= 2
      && next[0].baseline - l.baseline < 1.3 * ctx.pitch(l.size) + 1 && !isShort(l, next[0], boxOf(l).x1)) {
      l.label = null;
      groups.splice(g, 2, [...one, ...next]);
    }
  }

  const blocks: ParagraphBlock[] = [];
  for (const group of groups) {
    const first = group[0];
    let label = first.label;
    if (!label && (!ctx.tagged || (first.items[0].mcid && ctx.entries.get(first.items[0].mcid)?.liId))) {
      const mark = ctx.marks.find((m) => m.x1 <= first.x0 && first.x0 - m.x1 < 3 * first.size
        && (m.top + m.bottom) / 2 >= first.top && (m.top + m.bottom) / 2 <= first.bottom);
      if (mark) label = { text: mark.kind === "circle" ? "◦" : mark.kind === "square" ? "▪" : "•", items: [], partial: null, x0: mark.x0, bodyX: first.x0, font: null, drawn: true };
    }
    const tabStops: number[] = [];
    const runs = makeRuns(group, ctx, boxOf, tabStops);
    if (!runs.some((r) => r.text.trim())) continue;
    // Indents are read in the box the paragraph starts in, its end in the box
    // it ends in, its alignment in the box that holds most of its lines.
    const startBox = boxOf(first);
    const endBox = boxOf(group[group.length - 1]);
    const inStart = group.filter((l) => boxOf(l) === startBox);
    const inEnd = group.filter((l) => boxOf(l) === endBox);
    const align = inEnd.length > inStart.length ? alignParagraph(inEnd, endBox, false) : alignParagraph(inStart, startBox, !!label);
    let indentLeft = 0, firstLine = 0, hanging = 0;
    if (label) {
      indentLeft = label.bodyX - startBox.x0;
      hanging = label.bodyX - label.x0;
    } else if (align === "left" || align === "justify") {
      const ref = group.length > 1 ? indentOf(group[1].x0, group[1]) : indentOf(first.x0, first);
      indentLeft = ref;
      const d = indentOf(first.x0, first) - ref;
      if (d > 1.5) firstLine = d; else if (d < -1.5) hanging = -d;
    }
    if (indentLeft < 1.5) indentLeft = indentLeft < 0 ? indentLeft : 0;
    if (firstLine < 1.5) firstLine = 0;
    if (hanging < 1.5) hanging = 0;
    const gaps = group.slice(1).map((l, i) => l.baseline - group[i].baseline).filter((g) => g > 0 && g < 2.5 * first.size);
    const m = median(gaps);
    const item = first.dominant;
    const entry = item.mcid ? ctx.entries.get(item.mcid) : undefined;
    const heading = ctx.tagged && entry?.heading && group.length <= 3 ? entry.heading : null;
    const listInfo = ctx.tagged && !ctx.inTable && entry?.listId ? { id: entry.listId, level: entry.listLevel, liId: entry.liId } : null;
    const last = group[group.length - 1];
    blocks.push({
      type: "paragraph", runs, align, indentLeft: halfRound(indentLeft), firstLine: halfRound(firstLine), hanging: halfRound(hanging),
      tabStops: [...new Set(tabStops)].sort((a, b) => a - b), lineSpacing: m !== null ? { exact: halfRound(m) } : null,
      natural: first.size * (item.ascent - item.descent), heading,
      label: label ? { text: label.text, x0: label.x0, bodyX: label.bodyX, font: label.font, drawn: label.drawn } : null,
      listInfo, x0: Math.min(...group.map((l) => l.x0)), x1: Math.max(...group.map((l) => l.x1)),
      top: Math.min(...group.map((l) => l.top)), bottom: Math.max(...group.map((l) => l.bottom)),
      firstBaseline: first.baseline, lastBaseline: last.baseline, size: first.size,
      order: group.reduce<number | null>((k, l) => (l.key !== null && (k === null || l.key < k) ? l.key : k), null),
      spaceBefore: 0, spaceAfter: 0, pageBreakBefore: false, numbering: null, literalLabel: false, page: ctx.page,
      lineCount: group.length, firstLineX0: first.x0, lastLineShort: isShort(last, null, endBox.x1),
      lastLineX1: last.x1, firstWordWidth: firstWordWidth(first), boxX1: endBox.x1,
      bodyX: label ? label.bodyX : first.x0, tagged: ctx.tagged, block: first.block,
    });
  }
  return blocks;
}

