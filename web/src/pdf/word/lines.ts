// Lines, reading order, columns and list labels of one page's body text.
import type { TextItem } from "./pageModel";
import type { StructEntry } from "./structure";

export interface LineLabel {
  text: string;
  items: TextItem[];
  /** The item that holds the label and then body text, with the label's length. */
  partial: { item: TextItem; cut: number } | null;
  x0: number;
  bodyX: number;
  font: string | null;
  drawn: boolean;
}

export interface Line {
  items: TextItem[];
  x0: number;
  x1: number;
  top: number;
  bottom: number;
  baseline: number;
  size: number;
  horizontal: boolean;
  block: string | null;
  key: number | null;
  label: LineLabel | null;
  dominant: TextItem;
}

export const BULLET = /^[•◦▪▫■□●○◆◇►▸‣⁃➢➤✓✔❖➔◊·∙\-–—*]$/;
export const ENUMERATOR = /^\(?(?:\d{1,3}|[A-Za-z]|[ivxlcdm]{1,6}|[IVXLCDM]{1,6})[.)\]:]$/;
export const MULTI_LEVEL = /^\d{1,3}(?:\.\d{1,3})+\.?$/;

export function isLabelWord(word: string): boolean {
  return BULLET.test(word) || ENUMERATOR.test(word) || MULTI_LEVEL.test(word);
}

function blockOf(item: TextItem, entries: Map<string, StructEntry>): string | null {
  return item.mcid ? entries.get(item.mcid)?.blockId ?? null : null;
}

function finishLine(items: TextItem[], block: string | null): Line {
  const sorted = [...items].sort((a, b) => a.x0 - b.x0);
  let dominant = sorted[0];
  for (const it of sorted) if (it.size * (it.x1 - it.x0 + 1) > dominant.size * (dominant.x1 - dominant.x0 + 1)) dominant = it;
  return {
    items: sorted, x0: Math.min(...sorted.map((i) => i.x0)), x1: Math.max(...sorted.map((i) => i.x1)),
    top: Math.min(...sorted.map((i) => i.top)), bottom: Math.max(...sorted.map((i) => i.bottom)),
    baseline: dominant.baseline, size: dominant.size, horizontal: dominant.horizontal, block, key: null, label: null, dominant,
  };
}

/** Groups items (in stream order) into lines. */
export function buildLines(items: TextItem[], entries: Map<string, StructEntry>): Line[] {
  const lines: Line[] = [];
  let cur: TextItem[] = [];
  let curBlock: string | null = null;
  let line: Line | null = null;
  const flush = () => {
    if (cur.length && cur.some((i) => !i.whitespace)) lines.push(finishLine(cur, curBlock));
    cur = [];
    line = null;
  };
  for (const item of items) {
    if (!item.horizontal) {
      flush();
      if (!item.whitespace) lines.push(finishLine([item], blockOf(item, entries)));
      continue;
    }
    const block = blockOf(item, entries);
    if (line) {
      const l: Line = line;
      const sameBaseline = Math.abs(item.baseline - l.baseline) <= 0.3 * Math.max(item.size, l.size);
      const script = item.size < 0.85 * l.size && item.bottom > l.baseline - 0.9 * l.size && item.top < l.baseline + 0.3 * l.size;
      const rightOf = item.x0 >= l.x1 - Math.max(1, 0.3 * item.size);
      const sameBlock = !block || !curBlock || block === curBlock;
      if ((sameBaseline || script) && rightOf && sameBlock) {
        cur.push(item);
        line = finishLine(cur, curBlock ?? block);
        curBlock = curBlock ?? block;
        continue;
      }
      if (item.whitespace) continue;
      flush();
    }
    if (item.whitespace) continue;
    cur = [item];
    curBlock = block;
    line = finishLine(cur, block);
  }
  flush();
  // Pieces of one line that the stream split apart.
  for (let i = 0; i < lines.length; i++) {
    for (let j = i + 1; j < lines.length; j++) {
      const a = lines[i], b = lines[j];
      if (a.block !== b.block || !a.horizontal || !b.horizontal) continue;
      if (Math.abs(a.baseline - b.baseline) > 0.2 * a.size) continue;
      const gap = b.x0 - a.x1;
      if (gap < -1 || gap > 1.2 * a.size) continue;
      lines[i] = finishLine([...a.items, ...b.items], a.block);
      lines.splice(j, 1);
      j = i;
    }
  }
  return lines;
}

/** Joins a run of items with spaces where the gap shows one. */
export function joinItems(items: TextItem[]): string {
  let text = "";
  let prev: TextItem | null = null;
  for (const it of items) {
    if (prev && !/\s$/.test(text) && !/^\s/.test(it.str) && it.x0 - prev.x1 > 0.12 * Math.max(it.size, prev.size)) text += " ";
    text += it.str;
    prev = it;
  }
  return text;
}

/** Keys lines by reading order; sorts them. */
export function orderLines(lines: Line[], entries: Map<string, StructEntry>, tagged: boolean): Line[] {
  for (const line of lines) {
    let key: number | null = null;
    for (const it of line.items) {
      const k = tagged ? (it.mcid ? entries.get(it.mcid)?.order ?? null : null) : it.order;
      if (k !== null && (key === null || k < key)) key = k;
    }
    line.key = key;
  }
  if (!tagged) {
    let jumps = 0;
    for (let i = 1; i < lines.length; i++) if (lines[i].top < lines[i - 1].top - 2 * lines[i].size) jumps++;
    if (jumps > Math.max(3, 0.15 * lines.length)) return [...lines].sort((a, b) => a.top - b.top || a.x0 - b.x0);
  }
  const keyed = lines.filter((l) => l.key !== null).sort((a, b) => a.key! - b.key!);
  const rest = lines.filter((l) => l.key === null).sort((a, b) => a.top - b.top || a.x0 - b.x0);
  for (const l of rest) {
    const at = keyed.findIndex((k) => k.top >= l.top - 2);
    if (at < 0) keyed.push(l); else keyed.splice(at, 0, l);
  }
  return keyed;
}

export interface Box { x0: number; x1: number }

/** A gutter between two columns, or null. */
export function findGutter(lines: Line[], box: Box): { x0: number; x1: number } | null {
  const width = box.x1 - box.x0;
  if (lines.length < 8 || width < 200) return null;
  const n = Math.ceil(width);
  const cover = new Array<number>(n).fill(0);
  for (const l of lines) {
    const a = Math.max(0, Math.floor(l.x0 - box.x0)), b = Math.min(n - 1, Math.ceil(l.x1 - box.x0));
    for (let x = a; x <= b; x++) cover[x]++;
  }
  const limit = Math.max(1, 0.12 * lines.length);
  let best: { x0: number; x1: number } | null = null;
  let runStart = -1;
  const lo = Math.floor(0.2 * width), hi = Math.ceil(0.8 * width);
  for (let x = lo; x <= hi + 1; x++) {
    const open = x <= hi && cover[x] <= limit;
    if (open && runStart < 0) runStart = x;
    if (!open && runStart >= 0) {
      if (!best || x - runStart > best.x1 - best.x0) best = { x0: runStart, x1: x };
      runStart = -1;
    }
  }
  if (!best || best.x1 - best.x0 < 6) return null;
  const g = { x0: box.x0 + best.x0, x1: box.x0 + best.x1 };
  const left = lines.filter((l) => l.x1 <= g.x0 + 0.5).length;
  const right = lines.filter((l) => l.x0 >= g.x1 - 0.5).length;
  return left >= 0.25 * lines.length && right >= 0.25 * lines.length ? g : null;
}

/** The list label at the start of a line, when it has one. */
export function findLabel(line: Line, tagged: boolean, entries: Map<string, StructEntry>): LineLabel | null {
  const first = line.items[0];
  if (tagged) {
    const labelItems: TextItem[] = [];
    for (const it of line.items) {
      const e = it.mcid ? entries.get(it.mcid) : undefined;
      if (e?.label) labelItems.push(it); else break;
    }
    if (labelItems.length) {
      const text = labelItems.map((i) => i.str).join("").trim();
      const rest = line.items.slice(labelItems.length);
      if (rest.some((i) => !i.whitespace) && text && !/\s/.test(text) && text.length <= 8 && (isLabelWord(text) || text.length <= 3)) {
        const body = rest.find((i) => !i.whitespace)!;
        return { text, items: labelItems, partial: null, x0: labelItems[0].x0, bodyX: body.x0, font: first.symbol ? null : first.family, drawn: false };
      }
    }
    const e = first.mcid ? entries.get(first.mcid) : undefined;
    if (e && e.blockId && !e.liId) return null;
  }
  const trimmed = first.str.replace(/^\s+/, "");
  const lead = first.str.length - trimmed.length;
  const word = trimmed.split(/\s/)[0];
  if (!word || !isLabelWord(word)) return null;
  let bodyX: number;
  let partial: LineLabel["partial"] = null;
  const after = trimmed.slice(word.length);
  if (after.trim()) {
    if (!/^\s/.test(after)) return null;
    const cut = lead + word.length + (after.length - after.trimStart().length);
    bodyX = first.x0 + (first.x1 - first.x0) * (cut / first.str.length);
    partial = { item: first, cut };
  } else {
    // Blank pieces between the label and its body count as the space after it.
    const rest = line.items.slice(1);
    const next = rest.find((i) => !i.whitespace);
    if (!next) return null;
    const spaced = /\s$/.test(first.str) || rest.indexOf(next) > 0;
    if (!(next.x0 >= first.x1 + 0.2 * first.size || spaced)) return null;
    bodyX = next.x0;
  }
  if (/^[-–—*]$/.test(word) && bodyX - (first.x0 + (first.x1 - first.x0) * ((lead + word.length) / first.str.length)) < 0.6 * first.size) return null;
  return {
    text: word, items: partial ? [] : [first], partial, x0: first.x0 + (first.x1 - first.x0) * (lead / first.str.length),
    bodyX, font: first.symbol ? null : first.family, drawn: false,
  };
}
