// Encodes decoded PDF image pixels for the DOCX: photographs as JPEG through a
// canvas, everything else (or when the canvas fails) as PNG by our own encoder.
import { deflate } from "pako";

/** A blob's bytes; through FileReader where Blob has no arrayBuffer (older engines). */
export async function blobBytes(blob: Blob): Promise<Uint8Array> {
  if (typeof blob.arrayBuffer === "function") return new Uint8Array(await blob.arrayBuffer());
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error ?? new Error("Could not read image data"));
    reader.readAsArrayBuffer(blob);
  });
}

export interface RgbaImage { width: number; height: number; data: Uint8Array | Uint8ClampedArray }
export interface EncodedImage { data: Uint8Array; type: "jpg" | "png" }
export type ImageEncoder = (image: RgbaImage) => Promise<EncodedImage | null>;

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(bytes: Uint8Array): number {
  let c = 0xffffffff;
  for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type: string, body: Uint8Array): Uint8Array {
  const out = new Uint8Array(12 + body.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, body.length);
  for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i);
  out.set(body, 8);
  view.setUint32(8 + body.length, crc32(out.subarray(4, 8 + body.length)));
  return out;
}

export function isOpaque(image: RgbaImage): boolean {
  const d = image.data;
  for (let i = 3; i < d.length; i += 4) if (d[i] !== 255) return false;
  return true;
}

function paeth(a: number, b: number, c: number): number {
  const p = a + b - c;
  const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

/** PNG (RGB when opaque, else RGBA) with the cheapest filter chosen per row. */
export function encodePng(image: RgbaImage): Uint8Array {
  const { width, height, data } = image;
  if (!Number.isInteger(width) || !Number.isInteger(height) || width <= 0 || height <= 0 || data.length !== width * height * 4) {
    throw new Error("Cannot encode PNG with invalid dimensions " + width + "x" + height);
  }
  const opaque = isOpaque(image);
  const bpp = opaque ? 3 : 4;
  const stride = width * bpp;
  const raw = new Uint8Array(stride * height);
  for (let p = 0, q = 0; p < data.length; p += 4) {
    raw[q++] = data[p]; raw[q++] = data[p + 1]; raw[q++] = data[p + 2];
    if (!opaque) raw[q++] = data[p + 3];
  }
  const filtered = new Uint8Array((stride + 1) * height);
  const candidate = new Uint8Array(stride);
  const best = new Uint8Array(stride);
  for (let y = 0; y < height; y++) {
    const row = raw.subarray(y * stride, (y + 1) * stride);
    const up = y > 0 ? raw.subarray((y - 1) * stride, y * stride) : null;
    let bestSum = Infinity, bestType = 0;
    for (let type = 0; type < 5; type++) {
      let sum = 0;
      for (let x = 0; x < stride; x++) {
        const a = x >= bpp ? row[x - bpp] : 0;
        const b = up ? up[x] : 0;
        const c = up && x >= bpp ? up[x - bpp] : 0;
        const predictor = type === 0 ? 0 : type === 1 ? a : type === 2 ? b : type === 3 ? (a + b) >> 1 : paeth(a, b, c);
        const v = (row[x] - predictor) & 0xff;
        candidate[x] = v;
        sum += v < 128 ? v : 256 - v;
        if (sum >= bestSum) break;
      }
      if (sum < bestSum) { bestSum = sum; bestType = type; best.set(candidate); }
    }
    filtered[y * (stride + 1)] = bestType;
    filtered.set(best, y * (stride + 1) + 1);
  }
  const header = new Uint8Array(13);
  const hv = new DataView(header.buffer);
  hv.setUint32(0, width); hv.setUint32(4, height);
  header[8] = 8; header[9] = opaque ? 2 : 6;
  const parts = [new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", header),
    chunk("IDAT", deflate(filtered, { level: 6 })), chunk("IEND", new Uint8Array(0))];
  const total = parts.reduce((n, p) => n + p.length, 0);
  const png = new Uint8Array(total);
  let at = 0;
  for (const p of parts) { png.set(p, at); at += p.length; }
  return png;
}

/** More than 600 colours (5 bits a channel) among about 4,000 sampled pixels. */
export function looksPhotographic(image: RgbaImage): boolean {
  const pixels = image.width * image.height;
  if (pixels < 25_600 || !isOpaque(image)) return false;
  const step = Math.max(1, Math.floor(pixels / 4000));
  const seen = new Set<number>();
  const d = image.data;
  for (let p = 0; p < pixels; p += step) {
    const i = p * 4;
    seen.add(((d[i] >> 3) << 10) | ((d[i + 1] >> 3) << 5) | (d[i + 2] >> 3));
    if (seen.size > 600) return true;
  }
  return false;
}

async function canvasJpeg(image: RgbaImage): Promise<Uint8Array | null> {
  if (typeof document === "undefined") return null;
  const canvas = document.createElement("canvas");
  try {
    canvas.width = image.width;
    canvas.height = image.height;
    const ctx = canvas.getContext("2d");
    if (!ctx) return null;
    ctx.putImageData(new ImageData(new Uint8ClampedArray(image.data), image.width, image.height), 0, 0);
    const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/jpeg", 0.9));
    return blob ? await blobBytes(blob) : null;
  } catch {
    return null;
  } finally {
    canvas.width = 0;
    canvas.height = 0;
  }
}

export const encodeImage: ImageEncoder = async (image) => {
  if (looksPhotographic(image)) {
    const jpeg = await canvasJpeg(image);
    if (jpeg) return { data: jpeg, type: "jpg" };
  }
  return { data: encodePng(image), type: "png" };
};

/** pdf.js image kinds to RGBA: 1 = 1 bit grey (MSB first), 2 = RGB, 3 = RGBA. */
export function pixelsToRgba(width: number, height: number, kind: number, data: Uint8Array | Uint8ClampedArray): Uint8ClampedArray | null {
  const n = width * height;
  if (!Number.isInteger(width) || !Number.isInteger(height) || width <= 0 || height <= 0) return null;
  const out = new Uint8ClampedArray(n * 4);
  if (kind === 3) {
    if (data.length < n * 4) return null;
    out.set(data.subarray(0, n * 4));
  } else if (kind === 2) {
    if (data.length < n * 3) return null;
    for (let p = 0; p < n; p++) { out[p * 4] = data[p * 3]; out[p * 4 + 1] = data[p * 3 + 1]; out[p * 4 + 2] = data[p * 3 + 2]; out[p * 4 + 3] = 255; }
  } else if (kind === 1) {
    const rowBytes = Math.ceil(width / 8);
    if (data.length < rowBytes * height) return null;
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        const v = (data[y * rowBytes + (x >> 3)] >> (7 - (x & 7))) & 1 ? 255 : 0;
        const p = (y * width + x) * 4;
        out[p] = out[p + 1] = out[p + 2] = v; out[p + 3] = 255;
      }
    }
  } else {
    return null;
  }
  return out;
}
