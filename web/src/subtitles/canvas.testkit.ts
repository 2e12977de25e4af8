// A page canvas for tests where there is no real one (jsdom, Node): text is
// measured as half its pixel size per character, every drawing call is
// recorded, and pages export as real PNG files of the canvas's size.
import { deflateSync } from "node:zlib";
import type { CanvasFactory, TranscriptCanvas, TranscriptContext } from "./transcript";

export interface DrawnText {
  text: string;
  x: number;
  y: number;
  font: string;
  fill: string;
}
export interface DrawnRect {
  x: number;
  y: number;
  width: number;
  height: number;
  fill: string;
}

export interface FakeCanvas extends TranscriptCanvas {
  texts: DrawnText[];
  rects: DrawnRect[];
  scaled: [number, number][];
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (bytes: Uint8Array) => {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 255]! ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};

/** A white greyscale PNG of the size. */
export function whitePng(width: number, height: number): Uint8Array {
  const chunk = (type: string, data: Uint8Array) => {
    const out = new Uint8Array(12 + data.length);
    const view = new DataView(out.buffer);
    view.setUint32(0, data.length);
    out.set(new TextEncoder().encode(type), 4);
    out.set(data, 8);
    view.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length)));
    return out;
  };
  const header = new Uint8Array(13);
  const view = new DataView(header.buffer);
  view.setUint32(0, width);
  view.setUint32(4, height);
  header.set([8, 0, 0, 0, 0], 8);
  const raw = new Uint8Array((width + 1) * height).fill(255);
  for (let y = 0; y < height; y++) raw[y * (width + 1)] = 0;
  const parts = [new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", header), chunk("IDAT", deflateSync(raw)), chunk("IEND", new Uint8Array())];
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

export interface FakeCanvasOptions {
  /** The types the canvas's own encoder gives (others come out as PNG, as WebKitGTK does for WebP). */
  encodes?: string[];
  /** When set, toBlob answers null for these types. */
  fails?: string[];
}

export function fakeCanvasFactory({ encodes = ["image/png", "image/jpeg"], fails = [] }: FakeCanvasOptions = {}): CanvasFactory & { made: FakeCanvas[] } {
  const made: FakeCanvas[] = [];
  const factory = () => {
    const texts: DrawnText[] = [];
    const rects: DrawnRect[] = [];
    const scaled: [number, number][] = [];
    const ctx: TranscriptContext = {
      font: "10px sans-serif",
      fillStyle: "#000000",
      scale: (x, y) => void scaled.push([x, y]),
      fillRect: (x, y, width, height) => void rects.push({ x, y, width, height, fill: String(ctx.fillStyle) }),
      fillText: (text, x, y) => void texts.push({ text, x, y, font: ctx.font, fill: String(ctx.fillStyle) }),
      measureText: (text) => ({ width: [...text].length * Number(/(\d+(?:\.\d+)?)px/.exec(ctx.font)?.[1] ?? 10) * 0.5 }),
      getImageData: (_x, _y, width, height) => ({ data: new Uint8ClampedArray(width * height * 4).fill(255), width, height, colorSpace: "srgb" }) as ImageData,
    };
    const canvas: FakeCanvas = {
      width: 300,
      height: 150,
      texts,
      rects,
      scaled,
      getContext: () => ctx,
      toBlob(callback, type = "image/png") {
        if (fails.includes(type)) return callback(null);
        const given = encodes.includes(type) ? type : "image/png";
        // The bytes are a PNG whatever the type: tests read sizes and names, not JPEG pixels.
        callback(new Blob([whitePng(Math.max(1, this.width >> 4), Math.max(1, this.height >> 4)) as Uint8Array<ArrayBuffer>], { type: given }));
      },
    };
    made.push(canvas);
    return canvas;
  };
  return Object.assign(factory, { made });
}
