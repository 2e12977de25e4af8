// PCX in the page: the palette-info repair the engine's decoder and writer
// need, and a reader that turns PCX bytes into RGBA pixels for a canvas.

const HEADER = 128;
const MAX_PIXELS = 100_000_000;

const u16 = (b: Uint8Array, at: number) => b[at]! | (b[at + 1]! << 8);

/**
 * A copy with the palette-info word set to 1 when an RLE 8-bit file of 1, 3
 * or 4 planes leaves it 0 (some readers refuse such files); anything else
 * comes back unchanged, as the same array.
 */
export function fixPcxPaletteInfo(bytes: Uint8Array): Uint8Array {
  if (bytes.length < HEADER) return bytes;
  const planes = bytes[65]!;
  const fixable =
    bytes[0] === 10 && bytes[1] === 5 && bytes[2] === 1 && bytes[3] === 8 && (planes === 1 || planes === 3 || planes === 4);
  if (!fixable || u16(bytes, 68) !== 0) return bytes;
  const fixed = bytes.slice();
  fixed[68] = 1;
  return fixed;
}

export interface RgbaImage {
  width: number;
  height: number;
  data: Uint8ClampedArray<ArrayBuffer>;
}

const broken = () => new Error("Could not decode the selected image");

/** Decodes a PCX file (1, 2, 4 or 8 bits in one plane, 1 bit in 4 planes, 8 bits in 3 or 4 planes). */
export function decodePcx(bytes: Uint8Array): RgbaImage {
  if (bytes.length < HEADER || bytes[0] !== 10) throw broken();
  const bits = bytes[3]!;
  const planes = bytes[65]!;
  const bytesPerLine = u16(bytes, 66);
  const width = u16(bytes, 8) - u16(bytes, 4) + 1;
  const height = u16(bytes, 10) - u16(bytes, 6) + 1;
  if (width <= 0 || height <= 0 || width * height > MAX_PIXELS) throw broken();
  const layout = `${bits}x${planes}`;
  if (!["1x1", "2x1", "4x1", "8x1", "1x4", "8x3", "8x4"].includes(layout)) throw broken();
  if (bytesPerLine * 8 < width * bits) throw broken();

  // Scan lines: every plane of a row, each bytesPerLine long.
  const lineBytes = bytesPerLine * planes;
  const plain = new Uint8Array(lineBytes * height);
  let at = HEADER;
  if (bytes[2] === 1) {
    let out = 0;
    while (out < plain.length && at < bytes.length) {
      const b = bytes[at++]!;
      if ((b & 0xc0) === 0xc0) {
        const run = Math.min(b & 0x3f, plain.length - out);
        const value = bytes[at++] ?? 0;
        plain.fill(value, out, out + run);
        out += run;
      } else {
        plain[out++] = b;
      }
    }
    if (out < plain.length) throw broken();
  } else {
    if (bytes.length - HEADER < plain.length) throw broken();
    plain.set(bytes.subarray(HEADER, HEADER + plain.length));
  }

  let palette: Uint8Array = bytes.subarray(16, 64);
  if (layout === "8x1") {
    const marker = bytes.length - 769;
    if (marker < at || bytes[marker] !== 12) throw broken();
    palette = bytes.subarray(marker + 1);
  }
  const data = new Uint8ClampedArray(width * height * 4);
  for (let y = 0; y < height; y++) {
    const row = plain.subarray(y * lineBytes, (y + 1) * lineBytes);
    for (let x = 0; x < width; x++) {
      const o = (y * width + x) * 4;
      data[o + 3] = 255;
      if (bits === 8 && planes >= 3) {
        data[o] = row[x]!;
        data[o + 1] = row[bytesPerLine + x]!;
        data[o + 2] = row[2 * bytesPerLine + x]!;
        if (planes === 4) data[o + 3] = row[3 * bytesPerLine + x]!;
        continue;
      }
      let index: number;
      if (planes === 4) {
        index = 0;
        for (let p = 0; p < 4; p++) index |= ((row[p * bytesPerLine + (x >> 3)]! >> (7 - (x & 7))) & 1) << p;
      } else {
        const bit = x * bits;
        index = (row[bit >> 3]! >> (8 - bits - (bit & 7))) & ((1 << bits) - 1);
      }
      if (bits === 1 && planes === 1) {
        const v = index ? 255 : 0;
        data[o] = data[o + 1] = data[o + 2] = v;
        continue;
      }
      data[o] = palette[index * 3]!;
      data[o + 1] = palette[index * 3 + 1]!;
      data[o + 2] = palette[index * 3 + 2]!;
    }
  }
  return { width, height, data };
}
