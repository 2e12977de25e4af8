// The page's PCX reader against ImageMagick's: files ImageMagick wrote (8 bits
// in 1, 3 and 4 planes) and hand-made ones in the older layouts it reads.
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { decodePcx, fixPcxPaletteInfo } from "./pcx";

const convert = spawnSync("convert", ["-version"], { encoding: "utf8" }).stdout?.includes("ImageMagick") ? "convert" : null;
const dir = mkdtempSync(join(tmpdir(), "pcx-test-"));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

function im(args: string[]): Buffer {
  const r = spawnSync(convert!, args, { maxBuffer: 1 << 24 });
  if (r.status !== 0) throw new Error(`convert ${args.join(" ")}: ${r.stderr}`);
  return r.stdout;
}
/** What ImageMagick reads from a PCX file, as 8-bit RGBA. */
const imageMagickReads = (path: string) => new Uint8Array(im([path, "-depth", "8", "rgba:-"]));
/** What FFmpeg reads from it. */
const ffmpegReads = (path: string) =>
  new Uint8Array(spawnSync("ffmpeg", ["-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgba", "-"], { maxBuffer: 1 << 24 }).stdout);

/** A PCX file of the layout, its scan lines RLE-encoded byte by byte. */
function handmade(width: number, height: number, bits: number, planes: number, lines: number[][], egaPalette: number[]) {
  const bytesPerLine = Math.ceil((width * bits) / 16) * 2;
  const header = new Uint8Array(128);
  header.set([10, 5, 1, bits]);
  const view = new DataView(header.buffer);
  view.setUint16(8, width - 1, true);
  view.setUint16(10, height - 1, true);
  header.set(egaPalette, 16);
  header[65] = planes;
  view.setUint16(66, bytesPerLine, true);
  view.setUint16(68, 1, true);
  const body: number[] = [];
  for (const line of lines) {
    const padded = [...line];
    for (const b of padded) body.push(...(b >= 0xc0 ? [0xc1, b] : [b]));
  }
  return new Uint8Array([...header, ...body]);
}

describe.skipIf(!convert)("decodePcx", () => {
  const source = join(dir, "source.png");
  im(["-size", "9x6", "gradient:red-blue", "-fill", "lime", "-draw", "point 2,2", "-alpha", "set", "-channel", "A", "-fx", "i/w", source]);

  it.each([["Palette"], ["TrueColor"], ["TrueColorAlpha"]])("reads ImageMagick's %s PCX as ImageMagick does", (type) => {
    const path = join(dir, `${type}.pcx`);
    im([source, ...(type === "TrueColorAlpha" ? [] : ["-alpha", "off"]), "-type", type, path]);
    const image = decodePcx(new Uint8Array(readFileSync(path)));
    expect([image.width, image.height]).toEqual([9, 6]);
    expect([...image.data]).toEqual([...imageMagickReads(path)]);
  });

  // ImageMagick draws a set bit of a 1-bit file black; FFmpeg (the engine
  // that reads what the page makes of it) and most writers white: FFmpeg rules.
  it.each([
    // 1 bit, 1 plane: two rows of 10 pixels (2 bytes a line).
    ["1 bit, one plane", 10, 2, 1, 1, [[0b10110000, 0b11000000], [0b01001111, 0b00000000]], ffmpegReads],
    // 2 bits, 1 plane: four palette entries.
    ["2 bits, one plane", 5, 2, 2, 1, [[0b00011011, 0b11000000], [0b11100100, 0b00000000]], imageMagickReads],
    // 4 bits, 1 plane.
    ["4 bits, one plane", 3, 2, 4, 1, [[0x1f, 0x80], [0xe2, 0x50]], imageMagickReads],
    // 1 bit in 4 planes (EGA): each line holds 4 planes of 2 bytes.
    ["1 bit, four planes", 9, 2, 1, 4, [[0xf0, 0x80, 0xcc, 0x00, 0xaa, 0x80, 0x0f, 0x00], [0x01, 0x00, 0xff, 0x80, 0x80, 0x00, 0x3c, 0x00]], imageMagickReads],
  ])("reads a hand-made %s file as the other readers do", (_name, width, height, bits, planes, lines, oracle) => {
    const ega = Array.from({ length: 48 }, (_, i) => (i * 37 + 11) & 0xff);
    const bytes = handmade(width, height, bits, planes, lines, ega);
    const path = join(dir, `made-${bits}-${planes}.pcx`);
    writeFileSync(path, bytes);
    const image = decodePcx(bytes);
    expect([image.width, image.height]).toEqual([width, height]);
    expect([...image.data]).toEqual([...oracle(path)]);
  });

  it.each([
    ["too short", new Uint8Array(50)],
    ["not a PCX", new Uint8Array(200)],
    ["rows cut short", handmade(10, 2, 1, 1, [[0, 0]], new Array(48).fill(0))],
    ["an 8-bit file without its palette", handmade(2, 1, 8, 1, [[1, 2]], new Array(48).fill(0))],
  ])("refuses %s", (_name, bytes) => {
    expect(() => decodePcx(bytes)).toThrow("Could not decode the selected image");
  });
});

describe("fixPcxPaletteInfo", () => {
  const header = (changes: Record<number, number>, length = 128) => {
    const bytes = new Uint8Array(length);
    bytes.set([10, 5, 1, 8]);
    bytes[65] = 3;
    for (const [at, value] of Object.entries(changes)) bytes[Number(at)] = value;
    return bytes;
  };
  it.each([
    ["an RLE 8-bit file of 3 planes without palette info", 1, header({})],
    ["one of 1 plane", 1, header({ 65: 1 })],
    ["one of 4 planes", 1, header({ 65: 4 })],
    ["a file with palette info", 2, header({ 68: 2 })],
    ["a high palette-info byte", 0, header({ 69: 1 })],
    ["2 planes", 0, header({ 65: 2 })],
    ["4 bits a pixel", 0, header({ 3: 4 })],
    ["version 3", 0, header({ 1: 3 })],
    ["no RLE", 0, header({ 2: 0 })],
    ["another maker", 0, header({ 0: 11 })],
    ["127 bytes", 0, header({}, 127)],
  ])("%s gets palette-info byte %i", (_name, expected, bytes) => {
    const before = bytes.slice();
    const fixed = fixPcxPaletteInfo(bytes);
    expect(fixed[68] ?? 0).toBe(expected);
    expect([...bytes]).toEqual([...before]);
    if (expected !== 1) expect(fixed).toBe(bytes);
  });
});
