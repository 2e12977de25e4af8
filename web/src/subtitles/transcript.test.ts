// @vitest-environment node
// The page layout measured with a canvas whose text is half its pixel size
// wide per character (16px text: 8 px a character, 85 characters a line).
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { fakeCanvasFactory, type FakeCanvas } from "./canvas.testkit";
import type { SubtitleCue } from "./model";
import { exportTranscriptCanvas, setWebpEncoder, subtitleTranscriptPages } from "./transcript";

const cue = (i: number, text = `Line ${i}`, runs?: SubtitleCue["runs"]): SubtitleCue => ({ start: i * 1000, end: i * 1000 + 500, text, runs });
const cues = (n: number) => Array.from({ length: n }, (_, i) => cue(i));

async function layout(list: SubtitleCue[], { title = "Talk", timestamps = true } = {}) {
  const factory = fakeCanvasFactory();
  const pages = (await subtitleTranscriptPages(list, title, timestamps, factory)) as FakeCanvas[];
  return { pages, factory };
}
/** The texts drawn in the body of a page (below the title bar, above the page number). */
const body = (page: FakeCanvas) => page.texts.filter((t) => t.y >= 132 && t.y < 1093);

describe("subtitleTranscriptPages", () => {
  it("draws an A4 page at scale 2 with its title, bar, number, times and text", async () => {
    const { pages } = await layout([cue(61, "Hello world")]);
    expect(pages).toHaveLength(1);
    const [page] = pages;
    expect([page!.width, page!.height, page!.scaled]).toEqual([1588, 2246, [[2, 2]]]);
    expect(page!.rects.slice(0, 2)).toEqual([
      { x: 0, y: 0, width: 794, height: 1123, fill: "#ffffff" },
      { x: 54, y: 98, width: 686, height: 3, fill: "#7254c7" },
    ]);
    expect(page!.texts).toEqual([
      { text: "Talk", x: 54, y: 78, font: "bold 25px Arial", fill: "#172033" },
      { text: "1", x: 730, y: 1093, font: "12px Arial", fill: "#6b7280" },
      { text: "00:01:01.000 – 00:01:01.500", x: 54, y: 132, font: "12px monospace", fill: "#62518b" },
      { text: "Hello", x: 54, y: 156, font: '16px "Arial", sans-serif', fill: "#172033" },
      { text: " ", x: 94, y: 156, font: '16px "Arial", sans-serif', fill: "#172033" },
      { text: "world", x: 102, y: 156, font: '16px "Arial", sans-serif', fill: "#172033" },
    ]);
  });

  it.each([
    // With times a one-line cue takes 24 + 28 + 16 px: thirteen start above 997, the fourteenth does not.
    [13, true, 1], [14, true, 2], [26, true, 2], [27, true, 3],
    // Without them 28 + 16 px: twenty fit.
    [20, false, 1], [21, false, 2],
  ])("%i one-line cues (times %s) take %i page(s)", async (n, timestamps, count) => {
    const { pages } = await layout(cues(n), { timestamps });
    expect(pages).toHaveLength(count);
    expect(pages.map((p) => p.texts.find((t) => t.y === 1093)!.text)).toEqual(Array.from({ length: count }, (_, i) => String(i + 1)));
    // Every cue's text is drawn once, on some page, in order.
    const drawn = pages.flatMap((p) => body(p).filter((t) => t.text.startsWith("Line")).map((t) => t.text));
    expect(drawn).toEqual(Array.from({ length: n }, () => "Line"));
    if (count > 1) expect(body(pages[1]!)[0]!.y).toBe(132);
  });

  it.each([
    [22, 1],
    [22.07, 2],
  ])("a cue starting at y 997 stays on the page, one just below moves (size %f: %i page(s))", async (size, count) => {
    // 15 plain cues (44 px each), three of 24 px text (52) and one of the given size (1.5 x size + 16): 865 px for size 22.
    const sized = (i: number, s: number) => cue(i, "big", [{ text: "big", style: { size: s } }]);
    const list = [...cues(15), sized(15, 24), sized(16, 24), sized(17, 24), sized(18, size), cue(19, "last")];
    const { pages } = await layout(list, { timestamps: false });
    expect(pages).toHaveLength(count);
    const last = pages.flatMap((p) => body(p)).find((t) => t.text === "last")!;
    expect(last.y).toBeCloseTo(count === 1 ? 997 : 132, 5);
  });

  it("leaves the times out without timestamps", async () => {
    const { pages } = await layout([cue(1)], { timestamps: false });
    expect(pages[0]!.texts.some((t) => t.text.includes("–"))).toBe(false);
    expect(body(pages[0]!)[0]).toMatchObject({ text: "Line", y: 132 });
  });

  it("wraps words at 740 px and breaks lines at line feeds", async () => {
    const word = "abcdefghi"; // 72 px, 80 with its blank
    const text = `${Array(9).fill(word).join(" ")}\nnext`;
    const { pages } = await layout([cue(0, text)], { timestamps: false });
    const words = body(pages[0]!).filter((t) => t.text.trim());
    // Eight words and their blanks reach x = 694; the ninth (694 + 72 > 740) starts the next line.
    expect(words.map((t) => [t.x, t.y])).toEqual([
      ...Array.from({ length: 8 }, (_, i) => [54 + i * 80, 132]),
      [54, 160],
      [54, 188],
    ]);
  });

  it("draws a word wider than the text column character by character", async () => {
    const { pages } = await layout([cue(0, "x".repeat(100))], { timestamps: false });
    const chars = body(pages[0]!);
    expect(chars).toHaveLength(100);
    expect(chars.filter((t) => t.y === 132)).toHaveLength(85);
    expect(chars[85]).toMatchObject({ text: "x", x: 54, y: 160 });
  });

  it("sizes, fonts, flags and colours of runs; white and none become the ink", async () => {
    const { pages } = await layout([
      cue(0, "abcd", [
        { text: "a", style: { size: 40, bold: true, italic: true, font: "Noto Sans" } },
        { text: "b", style: { size: 5, underline: true, color: "#ffffff" } },
        { text: "c", style: { strike: true, color: "#ff0000" } },
        { text: "d", style: {} },
      ]),
    ], { timestamps: false });
    const page = pages[0]!;
    expect(body(page).map((t) => [t.text, t.x, t.font, t.fill])).toEqual([
      ["a", 54, 'italic bold 24px "Noto Sans", sans-serif', "#172033"],
      ["b", 66, '12px "Arial", sans-serif', "#172033"],
      ["c", 72, '16px "Arial", sans-serif', "#ff0000"],
      ["d", 80, '16px "Arial", sans-serif', "#172033"],
    ]);
    // Underline 1 px at y + 3, strike 1 px at y - size / 3, as wide as the piece.
    expect(page.rects.slice(2)).toEqual([
      { x: 66, y: 135, width: 6, height: 1, fill: "#172033" },
      { x: 72, y: 132 - 16 / 3, width: 8, height: 1, fill: "#ff0000" },
    ]);
  });

  it("grows the line height to 1.5 times the largest size on the line", async () => {
    const { pages } = await layout([cue(0, "big\nsmall", [{ text: "big", style: { size: 24 } }, { text: "\nsmall", style: {} }]), cue(1, "after")], { timestamps: false });
    const ys = body(pages[0]!).map((t) => [t.text, t.y]);
    // 24 px text: a 36 px line; the line feed resets to 28; the next cue follows after 28 + 16.
    expect(ys).toEqual([["big", 132], ["small", 168], ["after", 168 + 28 + 16]]);
  });

  it("continues a long cue on a new page, with the run's font set again", async () => {
    const text = Array.from({ length: 40 }, (_, i) => `row${i}`).join("\n");
    const { pages } = await layout([cue(0, text, [{ text, style: { bold: true } }])], { timestamps: false });
    expect(pages).toHaveLength(2);
    const first = body(pages[0]!);
    const second = body(pages[1]!);
    // Lines every 28 px from 132 while y + 16 <= 1055: 33 lines on the first page.
    expect(first).toHaveLength(33);
    expect(first.at(-1)!.y).toBe(132 + 32 * 28);
    expect(second[0]).toMatchObject({ text: "row33", x: 54, y: 132, font: 'bold 16px "Arial", sans-serif' });
    expect(second).toHaveLength(7);
  });

  it("shortens a long title to fit 686 px, then adds an ellipsis", async () => {
    // Bold 25px: 12.5 px a character, so 54 characters fit.
    const { pages } = await layout([cue(0)], { title: "T".repeat(200) });
    expect(pages[0]!.texts[0]!.text).toBe(`${"T".repeat(54)}…`);
    const short = await layout([cue(0)], { title: "T".repeat(54) });
    expect(short.pages[0]!.texts[0]!.text).toBe("T".repeat(54));
  });
});

describe("exportTranscriptCanvas", () => {
  let encoded = 0;
  beforeAll(async () => {
    // The page's own WebP encoder, from its wasm bytes (Node cannot fetch the module's URL).
    const require = createRequire(import.meta.url);
    const dir = require.resolve("@jsquash/webp/package.json").replace(/package\.json$/, "");
    const wasm = new WebAssembly.Module(readFileSync(`${dir}codec/enc/webp_enc_simd.wasm`));
    const module = await import("@jsquash/webp/encode");
    await module.init(wasm);
    setWebpEncoder((image, options) => {
      encoded++;
      return module.default(image, options);
    });
  });
  afterAll(() => setWebpEncoder(null));

  it("keeps the canvas's own PNG and JPEG", async () => {
    const canvas = fakeCanvasFactory()();
    expect((await exportTranscriptCanvas(canvas, "image/png")).type).toBe("image/png");
    expect((await exportTranscriptCanvas(canvas, "image/jpeg")).type).toBe("image/jpeg");
    expect(encoded).toBe(0);
  });

  it("encodes WebP itself when the canvas gives PNG for it", async () => {
    const canvas = fakeCanvasFactory()();
    canvas.width = 64;
    canvas.height = 32;
    const blob = await exportTranscriptCanvas(canvas, "image/webp");
    const bytes = new Uint8Array(await blob.arrayBuffer());
    expect(blob.type).toBe("image/webp");
    expect(new TextDecoder().decode(bytes.subarray(0, 4))).toBe("RIFF");
    expect(new TextDecoder().decode(bytes.subarray(8, 12))).toBe("WEBP");
    expect(encoded).toBe(1);
  });

  it("keeps a canvas's own WebP", async () => {
    const canvas = fakeCanvasFactory({ encodes: ["image/png", "image/webp"] })();
    expect((await exportTranscriptCanvas(canvas, "image/webp")).type).toBe("image/webp");
    expect(encoded).toBe(1);
  });

  it.each(["image/png", "image/jpeg"])("refuses %s when the canvas cannot give it", async (type) => {
    const fails = fakeCanvasFactory({ fails: [type] })();
    await expect(exportTranscriptCanvas(fails, type)).rejects.toThrow(`This browser cannot export ${type} images`);
  });

  it("refuses JPEG when the canvas gives PNG for it", async () => {
    const png = fakeCanvasFactory({ encodes: ["image/png"] })();
    await expect(exportTranscriptCanvas(png, "image/jpeg")).rejects.toThrow("This browser cannot export image/jpeg images");
  });
});
