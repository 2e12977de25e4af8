// Ruled tables: grids recovered from the page's ruling lines.
import type { Border } from "./docModel";
import type { HorizontalRule, VerticalRule } from "./pageModel";

export interface GridCell {
  row: number;
  column: number;
  rowSpan: number;
  colSpan: number;
  x0: number;
  x1: number;
  top: number;
  bottom: number;
  borders: { top: Border | null; bottom: Border | null; left: Border | null; right: Border | null };
}

export interface Grid {
  x0: number;
  x1: number;
  top: number;
  bottom: number;
  columns: number[];
  rows: number[];
  cells: GridCell[];
  horizontal: HorizontalRule[];
}

export function mergeHorizontal(rules: HorizontalRule[]): HorizontalRule[] {
  const sorted = [...rules].sort((a, b) => a.y - b.y || a.x0 - b.x0);
  const out: HorizontalRule[] = [];
  for (const r of sorted) {
    const hit = out.find((o) => Math.abs(o.y - r.y) <= 1.2 && r.x0 <= o.x1 + 1.5 && o.x0 <= r.x1 + 1.5);
    if (hit) {
      hit.x0 = Math.min(hit.x0, r.x0); hit.x1 = Math.max(hit.x1, r.x1);
      if (r.thickness > hit.thickness) { hit.thickness = r.thickness; hit.color = r.color; hit.y = r.y; }
    } else out.push({ ...r });
  }
  return out;
}

export function mergeVertical(rules: VerticalRule[]): VerticalRule[] {
  const sorted = [...rules].sort((a, b) => a.x - b.x || a.y0 - b.y0);
  const out: VerticalRule[] = [];
  for (const r of sorted) {
    const hit = out.find((o) => Math.abs(o.x - r.x) <= 1.2 && r.y0 <= o.y1 + 1.5 && o.y0 <= r.y1 + 1.5);
    if (hit) {
      hit.y0 = Math.min(hit.y0, r.y0); hit.y1 = Math.max(hit.y1, r.y1);
      if (r.thickness > hit.thickness) { hit.thickness = r.thickness; hit.color = r.color; hit.x = r.x; }
    } else out.push({ ...r });
  }
  return out;
}

function cluster(values: number[], within: number): number[] {
  const sorted = [...values].sort((a, b) => a - b);
  const groups: number[][] = [];
  for (const v of sorted) {
    const g = groups[groups.length - 1];
    if (g && v - g[g.length - 1] <= within) g.push(v); else groups.push([v]);
  }
  return groups.map((g) => g.reduce((a, b) => a + b, 0) / g.length);
}

const touches = (h: HorizontalRule, v: VerticalRule, d: number) =>
  v.x >= h.x0 - d && v.x <= h.x1 + d && h.y >= v.y0 - d && h.y <= v.y1 + d;

function coverH(rules: HorizontalRule[], y: number, x0: number, x1: number): HorizontalRule[] {
  return rules.filter((r) => Math.abs(r.y - y) <= 2 && r.x1 > x0 && r.x0 < x1);
}
function coverV(rules: VerticalRule[], x: number, y0: number, y1: number): VerticalRule[] {
  return rules.filter((r) => Math.abs(r.x - x) <= 2 && r.y1 > y0 && r.y0 < y1);
}
function lengthH(rules: HorizontalRule[], x0: number, x1: number): number {
  return rules.reduce((n, r) => n + Math.max(0, Math.min(r.x1, x1) - Math.max(r.x0, x0)), 0);
}
function lengthV(rules: VerticalRule[], y0: number, y1: number): number {
  return rules.reduce((n, r) => n + Math.max(0, Math.min(r.y1, y1) - Math.max(r.y0, y0)), 0);
}

/** Finds ruled grids among the page's rules. */
export function findRuledTables(horizontalIn: HorizontalRule[], verticalIn: VerticalRule[], pageWidth: number, pageHeight: number): Grid[] {
  const horizontal = mergeHorizontal(horizontalIn);
  const vertical = mergeVertical(verticalIn);
  const hGroup = horizontal.map((_, i) => i);
  const parent = [...hGroup, ...vertical.map((_, i) => horizontal.length + i)];
  const find = (i: number): number => (parent[i] === i ? i : (parent[i] = find(parent[i])));
  horizontal.forEach((h, i) => vertical.forEach((v, j) => { if (touches(h, v, 2.5)) parent[find(i)] = find(horizontal.length + j); }));
  const groups = new Map<number, { h: HorizontalRule[]; v: VerticalRule[] }>();
  horizontal.forEach((h, i) => { const g = find(i); if (!groups.has(g)) groups.set(g, { h: [], v: [] }); groups.get(g)!.h.push(h); });
  vertical.forEach((v, j) => { const g = find(horizontal.length + j); if (!groups.has(g)) groups.set(g, { h: [], v: [] }); groups.get(g)!.v.push(v); });
  const grids: Grid[] = [];
  for (const { h, v } of groups.values()) {
    if (h.length < 2 || v.length < 2) continue;
    const xs = cluster([...v.map((r) => r.x), ...h.map((r) => r.x0), ...h.map((r) => r.x1)], 3);
    const ys = cluster([...h.map((r) => r.y), ...v.map((r) => r.y0), ...v.map((r) => r.y1)], 3);
    if (xs.length < 2 || ys.length < 2) continue;
    const x0 = xs[0], x1 = xs[xs.length - 1], top = ys[0], bottom = ys[ys.length - 1];
    if (x1 - x0 < 20 || bottom - top < 8) continue;
    if ((x1 - x0) * (bottom - top) > 0.75 * pageWidth * pageHeight && xs.length === 2 && ys.length === 2) continue;
    const nr = ys.length - 1, nc = xs.length - 1;
    const id = (r: number, c: number) => r * nc + c;
    const up = Array.from({ length: nr * nc }, (_, i) => i);
    const root = (i: number): number => (up[i] === i ? i : (up[i] = root(up[i])));
    for (let r = 0; r < nr; r++) {
      for (let c = 0; c < nc; c++) {
        if (c + 1 < nc && lengthV(coverV(v, xs[c + 1], ys[r], ys[r + 1]), ys[r], ys[r + 1]) < 0.5 * (ys[r + 1] - ys[r])) up[root(id(r, c + 1))] = root(id(r, c));
        if (r + 1 < nr && lengthH(coverH(h, ys[r + 1], xs[c], xs[c + 1]), xs[c], xs[c + 1]) < 0.5 * (xs[c + 1] - xs[c])) up[root(id(r + 1, c))] = root(id(r, c));
      }
    }
    const areas = new Map<number, Array<[number, number]>>();
    for (let r = 0; r < nr; r++) for (let c = 0; c < nc; c++) {
      const k = root(id(r, c));
      if (!areas.has(k)) areas.set(k, []);
      areas.get(k)!.push([r, c]);
    }
    const cells: GridCell[] = [];
    const border = (hs: HorizontalRule[] | VerticalRule[], len: number, span: number): Border | null =>
      hs.length && len >= 0.5 * span ? { thickness: hs[0].thickness, color: hs[0].color } : null;
    const makeCell = (r0: number, c0: number, r1: number, c1: number): GridCell => {
      const cx0 = xs[c0], cx1 = xs[c1 + 1], ct = ys[r0], cb = ys[r1 + 1];
      const topR = coverH(h, ct, cx0, cx1), botR = coverH(h, cb, cx0, cx1);
      const leftR = coverV(v, cx0, ct, cb), rightR = coverV(v, cx1, ct, cb);
      return {
        row: r0, column: c0, rowSpan: r1 - r0 + 1, colSpan: c1 - c0 + 1, x0: cx0, x1: cx1, top: ct, bottom: cb,
        borders: {
          top: border(topR, lengthH(topR, cx0, cx1), cx1 - cx0), bottom: border(botR, lengthH(botR, cx0, cx1), cx1 - cx0),
          left: border(leftR, lengthV(leftR, ct, cb), cb - ct), right: border(rightR, lengthV(rightR, ct, cb), cb - ct),
        },
      };
    };
    for (const members of areas.values()) {
      const rs = members.map((m) => m[0]), cs = members.map((m) => m[1]);
      const r0 = Math.min(...rs), r1 = Math.max(...rs), c0 = Math.min(...cs), c1 = Math.max(...cs);
      if (members.length === (r1 - r0 + 1) * (c1 - c0 + 1)) cells.push(makeCell(r0, c0, r1, c1));
      else for (const [r, c] of members) cells.push(makeCell(r, c, r, c));
    }
    cells.sort((a, b) => a.row - b.row || a.column - b.column);
    grids.push({ x0, x1, top, bottom, columns: xs, rows: ys, cells, horizontal: h });
  }
  return grids;
}
