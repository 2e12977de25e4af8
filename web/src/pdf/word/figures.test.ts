import { describe, expect, test } from "vitest";
import { canvasRegionRenderer, findFigureRegions } from "./figures";
import type { Drawing } from "./pageModel";
import { item } from "./pageModel.testkit";

const curve = (x0: number, top: number, w = 10, h = 10): Drawing => ({ x0, top, x1: x0 + w, bottom: top + h, kind: "curve" });
const base = { items: [], images: [], width: 612, height: 792 };

describe("findFigureRegions", () => {
  test("three or more close drawings of at least 24 x 24 make one region, widened by 2", () => {
    const drawings = [curve(100, 100), curve(115, 100), curve(130, 115), curve(100, 120)];
    expect(findFigureRegions({ ...base, drawings })).toEqual([{ x0: 98, top: 98, x1: 142, bottom: 132 }]);
  });

  test.each([
    ["two drawings are too few", [curve(100, 100), curve(115, 100)]],
    ["a cluster under 24 points wide is too small", [curve(100, 100, 5, 5), curve(106, 100, 5, 5), curve(112, 110, 5, 15)]],
    ["drawings 11 points apart do not cluster", [curve(100, 100), curve(121, 100), curve(142, 100)]],
  ])("%s", (_name, drawings) => {
    expect(findFigureRegions({ ...base, drawings })).toEqual([]);
  });

  test("a cluster holding more than three long texts is body text with boxes, not a figure", () => {
    // An L of small shapes along the top and left of a 90-point square (fewer
    // than 20, so the whole-page rule stays out of it).
    const drawings = Array.from({ length: 9 }, (_, k) => [curve(100 + 10 * k, 100, 8, 8), curve(100, 110 + 10 * k, 8, 8)]).flat();
    const long = "x".repeat(61);
    const items = [130, 145, 160, 175].map((y) => item(long, 115, y, { width: 70 }));
    expect(findFigureRegions({ ...base, items: items.slice(0, 3), drawings })).toHaveLength(1);
    expect(findFigureRegions({ ...base, items, drawings })).toEqual([]);
  });

  test("short labels near the figure grow it", () => {
    const drawings = [curve(100, 100), curve(115, 100), curve(130, 115)];
    const [region] = findFigureRegions({ ...base, drawings, items: [item("Axis", 100, 140, { width: 20 })] });
    expect(region.bottom).toBeCloseTo(140 + 2.4 + 2);
  });
});

describe("canvasRegionRenderer", () => {
  function fakeCanvas(log: Array<Record<string, unknown>>) {
    return () => {
      const canvas = {
        width: 0, height: 0,
        getContext: () => ({ fillStyle: "", fillRect: (...a: number[]) => log.push({ fill: a, size: [canvas.width, canvas.height] }) }),
        toBlob: (cb: (b: Blob | null) => void) => cb(new Blob([new Uint8Array([137, 80, 78, 71])])),
      };
      return canvas;
    };
  }
  const page = (log: Array<Record<string, unknown>>) => ({
    getViewport: ({ scale }: { scale: number }) => ({ width: 612 * scale, height: 792 * scale, transform: [scale, 0, 0, -scale, 0, 792 * scale] }),
    render: (o: Record<string, unknown>) => { log.push({ intent: o.intent, transform: o.transform, scale: (o.viewport as { width: number }).width / 612 }); return { promise: Promise.resolve() }; },
  });

  test("renders the region at scale 2 into a canvas its size, offset to its corner, and releases the canvas", async () => {
    const log: Array<Record<string, unknown>> = [];
    let made: { width: number; height: number } | null = null;
    const make = fakeCanvas(log);
    const render = canvasRegionRenderer({ makeCanvas: () => (made = make()) })!;
    const out = await render(page(log), { x0: 100, top: 50, x1: 200.2, bottom: 100 });
    expect(out?.type).toBe("png");
    expect(log[0]).toEqual({ fill: [0, 0, 201, 100], size: [201, 100] });
    expect(log[1]).toEqual({ intent: "print", transform: [1, 0, 0, 1, -200, -100], scale: 2 });
    expect([made!.width, made!.height]).toEqual([0, 0]);
  });

  test("a large region is scaled down to the pixel limit", async () => {
    const log: Array<Record<string, unknown>> = [];
    const render = canvasRegionRenderer({ makeCanvas: fakeCanvas(log), maxPixels: 10_000 })!;
    await render(page(log), { x0: 0, top: 0, x1: 200, bottom: 200 });
    expect(log[0]).toMatchObject({ size: [100, 100] });
    expect(log[1]).toMatchObject({ scale: 0.5 });
  });

  test("without a canvas there is no renderer", () => {
    expect(canvasRegionRenderer({ makeCanvas: () => null })).toBeNull();
  });
});
