// PDF compression on the PDF's own objects: images re-encoded and downsampled
// to a page resolution per level, every other Deflate or raw stream deflated
// again at level 9, the document saved with object streams. Runs in the
// conversion worker; Node runs it too, with codecs started from their bytes.
import { Inflate, deflate } from "pako";
import { PDFArray, PDFDict, PDFDocument, PDFName, PDFNumber, PDFObject, PDFRawStream, PDFRef } from "pdf-lib";
import { LEVEL_SETTINGS, type LevelSettings } from "./compressionLevels";
import type { ImageCodecs, RgbaPixels } from "./imageCodecs";

export type CodecLoader = () => Promise<ImageCodecs>;

/** Images declaring more pixels are left alone: decoding one would take gigabytes. */
export const MAX_IMAGE_PIXELS = 100_000_000;
/** A non-image stream that inflates past this is left as it is (a Deflate bomb, or simply too big to redo). */
const MAX_INFLATED_STREAM_BYTES = 256 * 1024 * 1024;

export const ENCRYPTED_PDF_MESSAGE =
  "The PDF is encrypted; remove its password or protection first, since its contents cannot be compressed while encrypted";

const loadWorkerCodecs: CodecLoader = async () => (await import("./imageCodecsBrowser")).loadBrowserImageCodecs();

interface Counters {
  processed: number;
  skipped: number;
  dual: number;
  streams: number;
}

const N = {
  Subtype: PDFName.of("Subtype"),
  Image: PDFName.of("Image"),
  Filter: PDFName.of("Filter"),
  DecodeParms: PDFName.of("DecodeParms"),
  Decode: PDFName.of("Decode"),
  Width: PDFName.of("Width"),
  Height: PDFName.of("Height"),
  BitsPerComponent: PDFName.of("BitsPerComponent"),
  ColorSpace: PDFName.of("ColorSpace"),
  Length: PDFName.of("Length"),
  Predictor: PDFName.of("Predictor"),
  Colors: PDFName.of("Colors"),
  Mask: PDFName.of("Mask"),
  Resources: PDFName.of("Resources"),
  XObject: PDFName.of("XObject"),
  N: PDFName.of("N"),
  FlateDecode: PDFName.of("FlateDecode"),
  DCTDecode: PDFName.of("DCTDecode"),
};

/**
 * Compresses a PDF at level 1..9 (3 when absent); answers the new file's bytes.
 * The input is not changed; it is not referenced past loading.
 * Throws "Invalid compression level: " + level outside 1..9, ENCRYPTED_PDF_MESSAGE
 * for an encrypted file, and pdf-lib's own message for a file it cannot read.
 */
export async function compressPdfBrowser(
  bytes: Uint8Array,
  level: number = 3,
  log: (line: string) => void = () => {},
  loadCodecs: CodecLoader = loadWorkerCodecs,
): Promise<Uint8Array> {
  const settings = Number.isInteger(level) && level >= 1 && level <= 9 ? LEVEL_SETTINGS[level] : null;
  if (!settings) throw new Error(`Invalid compression level: ${level}`);
  const codecs = settings.dpi !== null ? await loadCodecs() : null;

  log("Loading PDF...");
  const doc = await loadUnencrypted(bytes);
  // pdf-lib copied every object out of the file: let the file's own bytes go
  // (the caller hands over its only reference), so a big scan is not held twice.
  bytes = new Uint8Array(0);
  log(`Pages: ${doc.getPageCount()}`);
  log("");

  const counters: Counters = { processed: 0, skipped: 0, dual: 0, streams: 0 };
  if (codecs) {
    log("Compressing images...");
    await compressImages(doc, settings, codecs, counters, log);
    log(`Images processed: ${counters.processed}`);
    if (counters.dual > 0) log(`Dual compressed: ${counters.dual}`);
    log(`Images skipped: ${counters.skipped}`);
    log("");
  } else {
    log("Skipping image compression (lossless mode)");
    log("");
  }

  log("Recompressing content streams...");
  recompressStreams(doc, counters);
  log(`Streams recompressed: ${counters.streams}`);
  log("");

  log("Saving PDF...");
  return doc.save({ useObjectStreams: true, addDefaultPage: false, objectsPerTick: Infinity, updateFieldAppearances: false });
}

// pdf-lib can only read an encrypted file with decryption ignored, which would
// deflate ciphertext and save it under a dropped key: refuse instead.
async function loadUnencrypted(bytes: Uint8Array): Promise<PDFDocument> {
  let doc: PDFDocument;
  try {
    doc = await PDFDocument.load(bytes, { ignoreEncryption: true, updateMetadata: false, throwOnInvalidObject: false });
  } catch (error) {
    // Encrypted object streams parse as garbage; say what the file is.
    if (declaresEncryption(bytes)) throw new Error(ENCRYPTED_PDF_MESSAGE);
    throw error;
  }
  if (doc.isEncrypted) throw new Error(ENCRYPTED_PDF_MESSAGE);
  return doc;
}

function declaresEncryption(bytes: Uint8Array): boolean {
  const tail = bytes.subarray(Math.max(0, bytes.length - 65536));
  return /\/Encrypt\s*\d+\s+\d+\s+R/.test(new TextDecoder("latin1").decode(tail));
}

// ---- images ----

async function compressImages(
  doc: PDFDocument,
  settings: LevelSettings,
  codecs: ImageCodecs,
  counters: Counters,
  log: (line: string) => void,
): Promise<void> {
  const context = doc.context;
  const images = context
    .enumerateIndirectObjects()
    .filter((entry): entry is [PDFRef, PDFRawStream] => entry[1] instanceof PDFRawStream && entry[1].dict.get(N.Subtype) === N.Image);
  log(`Found ${images.length} images to process`);
  const pageSizeOf = pageSizeLookup(doc);
  const count = images.length;
  const one = async (index: number) => {
    const [ref, stream] = images[index]!;
    const k = index + 1;
    try {
      const outcome = await compressImage(doc, ref, stream, pageSizeOf(ref), settings, codecs, `[${k}/${count}]`, log);
      if (outcome === "processed" || outcome === "dual") counters.processed++;
      else counters.skipped++;
      if (outcome === "dual") counters.dual++;
    } catch (error) {
      log(`Error processing image ${k}: ${error instanceof Error ? error.message : String(error)}`);
      counters.skipped++;
    }
  };
  // Images are taken in object order and each one's codec work may run on a
  // lane of its own; every image writes only its own object, so the saved
  // bytes are the same whichever finishes first. At most `parallelism`
  // images are open at once, which bounds the pixels held.
  let next = 0;
  const runner = async () => {
    while (next < count) await one(next++);
  };
  try {
    await Promise.all(Array.from({ length: Math.max(1, Math.min(codecs.parallelism ?? 1, count)) }, runner));
  } finally {
    codecs.close?.();
  }
}

type Outcome = "processed" | "dual" | "skipped";

async function compressImage(
  doc: PDFDocument,
  ref: PDFRef,
  stream: PDFRawStream,
  page: { width: number; height: number },
  settings: LevelSettings,
  codecs: ImageCodecs,
  tag: string,
  log: (line: string) => void,
): Promise<Outcome> {
  const { dict } = stream;
  const context = doc.context;
  const width = numberOf(context.lookup(dict.get(N.Width)));
  const height = numberOf(context.lookup(dict.get(N.Height)));
  if (!width || !height || width < 1 || height < 1) return "skipped";
  const filters = filterNames(doc, dict);
  if (width * height > MAX_IMAGE_PIXELS) {
    log(`${tag} Skipping image of ${width}x${height} pixels (more than ${MAX_IMAGE_PIXELS.toLocaleString("en-US")})`);
    return "skipped";
  }
  const dpi = settings.dpi!;
  const quality = settings.quality!;
  const targetWidth = Math.round((page.width / 72) * dpi);
  const targetHeight = Math.round((page.height / 72) * dpi);
  const scale = Math.min(Math.max(targetWidth / width, targetHeight / height), 1);
  const downsampled = scale < 1;
  const newWidth = downsampled ? Math.max(1, Math.round(width * scale)) : width;
  const newHeight = downsampled ? Math.max(1, Math.round(height * scale)) : height;

  if (filters.includes("DCTDecode")) {
    log(`${tag} Processing JPEG (${width}x${height})`);
    // Only DCT alone or Deflate over DCT: the data under any other chain is not a JPEG we can read.
    const jpegOnly = filters.length === 1;
    const deflatedJpeg = filters.length === 2 && filters[0] === "FlateDecode" && filters[1] === "DCTDecode";
    if (!jpegOnly && !deflatedJpeg) return "skipped";
    const jpeg = deflatedJpeg ? inflateBounded(stream.contents, MAX_INFLATED_STREAM_BYTES) : stream.contents;
    const frame = jpegFrame(jpeg);
    // Gray and CMYK JPEGs would come back as RGB under their old colour space,
    // and a Decode array (inverted CMYK, mostly) would no longer fit: keep them.
    if (!frame || frame.components !== 3 || dict.has(N.Decode)) {
      log(`${tag} Keeping JPEG: ${frame ? `${frame.components} colour components` : "no readable frame header"}${dict.has(N.Decode) ? ", Decode array" : ""}`);
      return "skipped";
    }
    if (frame.width * frame.height > MAX_IMAGE_PIXELS) {
      log(`${tag} Skipping image of ${frame.width}x${frame.height} pixels (more than ${MAX_IMAGE_PIXELS.toLocaleString("en-US")})`);
      return "skipped";
    }
    const encoded = await codecs.recodeJpeg(jpeg, downsampled ? { width: newWidth, height: newHeight } : null, quality);
    let data = encoded;
    let outcome: Outcome = "processed";
    let filter: PDFObject = N.DCTDecode;
    if (settings.dualCompression) {
      const both = deflate(encoded, { level: 9 });
      if (both.length < encoded.length) {
        data = both;
        filter = context.obj([N.FlateDecode, N.DCTDecode]);
        outcome = "dual";
      }
    }
    dict.set(N.Filter, filter);
    dict.delete(N.DecodeParms);
    if (downsampled) {
      dict.set(N.Width, PDFNumber.of(newWidth));
      dict.set(N.Height, PDFNumber.of(newHeight));
    }
    replaceContents(doc, ref, dict, data);
    return outcome;
  }

  if (filters.includes("FlateDecode")) {
    log(`${tag} Processing Flate (${width}x${height})`);
    try {
      if (filters.length !== 1) return "skipped";
      const old = stream.contents;
      const parms = context.lookup(dict.get(N.DecodeParms));
      const parmsDict = parms instanceof PDFDict ? parms : null;
      const predictor = numberOf(parmsDict && context.lookup(parmsDict.get(N.Predictor))) ?? 1;
      const bits = numberOf(context.lookup(dict.get(N.BitsPerComponent))) ?? 8;
      const components = numberOf(parmsDict && context.lookup(parmsDict.get(N.Colors))) ?? colourComponents(doc, dict.get(N.ColorSpace));
      const expected = (width * height * components * bits) / 8;
      const inflated = inflateBounded(old, Math.max(expected, 1) + 65536);
      // A colour-key Mask holds sample values at the old depth, so such an image keeps its samples.
      const colourKeyed = context.lookup(dict.get(N.Mask)) instanceof PDFArray;
      const samplesUsable =
        predictor === 1 && (components === 1 || components === 3) && (bits === 8 || bits === 16) && inflated.length === expected && !colourKeyed;
      if (!samplesUsable) {
        const again = deflate(inflated, { level: 9 });
        if (again.length >= old.length) return "skipped";
        replaceContents(doc, ref, dict, again);
        return "processed";
      }
      let samples = bits === 16 ? highBytes(inflated) : inflated;
      let outWidth = width;
      let outHeight = height;
      if (settings.downsampleFlate && downsampled) {
        const resized = await codecs.resize(toRgba(samples, width, height, components), newWidth, newHeight);
        samples = fromRgba(resized, components);
        outWidth = newWidth;
        outHeight = newHeight;
      }
      const flate = deflate(samples, { level: 9 });
      let jpeg: Uint8Array | null = null;
      if (components === 3) {
        try {
          jpeg = await codecs.encodeJpeg(toRgba(samples, outWidth, outHeight, 3), quality);
        } catch {
          jpeg = null;
        }
      }
      const smaller = flate.length < old.length || (jpeg !== null && jpeg.length < old.length);
      if (!smaller && outWidth === width && outHeight === height && bits === 8) return "skipped";
      // Deflate keeps the pixels exact, so JPEG must win clearly.
      const useJpeg = jpeg !== null && jpeg.length < 0.9 * flate.length;
      dict.set(N.Filter, useJpeg ? N.DCTDecode : N.FlateDecode);
      dict.set(N.Width, PDFNumber.of(outWidth));
      dict.set(N.Height, PDFNumber.of(outHeight));
      dict.set(N.BitsPerComponent, PDFNumber.of(8));
      dict.delete(N.DecodeParms);
      replaceContents(doc, ref, dict, useJpeg ? jpeg! : flate);
      return "processed";
    } catch {
      return "skipped";
    }
  }
  return "skipped";
}

function replaceContents(doc: PDFDocument, ref: PDFRef, dict: PDFDict, data: Uint8Array): void {
  dict.set(N.Length, PDFNumber.of(data.length));
  doc.context.assign(ref, PDFRawStream.of(dict, data));
}

/** The page whose own XObjects name each image first gives its size; else the first page; else A4. */
function pageSizeLookup(doc: PDFDocument): (ref: PDFRef) => { width: number; height: number } {
  const pages = doc.getPages();
  const fallback = pages[0] ? pages[0].getSize() : { width: 595, height: 842 };
  const sizes = new Map<string, { width: number; height: number }>();
  for (const page of pages) {
    const resources = doc.context.lookup(page.node.get(N.Resources));
    if (!(resources instanceof PDFDict)) continue;
    const xobjects = doc.context.lookup(resources.get(N.XObject));
    if (!(xobjects instanceof PDFDict)) continue;
    let size: { width: number; height: number } | null = null;
    for (const value of xobjects.values()) {
      if (!(value instanceof PDFRef) || sizes.has(value.tag)) continue;
      size ??= page.getSize();
      sizes.set(value.tag, size);
    }
  }
  return (ref) => sizes.get(ref.tag) ?? fallback;
}

function filterNames(doc: PDFDocument, dict: PDFDict): string[] {
  const filter = doc.context.lookup(dict.get(N.Filter));
  if (filter instanceof PDFName) return [filter.decodeText()];
  if (filter instanceof PDFArray) {
    return filter.asArray().map((entry) => {
      const name = doc.context.lookup(entry);
      return name instanceof PDFName ? name.decodeText() : "?";
    });
  }
  return [];
}

function numberOf(value: PDFObject | null | undefined): number | null {
  return value instanceof PDFNumber ? value.asNumber() : null;
}

/** Colour components of an image's colour space: 1, 3, or 0 for any other kind (CMYK, indexed, separations). */
function colourComponents(doc: PDFDocument, entry: PDFObject | undefined): number {
  const space = doc.context.lookup(entry);
  if (space === undefined) return 3;
  const nameOf = (value: PDFObject | undefined) => {
    const resolved = doc.context.lookup(value);
    return resolved instanceof PDFName ? resolved.decodeText() : "";
  };
  const family = space instanceof PDFArray ? nameOf(space.get(0)) : nameOf(space);
  switch (family) {
    case "DeviceGray":
    case "CalGray":
    case "G":
      return 1;
    case "DeviceRGB":
    case "CalRGB":
    case "Lab":
    case "RGB":
      return 3;
    case "ICCBased": {
      const profile = doc.context.lookup((space as PDFArray).get(1));
      const count = profile instanceof PDFRawStream ? numberOf(doc.context.lookup(profile.dict.get(N.N))) : null;
      return count === 1 || count === 3 ? count : 0;
    }
    default:
      return 0;
  }
}

/** Width, height and component count from a JPEG's frame header, or null when it has none. */
export function jpegFrame(jpeg: Uint8Array): { width: number; height: number; components: number } | null {
  if (jpeg.length < 4 || jpeg[0] !== 0xff || jpeg[1] !== 0xd8) return null;
  let at = 2;
  while (at + 4 <= jpeg.length) {
    if (jpeg[at] !== 0xff) return null;
    const marker = jpeg[at + 1]!;
    if (marker === 0xff) {
      at++;
      continue;
    }
    if (marker === 0xd8 || (marker >= 0xd0 && marker <= 0xd7) || marker === 0x01) {
      at += 2;
      continue;
    }
    const length = (jpeg[at + 2]! << 8) | jpeg[at + 3]!;
    if (length < 2) return null;
    const isFrame = marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;
    if (isFrame) {
      if (at + 10 > jpeg.length) return null;
      return {
        height: (jpeg[at + 5]! << 8) | jpeg[at + 6]!,
        width: (jpeg[at + 7]! << 8) | jpeg[at + 8]!,
        components: jpeg[at + 9]!,
      };
    }
    if (marker === 0xda || marker === 0xd9) return null;
    at += 2 + length;
  }
  return null;
}

function highBytes(samples: Uint8Array): Uint8Array {
  const out = new Uint8Array(samples.length >> 1);
  for (let i = 0; i < out.length; i++) out[i] = samples[i * 2]!;
  return out;
}

function toRgba(samples: Uint8Array, width: number, height: number, components: number): RgbaPixels {
  const data = new Uint8ClampedArray(width * height * 4);
  for (let p = 0, s = 0; p < data.length; p += 4, s += components) {
    if (components === 1) {
      data[p] = data[p + 1] = data[p + 2] = samples[s]!;
    } else {
      data[p] = samples[s]!;
      data[p + 1] = samples[s + 1]!;
      data[p + 2] = samples[s + 2]!;
    }
    data[p + 3] = 255;
  }
  return { data, width, height };
}

function fromRgba(pixels: RgbaPixels, components: number): Uint8Array {
  const { data } = pixels;
  const out = new Uint8Array(pixels.width * pixels.height * components);
  for (let p = 0, s = 0; s < out.length; p += 4, s += components) {
    out[s] = data[p]!;
    if (components === 3) {
      out[s + 1] = data[p + 1]!;
      out[s + 2] = data[p + 2]!;
    }
  }
  return out;
}

/** Inflates, failing past `limit` bytes or on damaged data. */
function inflateBounded(data: Uint8Array, limit: number): Uint8Array {
  const inflater = new Inflate({ chunkSize: 1 << 20 });
  const chunks: Uint8Array[] = [];
  let total = 0;
  inflater.onData = (chunk) => {
    total += chunk.length;
    if (total > limit) throw new Error(`Stream inflates to more than ${limit} bytes`);
    chunks.push(chunk);
  };
  inflater.push(data, true);
  if (inflater.err) throw new Error(inflater.msg || "Damaged Deflate data");
  if (!inflater.ended) throw new Error("Truncated Deflate data");
  if (chunks.length === 1) return chunks[0]!;
  const out = new Uint8Array(total);
  let at = 0;
  for (const chunk of chunks) {
    out.set(chunk, at);
    at += chunk.length;
  }
  return out;
}

// ---- other streams ----

function recompressStreams(doc: PDFDocument, counters: Counters): void {
  for (const [ref, object] of doc.context.enumerateIndirectObjects()) {
    if (!(object instanceof PDFRawStream) || object.dict.get(N.Subtype) === N.Image) continue;
    const filters = filterNames(doc, object.dict);
    const flate = filters.length === 1 && filters[0] === "FlateDecode";
    if (!flate && filters.length !== 0) continue;
    // Parameters without a filter would apply to the Deflate added here.
    if (!flate && object.dict.has(N.DecodeParms)) continue;
    let plain: Uint8Array;
    try {
      plain = flate ? inflateBounded(object.contents, MAX_INFLATED_STREAM_BYTES) : object.contents;
    } catch {
      continue;
    }
    const again = deflate(plain, { level: 9 });
    if (again.length >= object.contents.length) continue;
    object.dict.set(N.Filter, N.FlateDecode);
    replaceContents(doc, ref, object.dict, again);
    counters.streams++;
  }
}
