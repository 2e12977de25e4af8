// Figure detection: clusters of vector drawing (charts, diagrams) and labelled
// images become regions that are rendered as one picture.
import { blobBytes } from "./imageEncode";
import type { Box, Drawing, PageImage, TextItem } from "./pageModel";

export interface FigureInput { drawings: Drawing[]; items: TextItem[]; images: PageImage[]; width: number; height: number }

const area = (b: Box) => Math.max(0, b.x1 - b.x0) * Math.max(0, b.bottom - b.top);
const near = (a: Box, b: Box, d: number) => a.x0 <= b.x1 + d && b.x0 <= a.x1 + d && a.top <= b.bottom + d && b.top <= a.bottom + d;
const union = (a: Box, b: Box): Box => ({ x0: Math.min(a.x0, b.x0), top: Math.min(a.top, b.top), x1: Math.max(a.x1, b.x1), bottom: Math.max(a.bottom, b.bottom) });
const contains = (b: Box, x: number, y: number, d = 0) => x >= b.x0 - d && x <= b.x1 + d && y >= b.top - d && y <= b.bottom + d;
const centre = (i: Box): [number, number] => [(i.x0 + i.x1) / 2, (i.top + i.bottom) / 2];

function mergeOverlapping(regions: Box[], gap: number): Box[] {
  const list = regions.map((r) => ({ ...r }));
  let changed = true;
  while (changed) {
    changed = false;
    for (let i = 0; i < list.length && !changed; i++) {
      for (let j = i + 1; j < list.length; j++) {
        if (near(list[i], list[j], gap)) {
          list[i] = union(list[i], list[j]);
          list.splice(j, 1);
          changed = true;
          break;
        }
      }
    }
  }
  return list;
}

/** Short texts: a run and its same-baseline neighbours of at most 40 characters. */
function shortTexts(items: TextItem[]): TextItem[] {
  return items.filter((item) => {
    const group = items.filter((o) => Math.abs(o.baseline - item.baseline) < 0.3 * item.size
      && o.x0 <= item.x1 + 1.5 * item.size && o.x1 >= item.x0 - 1.5 * item.size);
    return group.reduce((n, o) => n + o.str.trim().length, 0) <= 40;
  });
}

export function findFigureRegions(input: FigureInput): Box[] {
  const { drawings, items, images, width, height } = input;
  const pageArea = width * height;
  const inText = (d: Box) => items.some((i) => d.x0 >= i.x0 - 0.5 && d.x1 <= i.x1 + 0.5 && d.top >= i.top - 0.5 && d.bottom <= i.bottom + 0.5);
  const candidates = drawings.filter((d) => area(d) < 0.6 * pageArea && !inText(d));
  const isSignal = (d: Drawing) => d.kind !== "rule" && !items.some((i) => { const [x, y] = centre(i); return contains(d, x, y); });
  const signals = candidates.filter(isSignal);
  const members = new Set<Drawing>(signals);
  for (const d of candidates) if (d.kind === "rule" && signals.some((s) => near(d, s, 2))) members.add(d);
  let regions: Box[] = [];
  if (signals.length >= 3) {
    const clusters: Array<{ box: Box; signals: number }> = [];
    for (const d of members) {
      const hits = clusters.filter((c) => near(c.box, d, 10));
      const merged = hits.reduce((acc, c) => ({ box: union(acc.box, c.box), signals: acc.signals + c.signals }),
        { box: { x0: d.x0, top: d.top, x1: d.x1, bottom: d.bottom } as Box, signals: signals.includes(d) ? 1 : 0 });
      for (const h of hits) clusters.splice(clusters.indexOf(h), 1);
      clusters.push(merged);
    }
    regions = clusters.filter((c) => c.signals >= 3 && c.box.x1 - c.box.x0 >= 24 && c.box.bottom - c.box.top >= 24).map((c) => c.box);
  }
  const short = shortTexts(items);
  for (const image of images) {
    if (image.x1 - image.x0 < 40 || image.bottom - image.top < 40 || area(image) > pageArea / 2) continue;
    const inside = short.filter((t) => { const [x, y] = centre(t); return contains(image, x, y); });
    if (inside.length === 0) continue;
    regions.push(inside.reduce<Box>((b, t) => union(b, t), { x0: image.x0, top: image.top, x1: image.x1, bottom: image.bottom }));
  }
  const rules = drawings.filter((d) => d.kind === "rule");
  regions = regions.map((r) => {
    let box = r;
    const side = Math.max(r.x1 - r.x0, r.bottom - r.top);
    for (const rule of rules) if (near(rule, box, 4) && Math.max(rule.x1 - rule.x0, rule.bottom - rule.top) <= 1.3 * side) box = union(box, rule);
    for (let pass = 0; pass < 2; pass++) {
      for (const t of short) if (near(t, box, Math.max(4, 1.5 * t.size))) box = union(box, t);
    }
    return box;
  }).filter((box) => items.filter((t) => t.str.length > 60 && contains(box, ...centre(t))).length <= 3);
  if (signals.length >= 20) {
    const outside = items.filter((t) => t.str.length > 25 && !regions.some((r) => contains(r, ...centre(t))));
    if (outside.length <= 5) {
      const parts: Box[] = [...drawings.filter((d) => d.kind !== "rule" || d.x1 - d.x0 < 0.9 * width), ...items];
      if (parts.length) regions = [parts.reduce<Box>((b, p) => union(b, p), { ...parts[0] })];
    }
  }
  return mergeOverlapping(regions, 2).map((r) => ({
    x0: Math.max(0, r.x0 - 2), top: Math.max(0, r.top - 2), x1: Math.min(width, r.x1 + 2), bottom: Math.min(height, r.bottom + 2),
  }));
}

interface RenderablePage {
  getViewport(options: { scale: number }): { width: number; height: number; transform: number[] };
  render(options: Record<string, unknown>): { promise: Promise<unknown> };
}

interface RegionCanvas {
  width: number;
  height: number;
  getContext(kind: "2d"): unknown;
  toBlob?(callback: (blob: Blob | null) => void, type: string): void;
}

export type RegionRenderer = (page: RenderablePage, region: Box) => Promise<{ data: Uint8Array; type: "png" } | null>;

/**
 * Renders a region of a page into a PNG (white background, print intent).
 * Returns null when no canvas can be made; makeCanvas is for tests.
 */
export function canvasRegionRenderer(options: { scale?: number; maxPixels?: number; makeCanvas?: () => RegionCanvas | null } = {}): RegionRenderer | null {
  const maxScale = options.scale ?? 2;
  const maxPixels = options.maxPixels ?? 16_000_000;
  const make = options.makeCanvas ?? (() => (typeof document === "undefined" ? null : document.createElement("canvas") as unknown as RegionCanvas));
  if (!make()) return null;
  return async (page, region) => {
    const w = region.x1 - region.x0, h = region.bottom - region.top;
    if (!(w > 0 && h > 0)) return null;
    const scale = Math.min(maxScale, Math.sqrt(maxPixels / (w * h)));
    const canvas = make();
    if (!canvas) return null;
    try {
      canvas.width = Math.ceil(w * scale);
      canvas.height = Math.ceil(h * scale);
      const ctx = canvas.getContext("2d") as CanvasRenderingContext2D | null;
      if (!ctx) return null;
      ctx.fillStyle = "#ffffff";
      ctx.fillRect(0, 0, canvas.width, canvas.height);
      const viewport = page.getViewport({ scale });
      await page.render({
        canvasContext: ctx, viewport, intent: "print", background: "rgb(255, 255, 255)",
        transform: [1, 0, 0, 1, -region.x0 * scale, -region.top * scale],
      }).promise;
      if (!canvas.toBlob) return null;
      const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob!(resolve, "image/png"));
      return blob ? { data: await blobBytes(blob), type: "png" } : null;
    } finally {
      canvas.width = 0;
      canvas.height = 0;
    }
  };
}
