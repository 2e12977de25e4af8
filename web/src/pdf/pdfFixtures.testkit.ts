// Small PDFs for the page tests, written by pdf-lib (a real PDF writer), and
// a plain PNG encoder on zlib for pictures and for the tests' stand-in of
// the canvas encoder (jsdom has no canvas).
import { spawnSync } from "node:child_process";
import { deflateSync, inflateSync } from "node:zlib";
import { PDFDocument, StandardFonts } from "pdf-lib";

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes: Uint8Array): number {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff]! ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type: string, data: Uint8Array): Buffer {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "latin1");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

/** A PNG of 8-bit RGBA (channels 4) or RGB (channels 3) samples. */
export function encodePng(width: number, height: number, samples: Uint8Array | Uint8ClampedArray, channels: 3 | 4 = 4): Uint8Array {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = channels === 4 ? 6 : 2;
  const stride = width * channels;
  const raw = Buffer.alloc((stride + 1) * height);
  for (let y = 0; y < height; y++) raw.set(samples.subarray(y * stride, (y + 1) * stride), y * (stride + 1) + 1);
  return new Uint8Array(
    Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", ihdr), chunk("IDAT", deflateSync(raw)), chunk("IEND", new Uint8Array())]),
  );
}

/** Width, height and RGBA of a PNG this file wrote (8-bit RGBA, no filters). */
export function decodeOwnPng(bytes: Uint8Array): { width: number; height: number; rgba: Uint8Array } {
  const buffer = Buffer.from(bytes);
  const width = buffer.readUInt32BE(16);
  const height = buffer.readUInt32BE(20);
  let at = 8;
  const idat: Buffer[] = [];
  while (at < buffer.length) {
    const length = buffer.readUInt32BE(at);
    const type = buffer.toString("latin1", at + 4, at + 8);
    if (type === "IDAT") idat.push(buffer.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const rgba = new Uint8Array(width * height * 4);
  for (let y = 0; y < height; y++) rgba.set(raw.subarray(y * (width * 4 + 1) + 1, (y + 1) * (width * 4 + 1)), y * width * 4);
  return { width, height, rgba };
}

/** A solid RGB picture. */
export function solidPng(width: number, height: number, [r, g, b]: [number, number, number]): Uint8Array {
  const rgb = new Uint8Array(width * height * 3);
  for (let i = 0; i < width * height; i++) rgb.set([r, g, b], i * 3);
  return encodePng(width, height, rgb, 3);
}

export interface FixturePage {
  size?: [number, number];
  /** Text lines from the top, 20 points apart. */
  lines?: string[];
  images?: { png: Uint8Array; width: number; height: number }[];
}

export async function makePdf(pages: FixturePage[], info: { title?: string; author?: string; subject?: string; creator?: string } = {}): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (const spec of pages) {
    const [w, h] = spec.size ?? [612, 792];
    const page = doc.addPage([w, h]);
    (spec.lines ?? []).forEach((line, i) => page.drawText(line, { x: 50, y: h - 60 - i * 20, size: 12, font }));
    let x = 50;
    for (const image of spec.images ?? []) {
      const embedded = await doc.embedPng(image.png);
      page.drawImage(embedded, { x, y: 100, width: image.width, height: image.height });
      x += image.width + 10;
    }
  }
  if (info.title) doc.setTitle(info.title);
  if (info.author) doc.setAuthor(info.author);
  if (info.subject) doc.setSubject(info.subject);
  doc.setCreator(info.creator ?? "");
  doc.setProducer("");
  return doc.save();
}

export const hasTool = (program: string, args: string[] = ["-v"]): boolean => {
  const result = spawnSync(program, args, { stdio: "ignore" });
  return !result.error;
};
