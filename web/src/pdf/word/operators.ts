// Walks a pdf.js operator list the way a renderer would, but records what was
// drawn: text origins, ruling lines, fills, bullet shapes, paths and images.
import type { Drawing, DrawingKind, Fill, HorizontalRule, Mark, PageImage, TextOperation, VerticalRule } from "./pageModel";
import { THIN_SHAPE } from "./pageModel";
import { colorText, isNearWhite } from "./text";

export type Matrix = [number, number, number, number, number, number];

export function multiply(m: Matrix, n: Matrix): Matrix {
  // m applied first, then n (row-vector convention of PDF).
  return [
    m[0] * n[0] + m[1] * n[2], m[0] * n[1] + m[1] * n[3],
    m[2] * n[0] + m[3] * n[2], m[2] * n[1] + m[3] * n[3],
    m[4] * n[0] + m[5] * n[2] + n[4], m[4] * n[1] + m[5] * n[3] + n[5],
  ];
}

export function apply(m: Matrix, x: number, y: number): [number, number] {
  return [x * m[0] + y * m[2] + m[4], x * m[1] + y * m[3] + m[5]];
}

/** Operation codes of pdf.js 4.x (the OPS table). */
export const OP = {
  setLineWidth: 2, save: 10, restore: 11, transform: 12,
  moveTo: 13, lineTo: 14, curveTo: 15, curveTo2: 16, curveTo3: 17, closePath: 18, rectangle: 19,
  stroke: 20, closeStroke: 21, fill: 22, eoFill: 23, fillStroke: 24, eoFillStroke: 25,
  closeFillStroke: 26, closeEOFillStroke: 27, endPath: 28,
  beginText: 31, setCharSpacing: 33, setWordSpacing: 34, setHScale: 35, setLeading: 36, setFont: 37,
  setTextRenderingMode: 38, setTextRise: 39, moveText: 40, setLeadingMoveText: 41, setTextMatrix: 42,
  nextLine: 43, showText: 44, showSpacedText: 45, nextLineShowText: 46, nextLineSetSpacingShowText: 47,
  setStrokeRGBColor: 58, setFillRGBColor: 59,
  paintXObject: 66, beginMarkedContent: 69, beginMarkedContentProps: 70, endMarkedContent: 71,
  paintFormXObjectBegin: 74, paintFormXObjectEnd: 75, beginAnnotation: 80, endAnnotation: 81,
  paintImageXObject: 85, paintInlineImageXObject: 86, paintInlineImageXObjectGroup: 87,
  paintImageXObjectRepeat: 88, constructPath: 91,
} as const;

export interface OperatorList { fnArray: ArrayLike<number>; argsArray: ArrayLike<unknown> }

interface GraphicsState {
  ctm: Matrix;
  fill: string;
  stroke: string;
  lineWidth: number;
  fontSize: number;
  fontName: string;
  charSpacing: number;
  wordSpacing: number;
  hScale: number;
  leading: number;
  rise: number;
  renderMode: number;
}

interface Subpath {
  points: Array<[number, number]>;
  curved: boolean;
  closed: boolean;
  box: { x0: number; top: number; x1: number; bottom: number } | null;
}

export interface DrawnPage {
  texts: TextOperation[];
  horizontal: HorizontalRule[];
  vertical: VerticalRule[];
  fills: Fill[];
  marks: Mark[];
  drawings: Drawing[];
  images: PageImage[];
  /** Tags of marked-content sequences with properties, in drawing order. */
  taggedSequences: string[];
}

interface Glyph { unicode?: string; width?: number; isSpace?: boolean }

function bounds(points: Array<[number, number]>) {
  let x0 = Infinity, top = Infinity, x1 = -Infinity, bottom = -Infinity;
  for (const [x, y] of points) {
    x0 = Math.min(x0, x); x1 = Math.max(x1, x);
    top = Math.min(top, y); bottom = Math.max(bottom, y);
  }
  return { x0, top, x1, bottom };
}

function isAxisAlignedQuad(points: Array<[number, number]>): boolean {
  let pts = points;
  if (pts.length === 5 && Math.abs(pts[0][0] - pts[4][0]) < 0.01 && Math.abs(pts[0][1] - pts[4][1]) < 0.01) pts = pts.slice(0, 4);
  if (pts.length !== 4) return false;
  for (let i = 0; i < 4; i++) {
    const [ax, ay] = pts[i];
    const [bx, by] = pts[(i + 1) % 4];
    if (Math.abs(ax - bx) > 0.01 && Math.abs(ay - by) > 0.01) return false;
  }
  return true;
}

const PAINT_OPS = new Set<number>([OP.stroke, OP.closeStroke, OP.fill, OP.eoFill, OP.fillStroke,
  OP.eoFillStroke, OP.closeFillStroke, OP.closeEOFillStroke, OP.endPath]);

/**
 * Interprets the operator list under the starting matrix. A path whose data
 * cannot be read fails with "Invalid PDF drawing path" (a bad opcode or a
 * short coordinate list) or "Unsupported PDF drawing path" (unknown data).
 */
export function interpretOperatorList(list: OperatorList, start: Matrix): DrawnPage {
  const out: DrawnPage = { texts: [], horizontal: [], vertical: [], fills: [], marks: [], drawings: [], images: [], taggedSequences: [] };
  let gs: GraphicsState = {
    ctm: start, fill: "000000", stroke: "000000", lineWidth: 1, fontSize: 12, fontName: "",
    charSpacing: 0, wordSpacing: 0, hScale: 1, leading: 0, rise: 0, renderMode: 0,
  };
  const stack: GraphicsState[] = [];
  let tm: Matrix = [1, 0, 0, 1, 0, 0];
  let tlm: Matrix = [1, 0, 0, 1, 0, 0];
  let annotationDepth = 0;
  let formDepth = 0;
  const marked: Array<{ tag: string; mcid: number | null; span: number | null }> = [];
  let spanCounter = 0;
  let subpaths: Subpath[] = [];
  let current: Subpath | null = null;

  const newSubpath = (x: number, y: number) => {
    current = { points: [apply(gs.ctm, x, y)], curved: false, closed: false, box: null };
    subpaths.push(current);
  };
  const lineTo = (x: number, y: number) => {
    if (!current) newSubpath(x, y);
    else current.points.push(apply(gs.ctm, x, y));
  };
  const curveTo = (pts: number[]) => {
    if (!current) newSubpath(pts[0], pts[1]);
    for (let k = 0; k + 1 < pts.length; k += 2) current!.points.push(apply(gs.ctm, pts[k], pts[k + 1]));
    current!.curved = true;
  };
  const close = () => { if (current) current.closed = true; };
  const rectangle = (x: number, y: number, w: number, h: number) => {
    const pts: Array<[number, number]> = [apply(gs.ctm, x, y), apply(gs.ctm, x + w, y), apply(gs.ctm, x + w, y + h), apply(gs.ctm, x, y + h)];
    const aligned = isAxisAlignedQuad(pts);
    subpaths.push({ points: pts, curved: false, closed: true, box: aligned ? bounds(pts) : null });
    current = null;
  };

  const readOldPath = (ops: ArrayLike<number>, coords: ArrayLike<number>) => {
    let j = 0;
    const take = (n: number) => {
      if (j + n > coords.length) throw new Error("Invalid PDF drawing path");
      const v = Array.from({ length: n }, (_, k) => Number(coords[j + k]));
      if (v.some((c) => !Number.isFinite(c))) throw new Error("Invalid PDF drawing path");
      j += n;
      return v;
    };
    let last: [number, number] = [0, 0];
    for (let i = 0; i < ops.length; i++) {
      switch (ops[i]) {
        case OP.rectangle: { const [x, y, w, h] = take(4); rectangle(x, y, w, h); last = [x, y]; break; }
        case OP.moveTo: { const [x, y] = take(2); newSubpath(x, y); last = [x, y]; break; }
        case OP.lineTo: { const [x, y] = take(2); lineTo(x, y); last = [x, y]; break; }
        case OP.curveTo: { const v = take(6); curveTo(v); last = [v[4], v[5]]; break; }
        case OP.curveTo2: { const v = take(4); curveTo([last[0], last[1], ...v]); last = [v[2], v[3]]; break; }
        case OP.curveTo3: { const v = take(4); curveTo([v[0], v[1], v[2], v[3]]); last = [v[2], v[3]]; break; }
        case OP.closePath: close(); break;
        default: throw new Error("Invalid PDF drawing path");
      }
    }
  };

  const readNewPath = (data: ArrayLike<number>) => {
    let j = 0;
    const take = (n: number) => {
      if (j + n > data.length) throw new Error("Invalid PDF drawing path");
      const v = Array.from({ length: n }, (_, k) => Number(data[j + k]));
      j += n;
      return v;
    };
    while (j < data.length) {
      const code = data[j++];
      if (code === 0) { const [x, y] = take(2); newSubpath(x, y); }
      else if (code === 1) { const [x, y] = take(2); lineTo(x, y); }
      else if (code === 2) curveTo(take(6));
      else if (code === 3) close();
      else throw new Error("Invalid PDF drawing path");
    }
  };

  const paint = (fn: number) => {
    const paths = subpaths;
    subpaths = [];
    current = null;
    if (fn === OP.endPath || annotationDepth > 0) return;
    const filled = fn === OP.fill || fn === OP.eoFill || fn === OP.fillStroke || fn === OP.eoFillStroke
      || fn === OP.closeFillStroke || fn === OP.closeEOFillStroke;
    const stroked = fn === OP.stroke || fn === OP.closeStroke || fn === OP.fillStroke || fn === OP.eoFillStroke
      || fn === OP.closeFillStroke || fn === OP.closeEOFillStroke;
    if (fn === OP.closeStroke || fn === OP.closeFillStroke || fn === OP.closeEOFillStroke) for (const p of paths) p.closed = true;
    const det = Math.abs(gs.ctm[0] * gs.ctm[3] - gs.ctm[1] * gs.ctm[2]);
    const strokeWidth = Math.max(gs.lineWidth * Math.sqrt(det), 0.25);
    for (const sp of paths) {
      if (sp.points.length === 0) continue;
      const b = bounds(sp.points);
      const w = b.x1 - b.x0, h = b.bottom - b.top;
      const quad = !sp.curved && (sp.box !== null || (sp.closed && isAxisAlignedQuad(sp.points)));
      let kind: DrawingKind;
      let diagonal = false;
      for (let k = 1; k < sp.points.length; k++) {
        if (Math.abs(sp.points[k][0] - sp.points[k - 1][0]) > 0.6 && Math.abs(sp.points[k][1] - sp.points[k - 1][1]) > 0.6) diagonal = true;
      }
      if (sp.curved) kind = "curve";
      else if (sp.box) kind = Math.min(w, h) <= THIN_SHAPE || !filled ? "rule" : "rect";
      else if (diagonal) kind = filled ? "polygon" : "line";
      else if (quad) kind = filled && Math.min(w, h) > THIN_SHAPE ? "rect" : "rule";
      else kind = "rule";
      if (!(filled && kind !== "rule" && isNearWhite(gs.fill) && !stroked)) out.drawings.push({ ...b, kind });

      if (sp.curved) {
        if (filled || stroked) addMark(out.marks, b, filled ? "disc" : "circle");
        continue;
      }
      if (quad) {
        if (filled) {
          const white = isNearWhite(gs.fill);
          if (!white) addMark(out.marks, b, "square");
          if (w < THIN_SHAPE && h < THIN_SHAPE) { /* a dot: neither rule nor fill */ }
          else if (h <= THIN_SHAPE && w > 2 * h) { if (!white) out.horizontal.push({ y: (b.top + b.bottom) / 2, x0: b.x0, x1: b.x1, thickness: Math.max(h, 0.25), color: gs.fill }); }
          else if (w <= THIN_SHAPE && h > 2 * w) { if (!white) out.vertical.push({ x: (b.x0 + b.x1) / 2, y0: b.top, y1: b.bottom, thickness: Math.max(w, 0.25), color: gs.fill }); }
          else if (!white) out.fills.push({ ...b, color: gs.fill });
        }
        if (stroked && !isNearWhite(gs.stroke)) {
          if (w > 1) {
            out.horizontal.push({ y: b.top, x0: b.x0, x1: b.x1, thickness: strokeWidth, color: gs.stroke });
            if (h > 0.6) out.horizontal.push({ y: b.bottom, x0: b.x0, x1: b.x1, thickness: strokeWidth, color: gs.stroke });
          }
          if (h > 1) {
            out.vertical.push({ x: b.x0, y0: b.top, y1: b.bottom, thickness: strokeWidth, color: gs.stroke });
            if (w > 0.6) out.vertical.push({ x: b.x1, y0: b.top, y1: b.bottom, thickness: strokeWidth, color: gs.stroke });
          }
        }
        continue;
      }
      const color = stroked ? gs.stroke : gs.fill;
      if (isNearWhite(color)) continue;
      const pts = sp.closed ? [...sp.points, sp.points[0]] : sp.points;
      for (let k = 1; k < pts.length; k++) {
        const [ax, ay] = pts[k - 1], [bx, by] = pts[k];
        const dx = Math.abs(bx - ax), dy = Math.abs(by - ay);
        if (dy < 0.6 && dx > 1) out.horizontal.push({ y: (ay + by) / 2, x0: Math.min(ax, bx), x1: Math.max(ax, bx), thickness: strokeWidth, color });
        else if (dx < 0.6 && dy > 1) out.vertical.push({ x: (ax + bx) / 2, y0: Math.min(ay, by), y1: Math.max(ay, by), thickness: strokeWidth, color });
      }
    }
  };

  const innermostMcid = () => {
    for (let k = marked.length - 1; k >= 0; k--) if (marked[k].mcid !== null) return marked[k].mcid;
    return null;
  };
  const insideArtifact = () => marked.some((m) => m.tag === "Artifact");

  const showGlyphs = (glyphs: unknown[], opIndex: number) => {
    const size = gs.fontSize;
    const origin = multiply([1, 0, 0, 1, 0, gs.rise], multiply(tm, gs.ctm));
    const [x, y] = apply(origin, 0, 0);
    const textToPage = multiply(tm, gs.ctm);
    const vertical = Math.hypot(textToPage[2], textToPage[3]);
    let str = "";
    const repairs: Array<{ from: string; to: string }> = [];
    const units: string[] = [];
    for (const g of glyphs) {
      if (typeof g === "number") {
        tm = multiply([1, 0, 0, 1, (-g / 1000) * size * gs.hScale, 0], tm);
        continue;
      }
      if (!g || typeof g !== "object") continue;
      const glyph = g as Glyph;
      const unicode = typeof glyph.unicode === "string" ? glyph.unicode : "";
      units.push(unicode);
      str += unicode;
      const width = Number(glyph.width) || 0;
      const advance = (width / 1000) * size * gs.hScale + (gs.charSpacing + (glyph.isSpace ? gs.wordSpacing : 0)) * gs.hScale;
      tm = multiply([1, 0, 0, 1, advance, 0], tm);
    }
    // A ligature glyph ("fi") followed by glyphs that repeat its end ("i").
    for (let k = 0; k < units.length; k++) {
      const lig = units[k];
      if (lig.length < 2 || !/^\p{L}+$/u.test(lig)) continue;
      for (let n = lig.length - 1; n >= 1; n--) {
        const follow = units.slice(k + 1, k + 1 + n).join("");
        if (follow.length === n && follow === lig.slice(lig.length - n)) {
          repairs.push({ from: lig + follow, to: lig });
          break;
        }
      }
    }
    const [x1] = apply(multiply([1, 0, 0, 1, 0, gs.rise], multiply(tm, gs.ctm)), 0, 0);
    out.texts.push({
      opIndex, x: Math.min(x, x1), x1: Math.max(x, x1), y, color: gs.fill,
      invisible: (gs.renderMode & 3) === 3, size: Math.abs(size) * vertical, fontName: gs.fontName,
      spans: marked.filter((m) => m.span !== null).map((m) => m.span as number), repairs, str,
    });
  };

  const nextLine = () => {
    tlm = multiply([1, 0, 0, 1, 0, -gs.leading], tlm);
    tm = tlm;
  };

  const fns = list.fnArray;
  const args = list.argsArray;
  for (let i = 0; i < fns.length; i++) {
    const fn = fns[i];
    const a = (args[i] ?? []) as unknown[];
    switch (fn) {
      case OP.save: stack.push({ ...gs }); break;
      case OP.restore: if (stack.length) gs = stack.pop()!; break;
      case OP.transform: gs.ctm = multiply(a.map(Number) as Matrix, gs.ctm); break;
      case OP.setLineWidth: gs.lineWidth = Number(a[0]) || 0; break;
      case OP.setFillRGBColor: gs.fill = colorText(a.length === 1 ? a[0] : a); break;
      case OP.setStrokeRGBColor: gs.stroke = colorText(a.length === 1 ? a[0] : a); break;
      case OP.paintFormXObjectBegin: {
        stack.push({ ...gs });
        formDepth++;
        const m = a[0] as ArrayLike<number> | null;
        if (m && m.length === 6) gs.ctm = multiply(Array.from(m) as Matrix, gs.ctm);
        break;
      }
      case OP.paintFormXObjectEnd: if (stack.length) gs = stack.pop()!; formDepth = Math.max(0, formDepth - 1); break;
      case OP.beginAnnotation: annotationDepth++; break;
      case OP.endAnnotation: annotationDepth = Math.max(0, annotationDepth - 1); break;
      case OP.beginText: tm = [1, 0, 0, 1, 0, 0]; tlm = tm; break;
      case OP.setCharSpacing: gs.charSpacing = Number(a[0]) || 0; break;
      case OP.setWordSpacing: gs.wordSpacing = Number(a[0]) || 0; break;
      case OP.setHScale: gs.hScale = (Number(a[0]) || 0) / 100; break;
      case OP.setLeading: gs.leading = Number(a[0]) || 0; break;
      case OP.setFont: gs.fontName = String(a[0] ?? ""); gs.fontSize = Number(a[1]) || 0; break;
      case OP.setTextRenderingMode: gs.renderMode = Number(a[0]) || 0; break;
      case OP.setTextRise: gs.rise = Number(a[0]) || 0; break;
      case OP.moveText: tlm = multiply([1, 0, 0, 1, Number(a[0]) || 0, Number(a[1]) || 0], tlm); tm = tlm; break;
      case OP.setLeadingMoveText: gs.leading = -(Number(a[1]) || 0); tlm = multiply([1, 0, 0, 1, Number(a[0]) || 0, Number(a[1]) || 0], tlm); tm = tlm; break;
      case OP.setTextMatrix: tm = a.map(Number) as Matrix; tlm = tm; break;
      case OP.nextLine: nextLine(); break;
      case OP.showText: case OP.showSpacedText: showGlyphs((a[0] ?? []) as unknown[], i); break;
      case OP.nextLineShowText: nextLine(); showGlyphs((a[0] ?? []) as unknown[], i); break;
      case OP.nextLineSetSpacingShowText:
        gs.wordSpacing = Number(a[0]) || 0; gs.charSpacing = Number(a[1]) || 0;
        nextLine(); showGlyphs((a[2] ?? []) as unknown[], i); break;
      case OP.moveTo: newSubpath(Number(a[0]), Number(a[1])); break;
      case OP.lineTo: lineTo(Number(a[0]), Number(a[1])); break;
      case OP.rectangle: rectangle(Number(a[0]), Number(a[1]), Number(a[2]), Number(a[3])); break;
      case OP.closePath: close(); break;
      case OP.constructPath: {
        if (typeof a[0] === "number" && Array.isArray(a[1])) {
          // Newer encoding: the painting operation and one packed path.
          const data = (a[1] as unknown[])[0];
          if (!(data instanceof Float32Array) && !Array.isArray(data)) throw new Error("Unsupported PDF drawing path");
          readNewPath(data as ArrayLike<number>);
          if (PAINT_OPS.has(a[0] as number)) paint(a[0] as number);
        } else if ((Array.isArray(a[0]) || ArrayBuffer.isView(a[0])) && (Array.isArray(a[1]) || ArrayBuffer.isView(a[1]))) {
          readOldPath(a[0] as ArrayLike<number>, a[1] as ArrayLike<number>);
        } else {
          throw new Error("Unsupported PDF drawing path");
        }
        break;
      }
      case OP.beginMarkedContent: marked.push({ tag: String(a[0] ?? ""), mcid: null, span: null }); break;
      case OP.beginMarkedContentProps: {
        const tag = String(a[0] ?? "");
        const mcid = typeof a[1] === "number" ? a[1] : null;
        let span: number | null = null;
        if (formDepth === 0 && annotationDepth === 0 && marked.length === 0) {
          span = spanCounter++;
          out.taggedSequences.push(tag);
        }
        marked.push({ tag, mcid, span });
        break;
      }
      case OP.endMarkedContent: marked.pop(); break;
      case OP.paintImageXObject: case OP.paintImageXObjectRepeat: case OP.paintInlineImageXObject: case OP.paintInlineImageXObjectGroup: {
        if (annotationDepth > 0) break;
        const b = bounds([apply(gs.ctm, 0, 0), apply(gs.ctm, 1, 0), apply(gs.ctm, 0, 1), apply(gs.ctm, 1, 1)]);
        const inline = fn === OP.paintInlineImageXObject || fn === OP.paintInlineImageXObjectGroup;
        out.images.push({
          ...b, objectId: inline ? null : String(a[0]), inline: inline ? a[0] : null,
          mcid: innermostMcid() === null ? null : String(innermostMcid()), artifact: insideArtifact(), opIndex: i,
        });
        break;
      }
      default:
        if (PAINT_OPS.has(fn)) paint(fn);
    }
  }
  return out;
}

function addMark(marks: Mark[], b: { x0: number; top: number; x1: number; bottom: number }, kind: Mark["kind"]): void {
  const w = b.x1 - b.x0, h = b.bottom - b.top;
  if (w < 1 || w > 9 || h < 1 || h > 9) return;
  const ratio = w / h;
  if (ratio < 0.6 || ratio > 1.6) return;
  marks.push({ ...b, kind });
}
