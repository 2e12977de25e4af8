// @vitest-environment node
// The compressor on real files: fixtures come from ImageMagick, img2pdf, qpdf
// and pdf-lib, the outputs are read back by poppler's pdfimages and pdftoppm
// and every one must pass qpdf --check.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { deflate, Inflate } from "pako";
import { PDFDocument, PDFName, PDFNumber, PDFRawStream, PDFRef, StandardFonts } from "pdf-lib";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { compressPdfBrowser, ENCRYPTED_PDF_MESSAGE, jpegFrame } from "./compressBrowser";
import { normaliseCompressionLevel } from "./compressionLevels";
import type { ImageCodecs } from "./imageCodecs";
import { loadNodeCodecLanes, loadNodeImageCodecs } from "./imageCodecs.testkit";
import { createLanePool, type LaneLike } from "./codecLanes";
import { Worker } from "node:worker_threads";

const has = (tool: string) => spawnSync("sh", ["-c", 'command -v "$0"', tool]).status === 0;
const missing = ["img2pdf", "qpdf", "pdfimages", "pdftoppm", "convert"].filter((t) => !has(t));
if (missing.length) console.log(`skipped: needs ${missing.join(", ")}`);

let dir = "";
beforeAll(() => {
  dir = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), "compress-"));
});
afterAll(() => rmSync(dir, { recursive: true, force: true }));

const path = (name: string) => join(dir, name);
const run = (tool: string, args: string[]) => execFileSync(tool, args, { encoding: "utf8" });

interface ListedImage {
  width: number;
  height: number;
  color: string;
  comp: number;
  bpc: number;
  enc: string;
}
/** pdfimages -list rows: the images as poppler reads them. */
function listImages(file: string): ListedImage[] {
  return run("pdfimages", ["-list", file])
    .split("\n")
    .slice(2)
    .filter((line) => line.trim())
    .map((line) => {
      const c = line.trim().split(/\s+/);
      return { width: +c[3]!, height: +c[4]!, color: c[5]!, comp: +c[6]!, bpc: +c[7]!, enc: c[8]! };
    });
}

/** Compresses a file at a level, writes the result beside it, and holds it to qpdf --check. */
async function compressFile(source: string, level: number, codecs: () => Promise<ImageCodecs> = loadNodeImageCodecs) {
  const lines: string[] = [];
  const out = await compressPdfBrowser(new Uint8Array(readFileSync(source)), level, (l) => lines.push(l), codecs);
  const target = source.replace(/\.pdf$/, `-L${level}.pdf`);
  writeFileSync(target, out);
  const check = spawnSync("qpdf", ["--check", target], { encoding: "utf8" });
  expect(check.status, `${target}: ${check.stdout}${check.stderr}`).toBe(0);
  return { target, log: lines, bytes: out };
}

/** A one-page PDF holding one image XObject drawn over the page. */
async function pdfWithImage(name: string, image: Record<string, unknown>, data: Uint8Array, page: [number, number] = [595, 842]) {
  const doc = await PDFDocument.create();
  const context = doc.context;
  const stream = context.stream(data, { Type: "XObject", Subtype: "Image", Length: data.length, ...image });
  const ref = context.register(stream);
  const p = doc.addPage(page);
  p.node.setXObject(PDFName.of("Im1"), ref);
  const content = context.stream(`q ${page[0]} 0 0 ${page[1]} 0 0 cm /Im1 Do Q`);
  p.node.set(PDFName.of("Contents"), context.register(content));
  const file = path(name);
  writeFileSync(file, await doc.save({ useObjectStreams: false }));
  return file;
}

/** The stored bytes and dictionary entries of every image of a file. */
async function imageObjects(bytes: Uint8Array) {
  const doc = await PDFDocument.load(bytes, { updateMetadata: false });
  return doc.context
    .enumerateIndirectObjects()
    .filter(([, o]) => o instanceof PDFRawStream && o.dict.get(PDFName.of("Subtype")) === PDFName.of("Image"))
    .map(([ref, o]) => {
      const s = o as PDFRawStream;
      const num = (key: string) => (s.dict.get(PDFName.of(key)) as PDFNumber | undefined)?.asNumber();
      return { ref: ref as PDFRef, contents: s.contents, filter: String(s.dict.get(PDFName.of("Filter"))), width: num("Width"), height: num("Height"), bpc: num("BitsPerComponent") };
    });
}

function inflate(data: Uint8Array): Uint8Array {
  const inflater = new Inflate();
  inflater.push(data, true);
  return (inflater as unknown as { result: Uint8Array }).result;
}

/** Smooth two-dimensional content: Deflate does poorly on it and JPEG well. */
function smoothSamples(width: number, height: number, components: number, bytesPerSample = 1): Uint8Array {
  const out = new Uint8Array(width * height * components * bytesPerSample);
  let i = 0;
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++)
      for (let c = 0; c < components; c++) {
        const v = 128 + 60 * Math.sin((x + c * 17) / 23) + 60 * Math.cos((y * (c + 1)) / 31) + ((x * 7 + y * 13) % 5);
        const sample = Math.max(0, Math.min(255, Math.round(v)));
        out[i++] = sample;
        if (bytesPerSample === 2) out[i++] = (x * 31 + y) & 0xff; // the low byte: noise that 8-bit drops
      }
  return out;
}

describe("compression levels", () => {
  it.each([
    [0, 0],
    [1, 1],
    [9, 9],
    [12, 3],
    [-1, 3],
    [2.5, 3],
    ["x", 3],
    ["7", 7],
    ["", 3],
    [undefined, 3],
    [NaN, 3],
  ])("%j is level %i", (given, level) => {
    expect(normaliseCompressionLevel(given)).toBe(level);
  });

  it.each([0, 10, -3, 2.5, NaN])("the worker refuses level %s", async (level) => {
    await expect(compressPdfBrowser(new Uint8Array(), level)).rejects.toThrow(`Invalid compression level: ${level}`);
  });
});

describe.skipIf(missing.length > 0)("compressPdfBrowser on real files", { timeout: 60000 }, () => {
  it("takes a 3000x2000 JPEG on a 595x842 page to 2631x1754 at level 3", async () => {
    const jpg = path("photo.jpg");
    run("convert", ["-size", "750x500", "plasma:fractal", "-resize", "3000x2000!", "-quality", "92", jpg]);
    const source = path("photo.pdf");
    run("img2pdf", ["--pagesize", "595ptx842pt", "-o", source, jpg]);
    const { target, log } = await compressFile(source, 3);
    expect(listImages(target)).toEqual([{ width: 2631, height: 1754, color: "rgb", comp: 3, bpc: 8, enc: "jpeg" }]);
    expect(log).toContain("Found 1 images to process");
    expect(log).toContain("[1/1] Processing JPEG (3000x2000)");
    expect(log).toContain("Images processed: 1");
    expect(log).toContain("Images skipped: 0");
    expect(log).not.toContain("Dual compressed: 0");
    // Never enlarged: at level 9 (20 DPI) it shrinks further, and a small image keeps its size.
    expect(listImages((await compressFile(source, 9)).target)[0]).toMatchObject({ width: 351, height: 234 });
  });

  it("keeps a small JPEG's size and still re-encodes it at level 2", async () => {
    const jpg = path("small.jpg");
    run("convert", ["-size", "300x200", "gradient:red-blue", "-quality", "40", jpg]);
    const source = path("small.pdf");
    run("img2pdf", ["-o", source, jpg]);
    const before = (await imageObjects(new Uint8Array(readFileSync(source))))[0]!;
    const { target, bytes } = await compressFile(source, 2);
    expect(listImages(target)).toEqual([{ width: 300, height: 200, color: "rgb", comp: 3, bpc: 8, enc: "jpeg" }]);
    const after = (await imageObjects(bytes))[0]!;
    expect(Buffer.from(after.contents).equals(Buffer.from(before.contents))).toBe(false);
  });

  it.each([
    ["gray", 1, "DeviceGray", "image", "gray"],
    ["rgb", 3, "DeviceRGB", "jpeg", "rgb"],
  ])("a %s Flate image: JPEG only when it has three components", async (name, components, space, enc, color) => {
    const samples = smoothSamples(1200, 1600, components);
    const source = await pdfWithImage(`flate-${name}.pdf`, { Width: 1200, Height: 1600, ColorSpace: space, BitsPerComponent: 8, Filter: "FlateDecode" }, deflate(samples, { level: 1 }));
    const { target, log } = await compressFile(source, 6);
    // 50 DPI on A4: 413x585 from 1200x1600.
    expect(listImages(target)).toEqual([{ width: 439, height: 585, color, comp: components, bpc: 8, enc }]);
    expect(log).toContain("[1/1] Processing Flate (1200x1600)");
    expect(log).toContain("Images processed: 1");
  });

  // The JPEG must beat Deflate by more than 10 %: the real encoder's output is padded to a set share of the Deflate size.
  it.each([
    [0.95, "image"],
    [0.9, "image"],
    [0.89, "jpeg"],
  ])("an RGB Flate image whose JPEG is %s of its Deflate size is stored as %s", async (share, enc) => {
    const samples = smoothSamples(160, 120, 3);
    const flateSize = deflate(samples, { level: 9 }).length;
    const source = await pdfWithImage(`share-${share}.pdf`, { Width: 160, Height: 120, ColorSpace: "DeviceRGB", BitsPerComponent: 8, Filter: "FlateDecode" }, deflate(samples, { level: 0 }));
    const padded = async (): Promise<ImageCodecs> => {
      const real = await loadNodeImageCodecs();
      return {
        ...real,
        async encodeJpeg(pixels, quality) {
          const jpeg = await real.encodeJpeg(pixels, quality);
          const size = Math.ceil(share * flateSize);
          expect(jpeg.length).toBeLessThan(size);
          const out = new Uint8Array(size); // bytes after the end marker are ignored by readers
          out.set(jpeg);
          return out;
        },
      };
    };
    const { target } = await compressFile(source, 2, padded);
    expect(listImages(target)[0]).toMatchObject({ width: 160, height: 120, enc });
  });

  it("makes 16-bit Flate images 8-bit without downsampling, keeping each sample's high byte", async () => {
    const gray16 = smoothSamples(100, 80, 1, 2);
    const grayFile = await pdfWithImage("gray16.pdf", { Width: 100, Height: 80, ColorSpace: "DeviceGray", BitsPerComponent: 16, Filter: "FlateDecode" }, deflate(gray16, { level: 9 }));
    const gray = await compressFile(grayFile, 2);
    expect(listImages(gray.target)).toEqual([{ width: 100, height: 80, color: "gray", comp: 1, bpc: 8, enc: "image" }]);
    const stored = inflate((await imageObjects(gray.bytes))[0]!.contents);
    expect(Buffer.from(stored).equals(Buffer.from(gray16.filter((_, i) => i % 2 === 0)))).toBe(true);

    const rgb16 = smoothSamples(100, 80, 3, 2);
    const rgbFile = await pdfWithImage("rgb16.pdf", { Width: 100, Height: 80, ColorSpace: "DeviceRGB", BitsPerComponent: 16, Filter: "FlateDecode" }, deflate(rgb16, { level: 9 }));
    expect(listImages((await compressFile(rgbFile, 2)).target)[0]).toMatchObject({ width: 100, height: 80, bpc: 8 });
  });

  it("leaves every image alone at level 1 without loading the codecs, and still recompresses streams", async () => {
    const jpg = path("l1.jpg");
    run("convert", ["-size", "600x400", "plasma:fractal", "-resize", "2400x1600!", jpg]);
    const source = path("l1.pdf");
    run("img2pdf", ["-o", source, jpg]);
    const flate = await pdfWithImage("l1-flate.pdf", { Width: 1200, Height: 1600, ColorSpace: "DeviceRGB", BitsPerComponent: 8, Filter: "FlateDecode" }, deflate(smoothSamples(1200, 1600, 3), { level: 1 }));
    for (const file of [source, flate]) {
      const before = await imageObjects(new Uint8Array(readFileSync(file)));
      const { bytes, log } = await compressFile(file, 1, () => Promise.reject(new Error("codecs loaded at level 1")));
      const after = await imageObjects(bytes);
      expect(after.map((i) => Buffer.from(i.contents).toString("base64"))).toEqual(before.map((i) => Buffer.from(i.contents).toString("base64")));
      expect(log).toContain("Skipping image compression (lossless mode)");
      expect(log.some((l) => l.startsWith("Found "))).toBe(false);
    }
  });

  it("recompresses the streams of a document without images at level 5", async () => {
    const doc = await PDFDocument.create();
    const page = doc.addPage([595, 842]);
    page.node.setFontDictionary(PDFName.of("F1"), (await doc.embedFont(StandardFonts.Helvetica)).ref);
    const text = Array.from({ length: 200 }, (_, i) => `BT /F1 10 Tf 40 ${800 - i * 4} Td (Line ${i} of a plain report) Tj ET`).join("\n");
    page.node.set(PDFName.of("Contents"), doc.context.register(doc.context.stream(text)));
    const source = path("text.pdf");
    writeFileSync(source, await doc.save({ useObjectStreams: false }));
    const { log, bytes } = await compressFile(source, 5);
    expect(log).toContain("Found 0 images to process");
    expect(log).toContain("Images processed: 0");
    expect(log).toContain("Streams recompressed: 1");
    expect(bytes.length).toBeLessThan(readFileSync(source).length);
    const rendered = (file: string) => execFileSync("pdftotext", [file, "-"], { encoding: "utf8" });
    expect(rendered(source)).toContain("Line 199 of a plain report");
    expect(rendered(source.replace(/\.pdf$/, "-L5.pdf"))).toBe(rendered(source));
  });

  it.each([
    ["gray", ["-colorspace", "Gray"], "gray"],
    ["cmyk", ["-colorspace", "CMYK"], "cmyk"],
  ])("leaves a %s JPEG untouched", async (name, convertArgs, color) => {
    const jpg = path(`${name}.jpg`);
    run("convert", ["-size", "600x450", "plasma:fractal", "-resize", "2400x1800!", ...convertArgs, "-quality", "90", jpg]);
    const source = path(`${name}-jpeg.pdf`);
    run("img2pdf", ["-o", source, jpg]);
    const { target, bytes, log } = await compressFile(source, 5);
    expect(listImages(target)).toEqual([expect.objectContaining({ width: 2400, height: 1800, color, enc: "jpeg" })]);
    const before = await imageObjects(new Uint8Array(readFileSync(source)));
    expect(Buffer.from((await imageObjects(bytes))[0]!.contents).equals(Buffer.from(before[0]!.contents))).toBe(true);
    expect(log).toContain("Images skipped: 1");
    const render = (file: string) => execFileSync("pdftoppm", ["-r", "20", file]);
    expect(render(target).equals(render(source))).toBe(true);
  });

  it("leaves a JPEG with a Decode array untouched", async () => {
    const jpg = path("inverted.jpg");
    run("convert", ["-size", "1600x1200", "gradient:yellow-navy", jpg]);
    const data = new Uint8Array(readFileSync(jpg));
    const source = await pdfWithImage("decode.pdf", { Width: 1600, Height: 1200, ColorSpace: "DeviceRGB", BitsPerComponent: 8, Filter: "DCTDecode", Decode: [1, 0, 1, 0, 1, 0] }, data);
    const { bytes, log } = await compressFile(source, 7);
    expect(Buffer.from((await imageObjects(bytes))[0]!.contents).equals(Buffer.from(data))).toBe(true);
    expect(log).toContain("Images skipped: 1");
  });

  it.each([
    ["declared by the dictionary", 20000, 20000, false],
    ["declared by the JPEG frame only", 300, 200, true],
  ])("skips an image of more than 100,000,000 pixels %s, without decoding it", async (_, width, height, patchFrame) => {
    const jpg = path("huge.jpg");
    run("convert", ["-size", "300x200", "gradient:red-blue", jpg]);
    const data = new Uint8Array(readFileSync(jpg));
    if (patchFrame) {
      const at = data.findIndex((b, i) => b === 0xff && (data[i + 1] === 0xc0 || data[i + 1] === 0xc2));
      data.set([0x30, 0xd4, 0x30, 0xd4], at + 5); // 12500 x 12500
      expect(jpegFrame(data)).toEqual({ width: 12500, height: 12500, components: 3 });
    }
    const source = await pdfWithImage(`huge-${patchFrame}.pdf`, { Width: width, Height: height, ColorSpace: "DeviceRGB", BitsPerComponent: 8, Filter: "DCTDecode" }, data);
    let decoded = 0;
    const counting = async (): Promise<ImageCodecs> => {
      const real = await loadNodeImageCodecs();
      return { ...real, decodeJpeg: (b) => (decoded++, real.decodeJpeg(b)) };
    };
    const { bytes, log } = await compressFile(source, 3, counting);
    expect(decoded).toBe(0);
    expect(log.some((l) => /Skipping image of \d+x\d+ pixels/.test(l))).toBe(true);
    expect(Buffer.from((await imageObjects(bytes))[0]!.contents).equals(Buffer.from(data))).toBe(true);
  });

  it.each([
    ["with object streams", ["--object-streams=generate"]],
    ["without object streams", ["--object-streams=disable"]],
    ["with an empty user password", ["--object-streams=preserve"], ""],
  ])("refuses a qpdf-encrypted file %s", async (name, extra, user = "secret") => {
    const jpg = path("enc.jpg");
    run("convert", ["-size", "200x150", "plasma:fractal", "-resize", "800x600!", jpg]);
    const plain = path("enc-plain.pdf");
    run("img2pdf", ["-o", plain, jpg]);
    const source = path(`enc-${name.replace(/\W+/g, "-")}.pdf`);
    run("qpdf", [...extra, "--encrypt", user, "owner", "256", "--", plain, source]);
    await expect(compressPdfBrowser(new Uint8Array(readFileSync(source)), 3, () => {}, loadNodeImageCodecs)).rejects.toThrow(ENCRYPTED_PDF_MESSAGE);
  });

  it("fails on a file that is not a PDF with pdf-lib's message", async () => {
    await expect(compressPdfBrowser(new TextEncoder().encode("not a pdf at all"), 3, () => {}, loadNodeImageCodecs)).rejects.toThrow(/PDF|header/i);
  });
});

/** A PDF of one page per image, each image an XObject drawn over its page. */
async function pdfWithImages(name: string, images: { dict: Record<string, unknown>; data: Uint8Array }[]) {
  const doc = await PDFDocument.create();
  const context = doc.context;
  for (const image of images) {
    const ref = context.register(context.stream(image.data, { Type: "XObject", Subtype: "Image", Length: image.data.length, ...image.dict }));
    const p = doc.addPage([595, 842]);
    p.node.setXObject(PDFName.of("Im1"), ref);
    p.node.set(PDFName.of("Contents"), context.register(context.stream("q 595 0 0 842 0 0 cm /Im1 Do Q")));
  }
  const file = path(name);
  writeFileSync(file, await doc.save({ useObjectStreams: false }));
  return file;
}

describe.skipIf(missing.length > 0)("compression with the codecs on lanes", { timeout: 120000 }, () => {
  // Large pictures first and small ones after, so later images finish before
  // earlier ones; a gray JPEG the codecs never see; an RGB Flate image that
  // goes through resize and encode on a lane; a damaged JPEG whose failure
  // comes back from a lane.
  let source = "";
  beforeAll(async () => {
    const jpeg = (name: string, args: string[]) => {
      const file = path(name);
      run("convert", [...args, file]);
      return new Uint8Array(readFileSync(file));
    };
    const rgb = (w: number, h: number, seed: number) =>
      jpeg(`lane-${w}x${h}.jpg`, ["-seed", String(seed), "-size", `${w >> 2}x${h >> 2}`, "plasma:fractal", "-resize", `${w}x${h}!`, "-quality", "90"]);
    const dct = (data: Uint8Array, w: number, h: number) => ({ dict: { Width: w, Height: h, ColorSpace: "DeviceRGB", BitsPerComponent: 8, Filter: "DCTDecode" }, data });
    const gray = jpeg("lane-gray.jpg", ["-size", "400x300", "gradient:black-white", "-colorspace", "Gray", "-quality", "80"]);
    // A frame header of three components and nothing to decode after it.
    const damaged = new Uint8Array([0xff, 0xd8, 0xff, 0xc0, 0, 17, 8, 2, 0x58, 3, 0x20, 3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0, 0xff, 0xd9]);
    source = await pdfWithImages("lanes.pdf", [
      dct(rgb(2400, 1600, 1), 2400, 1600),
      dct(rgb(1800, 2400, 2), 1800, 2400),
      dct(rgb(320, 240, 3), 320, 240),
      { dict: { Width: 400, Height: 300, ColorSpace: "DeviceGray", BitsPerComponent: 8, Filter: "DCTDecode" }, data: gray },
      dct(damaged, 800, 600),
      { dict: { Width: 1200, Height: 1600, ColorSpace: "DeviceRGB", BitsPerComponent: 8, Filter: "FlateDecode" }, data: deflate(smoothSamples(1200, 1600, 3), { level: 1 }) },
      dct(rgb(640, 480, 4), 640, 480),
      dct(rgb(1800, 1200, 5), 1800, 1200),
    ]);
  }, 120000);

  it("saves the same bytes and logs the same lines as one thread, at a downsampling and a dual-compression level", async () => {
    for (const level of [3, 6]) {
      const input = new Uint8Array(readFileSync(source));
      const serialLog: string[] = [];
      const serial = await compressPdfBrowser(input.slice(), level, (l) => serialLog.push(l), loadNodeImageCodecs);
      const lanesLog: string[] = [];
      const parallel = await compressPdfBrowser(input.slice(), level, (l) => lanesLog.push(l), () => loadNodeCodecLanes(3));
      expect(Buffer.from(parallel).equals(Buffer.from(serial)), `level ${level}`).toBe(true);
      // The same lines; a failure may be reported after later images started.
      expect([...lanesLog].sort()).toEqual([...serialLog].sort());
      const processing = (log: string[]) => log.filter((l) => / Processing /.test(l));
      expect(processing(lanesLog)).toEqual(processing(serialLog));
      expect(serialLog).toContain("Images processed: 6");
      expect(serialLog).toContain("Images skipped: 2");
      expect(serialLog.some((l) => l.startsWith("Error processing image 5: "))).toBe(true);
    }
    // The work was really done on the lanes: the portrait picture came down to 150 DPI on A4.
    const target = path("lanes-L3.pdf");
    writeFileSync(target, await compressPdfBrowser(new Uint8Array(readFileSync(source)), 3, () => {}, () => loadNodeCodecLanes(2)));
    const portrait = listImages(target)[1]!;
    expect(portrait).toMatchObject({ height: 1754, enc: "jpeg" });
    expect(Math.abs(portrait.width - 1316)).toBeLessThanOrEqual(1);
  });

  it("counts the lanes' images skipped when a lane's thread dies, without waiting for it", async () => {
    const started: Worker[] = [];
    const dying = (): LaneLike => {
      const worker = new Worker('require("node:worker_threads").parentPort.on("message", () => { throw new Error("lane down"); });', { eval: true });
      started.push(worker);
      const lane: LaneLike = { postMessage: (m, t) => worker.postMessage(m, (t ?? []) as never), onmessage: null, onerror: null, terminate: () => void worker.terminate() };
      worker.on("error", (error) => lane.onerror?.(error));
      return lane;
    };
    const lines: string[] = [];
    const codecs = createLanePool({} as never, 2, dying);
    const out = await compressPdfBrowser(new Uint8Array(readFileSync(source)), 3, (l) => lines.push(l), async () => codecs);
    // The Flate image keeps its Deflate result when no JPEG comes back.
    expect(lines).toContain("Images processed: 1");
    expect(lines).toContain("Images skipped: 7");
    expect(lines.filter((l) => l.includes("Image codec lane failed: lane down")).length).toBeGreaterThan(0);
    expect(out.length).toBeGreaterThan(0);
    expect(started.length).toBeLessThanOrEqual(2);
  });
});

