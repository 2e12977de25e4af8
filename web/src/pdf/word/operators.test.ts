import { describe, expect, test } from "vitest";
import { interpretOperatorList, OP, type Matrix } from "./operators";

// Page space of a 612 x 792 page at scale 1, y downwards.
const VIEWPORT: Matrix = [1, 0, 0, -1, 0, 792];

function run(ops: Array<[number, unknown[]]>) {
  return interpretOperatorList({ fnArray: ops.map((o) => o[0]), argsArray: ops.map((o) => o[1]) }, VIEWPORT);
}

const rect = (x: number, y: number, w: number, h: number): [number, unknown[]] => [OP.constructPath, [[OP.rectangle], [x, y, w, h], null]];
const fillRgb = (r: number, g: number, b: number): [number, unknown[]] => [OP.setFillRGBColor, [new Uint8ClampedArray([r, g, b])]];

describe("filled boxes", () => {
  test.each([
    ["5 x 5 black square is a square mark", [fillRgb(0, 0, 0), rect(72, 700, 5, 5), [OP.fill, []]], { marks: ["square"], horizontal: 0, vertical: 0, fills: 1 }],
    ["5 x 12 box is no mark (ratio outside 0.6..1.6)", [fillRgb(0, 0, 0), rect(72, 700, 5, 12), [OP.fill, []]], { marks: [], fills: 1 }],
    ["4 x 7 box is no mark (ratio 0.57)", [fillRgb(0, 0, 0), rect(72, 700, 4, 7), [OP.fill, []]], { marks: [] }],
    ["4 x 6 box is a mark (ratio 0.67)", [fillRgb(0, 0, 0), rect(72, 700, 4, 6), [OP.fill, []]], { marks: ["square"] }],
    ["10 x 10 box is too big for a mark", [fillRgb(0, 0, 0), rect(72, 700, 10, 10), [OP.fill, []]], { marks: [] }],
    ["0.5 x 200 box is a horizontal rule", [fillRgb(0, 0, 0), rect(72, 700, 200, 0.5), [OP.fill, []]], { marks: [], horizontal: 1, fills: 0 }],
    ["0.5 x 200 upright box is a vertical rule", [fillRgb(0, 0, 0), rect(72, 500, 0.5, 200), [OP.fill, []]], { vertical: 1, horizontal: 0 }],
    ["100 x 40 grey box is a fill", [fillRgb(128, 128, 128), rect(72, 600, 100, 40), [OP.fill, []]], { fills: 1, horizontal: 0, marks: [] }],
    ["near-white box is neither rule nor fill", [fillRgb(250, 250, 250), rect(72, 600, 100, 40), [OP.fill, []]], { fills: 0, horizontal: 0, drawings: 0 }],
    ["2 x 2 dot is dropped", [fillRgb(0, 0, 0), rect(72, 600, 2, 2), [OP.fill, []]], { fills: 0, horizontal: 0, vertical: 0, marks: ["square"] }],
    ["stroked box gives four edge rules", [[OP.setStrokeRGBColor, [new Uint8ClampedArray([0, 0, 0])]], rect(72, 600, 100, 40), [OP.stroke, []]], { horizontal: 2, vertical: 2, fills: 0 }],
    ["an ended path paints nothing", [rect(72, 600, 100, 40), [OP.endPath, []]], { fills: 0, drawings: 0 }],
  ])("%s", (_name, ops, expected) => {
    const out = run(ops as Array<[number, unknown[]]>);
    const got: Record<string, unknown> = {};
    if ("marks" in expected) got.marks = out.marks.map((m) => m.kind);
    if ("horizontal" in expected) got.horizontal = out.horizontal.length;
    if ("vertical" in expected) got.vertical = out.vertical.length;
    if ("fills" in expected) got.fills = out.fills.length;
    if ("drawings" in expected) got.drawings = out.drawings.length;
    expect(got).toEqual(expected);
  });

  test("a rule takes the box's page position and thickness", () => {
    const out = run([fillRgb(255, 0, 0), rect(72, 700, 200, 0.5), [OP.fill, []]]);
    expect(out.horizontal[0]).toEqual({ y: 792 - 700.25, x0: 72, x1: 272, thickness: 0.5, color: "FF0000" });
  });
});

describe("curves and segments", () => {
  test("a filled small curve is a disc, a stroked one a circle", () => {
    const circle = [OP.moveTo, OP.curveTo, OP.curveTo, OP.closePath];
    const coords = [72, 700, 72, 703, 78, 703, 78, 700, 78, 697, 72, 697, 72, 700];
    expect(run([[OP.constructPath, [circle, coords, null]], [OP.fill, []]]).marks.map((m) => m.kind)).toEqual(["disc"]);
    expect(run([[OP.constructPath, [circle, coords, null]], [OP.stroke, []]]).marks.map((m) => m.kind)).toEqual(["circle"]);
  });

  test("a line segment is a rule with the stroke width under the matrix", () => {
    const out = run([[OP.setLineWidth, [0.5]], [OP.transform, [2, 0, 0, 2, 0, 0]], [OP.constructPath, [[OP.moveTo, OP.lineTo], [36, 300, 136, 300], null]], [OP.stroke, []]]);
    expect(out.horizontal).toEqual([{ y: 192, x0: 72, x1: 272, thickness: 1, color: "000000" }]);
    expect(out.drawings.map((d) => d.kind)).toEqual(["rule"]);
  });

  test("the newer packed path encoding is read too", () => {
    const out = run([[OP.constructPath, [OP.stroke, [new Float32Array([0, 72, 100, 1, 300, 100])], null]]]);
    expect(out.horizontal).toHaveLength(1);
    expect(out.horizontal[0]).toMatchObject({ x0: 72, x1: 300, y: 692 });
  });
});

describe("broken paths", () => {
  test.each([
    ["an unknown opcode", [[999], [1, 2], null], "Invalid PDF drawing path"],
    ["a short coordinate list", [[OP.moveTo, OP.lineTo], [1, 2, 3], null], "Invalid PDF drawing path"],
    ["a short rectangle", [[OP.rectangle], [1, 2, 3], null], "Invalid PDF drawing path"],
    ["a packed path with a bad opcode", [OP.fill, [new Float32Array([7, 1, 2])], null], "Invalid PDF drawing path"],
    ["a packed path cut short", [OP.fill, [new Float32Array([2, 1, 2, 3])], null], "Invalid PDF drawing path"],
    ["unknown path data", ["path", "data", null], "Unsupported PDF drawing path"],
    ["packed data of an unknown type", [OP.fill, ["M 0 0"], null], "Unsupported PDF drawing path"],
  ])("%s fails", (_name, args, message) => {
    expect(() => run([[OP.constructPath, args as unknown[]]])).toThrow(message);
  });
});

describe("text operations", () => {
  const glyph = (c: string, width = 500) => ({ unicode: c, width, isSpace: c === " " });
  test("glyph advances, spacing and kerning move the text origin", () => {
    const out = run([
      [OP.beginText, []], [OP.setFont, ["g_f1", 10]], [OP.setCharSpacing, [1]], [OP.moveText, [72, 700]],
      [OP.showSpacedText, [[glyph("A"), glyph("B"), -1000, glyph("C")]]],
      [OP.showText, [[glyph("D")]]],
      [OP.setTextRenderingMode, [3]], [OP.showText, [[glyph("E")]]],
    ]);
    // Each glyph: 0.5 x 10 + 1 = 6; the -1000 moves 10 forward.
    expect(out.texts.map((t) => [t.str, t.x, t.x1, t.y, t.size, t.invisible])).toEqual([
      ["ABC", 72, 100, 92, 10, false], ["D", 100, 106, 92, 10, false], ["E", 106, 112, 92, 10, true],
    ]);
  });

  test("a ligature followed by the glyph it already holds yields a repair", () => {
    const out = run([[OP.beginText, []], [OP.setFont, ["f", 10]], [OP.showText, [[glyph("o"), glyph("ffi"), glyph("i"), glyph("ce")]]]]);
    expect(out.texts[0].repairs).toEqual([{ from: "ffii", to: "ffi" }]);
  });

  test("inside an annotation nothing drawn counts; images record their box and marked content", () => {
    const out = run([
      [OP.beginAnnotation, []], fillRgb(0, 0, 0), rect(0, 0, 100, 40), [OP.fill, []], [OP.endAnnotation, []],
      [OP.beginMarkedContentProps, ["Figure", 4]], [OP.beginMarkedContent, ["Artifact"]],
      [OP.save, []], [OP.transform, [200, 0, 0, 100, 72, 500]], [OP.paintImageXObject, ["img_p0_1", 10, 10]], [OP.restore, []],
      [OP.endMarkedContent, []], [OP.endMarkedContent, []],
    ]);
    expect(out.fills).toHaveLength(0);
    expect(out.images).toEqual([expect.objectContaining({ x0: 72, x1: 272, top: 192, bottom: 292, objectId: "img_p0_1", mcid: "4", artifact: true })]);
    expect(out.taggedSequences).toEqual(["Figure"]);
  });
});
