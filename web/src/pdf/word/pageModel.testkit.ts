// Small page models for layout tests: items placed like a PDF would place them.
import type { HorizontalRule, PageModel, TextItem, VerticalRule } from "./pageModel";

let order = 0;

export function item(str: string, x0: number, baseline: number, o: Partial<TextItem> & { width?: number } = {}): TextItem {
  const size = o.size ?? 12;
  const width = o.width ?? str.length * size * 0.5;
  const { width: _w, ...rest } = o;
  void _w;
  return {
    str, x0, x1: x0 + width, baseline, top: baseline - 0.8 * size, bottom: baseline + 0.2 * size, size, ascent: 0.8, descent: -0.2,
    angle: 0, horizontal: true, rtl: false, family: "Arial", bold: false, italic: false, symbol: false, serif: false, mono: false,
    color: "000000", invisible: false, mcid: null, artifact: false, order: order++, whitespace: str.trim() === "", ...rest,
  };
}

/** A line of text filling x0..x1 with one item. */
export function fullLine(str: string, x0: number, x1: number, baseline: number, o: Partial<TextItem> = {}): TextItem {
  return item(str, x0, baseline, { ...o, width: x1 - x0 });
}

export function page(items: TextItem[], extra: Partial<PageModel> & { horizontal?: HorizontalRule[]; vertical?: VerticalRule[] } = {}): PageModel {
  const { horizontal = [], vertical = [], ...rest } = extra;
  return {
    width: 612, height: 792, items, figures: [], rules: { horizontal, vertical }, fills: [], marks: [], drawings: [], images: [], links: [],
    structTree: null, ...rest,
  };
}

export function grid(x: number[], y: number[], thickness = 0.5): { horizontal: HorizontalRule[]; vertical: VerticalRule[] } {
  return {
    horizontal: y.map((yy) => ({ y: yy, x0: x[0], x1: x[x.length - 1], thickness, color: "000000" })),
    vertical: x.map((xx) => ({ x: xx, y0: y[0], y1: y[y.length - 1], thickness, color: "000000" })),
  };
}
