// Image to PDF and HTML on real pictures made by ImageMagick, read back by
// poppler; the argument helpers as tables. The canvas branches (WebP, BMP,
// GIF to PDF, the transparency scan) need the web engine and are driven in the
// real window by tests/e2e/pdf_compress.test.mjs.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Inflate } from "pako";
import { PDFDocument, PDFName, PDFRawStream } from "pdf-lib";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { setMemoryLimitBytes } from "../converter/dispatcher";
import { setHost } from "../converter/host";
import { nodeHost } from "../converter/nativeChannel.testkit";
import { convertImageToHtml, convertImageToPdf, defaultJpegBackground, hasPngTransparency, imagePlacement, jpegBackgroundArgs, pngAlphaFromHeader, qualityToQscaleArgs } from "./imageToPdf";

const has = (tool: string) => spawnSync("sh", ["-c", 'command -v "$0"', tool]).status === 0;
const missing = ["convert", "pdfinfo", "pdfimages"].filter((t) => !has(t));
if (missing.length) console.log(`skipped: needs ${missing.join(", ")}`);

let dir = "";
beforeAll(() => {
  dir = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), "image-pdf-"));
  setHost(nodeHost());
});
afterAll(() => {
  rmSync(dir, { recursive: true, force: true });
  setMemoryLimitBytes(100 * 1024 * 1024);
});

function picture(name: string, size: string, extra: string[] = []): string {
  const path = join(dir, name);
  execFileSync("convert", ["-size", size, "gradient:teal-orange", ...extra, path]);
  return path;
}

const textOf = (blob: Blob) =>
  new Promise<string>((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsText(blob);
  });

/** The page's drawing operators, inflated. */
async function pageContent(pdf: Uint8Array): Promise<string> {
  const doc = await PDFDocument.load(pdf);
  const contents = doc.context.lookup(doc.getPage(0).node.get(PDFName.of("Contents")));
  const stream = (contents instanceof PDFRawStream ? contents : doc.context.lookup((contents as unknown as { get(i: number): never }).get(0))) as PDFRawStream;
  const inflater = new Inflate();
  inflater.push(stream.contents, true);
  return new TextDecoder().decode((inflater as unknown as { result: Uint8Array }).result);
}

describe("imagePlacement", () => {
  it.each([
    [1000, 500, { x: 0, y: 272.125, width: 595.28, height: 297.64 }],
    [100, 100, { x: 0, y: 123.305, width: 595.28, height: 595.28 }],
    [500, 2000, { x: 192.40375, y: 0, width: 210.4725, height: 841.89 }],
  ])("%ix%i pixels", (w, h, expected) => {
    const placed = imagePlacement(w, h);
    for (const key of ["x", "y", "width", "height"] as const) expect(placed[key]).toBeCloseTo(expected[key], 6);
  });
});

describe.skipIf(missing.length > 0)("convertImageToPdf", () => {
  it.each([
    // Moved to (x, y), then scaled to the drawn size.
    ["wide.png", "1000x500", /^q 1 0 0 1 0 272\.125 cm 1 0 0 1 0 0 cm 595\.28 0 0 297\.64 0 0 cm .*\/Image-\d+ Do Q $/],
    ["square.jpg", "100x100", /^q 1 0 0 1 0 123\.305 cm 1 0 0 1 0 0 cm 595\.28 0 0 595\.28 0 0 cm .*\/Image-\d+ Do Q $/],
  ])("puts %s (%s) on one A4 page", async (name, size, placement) => {
    const source = picture(name, size);
    const target = join(dir, `${name}.pdf`);
    const lines: string[] = [];
    const out = await convertImageToPdf({ name, path: source }, (l) => lines.push(l), target, null);
    expect(out).toEqual({ tempFilePath: target, filename: name.replace(/\.\w+$/, ".pdf") });
    const bytes = new Uint8Array(readFileSync(target));
    expect(execFileSync("pdfinfo", [target], { encoding: "utf8" })).toMatch(/Pages:\s+1\n[\s\S]*Page size:\s+595\.28 x 841\.89 pts/);
    const [w, h] = size.split("x");
    expect(execFileSync("pdfimages", ["-list", target], { encoding: "utf8" })).toMatch(new RegExp(`\\s${w}\\s+${h}\\s+rgb\\s+3\\s+8\\s+${name.endsWith(".png") ? "image" : "jpeg"}\\s`));
    expect((await pageContent(bytes)).replace(/\s+/g, " ")).toMatch(placement);
    expect(lines).toEqual([
      "Starting Image to PDF conversion...",
      `Reading image from: ${source}`,
      `Processing ${name} (${name.endsWith(".png") ? "image/png" : "image/jpeg"})...`,
      `Image dimensions: ${w}x${h}`,
      "Image embedded in PDF successfully",
      `Saving PDF directly to: ${target}`,
      "Image to PDF conversion completed successfully and saved to disk!",
    ]);
  });

  it.each([
    ["a PNG named .jpg", "fake.jpg", () => readFileSync(picture("real.png", "10x10"))],
    ["a truncated PNG", "cut.png", () => readFileSync(picture("whole.png", "50x50")).subarray(0, 60)],
  ])("fails on %s with one sentence", async (_, name, bytes) => {
    const lines: string[] = [];
    const data = bytes();
    const file = { name, size: data.length, type: "", arrayBuffer: async () => data.buffer.slice(data.byteOffset, data.byteOffset + data.length) };
    await expect(convertImageToPdf(file, (l) => lines.push(l), null, null)).rejects.toThrow(/^Image to PDF conversion failed: ./);
    expect(lines.at(-1)).toMatch(/^Error converting Image to PDF: ./);
  });

  it("refuses a native picture over the memory limit before reading it", async () => {
    const source = picture("big.png", "300x300");
    setMemoryLimitBytes(100);
    await expect(convertImageToPdf({ name: "big.png", path: source }, () => {}, null, null)).rejects.toThrow(/^Image to PDF conversion failed: This operation needs to load the file into memory/);
    setMemoryLimitBytes(100 * 1024 * 1024);
  });
});

describe.skipIf(missing.length > 0)("convertImageToHtml", () => {
  it("inlines the picture as a data URL in a small page titled by its name", async () => {
    const source = picture("a <b> & \"c\".png", "8x6");
    const html = await textOf(await convertImageToHtml({ name: "a <b> & \"c\".png", path: source }, "a <b> & \"c\".png", null));
    const base64 = readFileSync(source).toString("base64");
    expect(html).toContain(`<img src="data:image/png;base64,${base64}" alt="a &lt;b&gt; &amp; &quot;c&quot;">`);
    expect(html).toMatch(/^<!DOCTYPE html>\n<html lang="en">/);
    expect(html).toContain("<title>a &lt;b&gt; &amp; &quot;c&quot;</title>");
    expect(html).toContain('<meta name="viewport" content="width=device-width, initial-scale=1.0">');
    expect(html).toContain("img { display: block; width: 100%; height: auto; }");
    expect(html.match(/<script/)).toBeNull();
  });

  it("uses a Blob as it is, reads a path with the given reader, and refuses neither", async () => {
    const blobHtml = await textOf(await convertImageToHtml(new Blob([new Uint8Array([1, 2, 3])], { type: "image/gif" }), "x.gif", null));
    expect(blobHtml).toContain('src="data:image/gif;base64,AQID"');
    const read: string[] = [];
    const viaReader = await convertImageToHtml({ name: "y.webp", path: "/nowhere/y.webp" }, "y.webp", null, {
      readFile: async (p) => (read.push(p), new Uint8Array([9])),
    });
    expect(read).toEqual(["/nowhere/y.webp"]);
    expect(await textOf(viaReader)).toContain('src="data:image/webp;base64,CQ=="');
    await expect(convertImageToHtml({ name: "z.png", size: 1, type: "" } as never, "z.png", null)).rejects.toThrow(
      "Image input must be a Blob or have a readable file path",
    );
  });
});

describe("hasPngTransparency without reading", () => {
  it.each(["photo.jpg", "photo.png.jpg", "png"])("%s is not checked", async (name) => {
    const file = { name, path: "/does/not/exist" };
    expect(await hasPngTransparency(file)).toBe(false);
  });
});

describe("the PNG header decides before any decoding", () => {
  // jsdom decodes no pictures: a file that gets past the header check fails to load here.
  it.skipIf(missing.includes("convert")).each([
    ["RGB", ["-size", "8x6", "xc:#336699", "PNG24:"], "none"],
    ["grey", ["-size", "8x6", "xc:gray50", "-colorspace", "Gray", "PNG8:"], "none"],
    ["palette", ["-size", "8x6", "xc:#336699", "PNG8:"], "none"],
    ["RGBA, even all opaque", ["-size", "8x6", "xc:#336699", "PNG32:"], "maybe"],
    ["palette with a clear entry", ["-size", "8x6", "xc:none", "-fill", "red", "-draw", "point 1,1", "PNG8:"], "maybe"],
  ])("%s", async (_name, args, alpha) => {
    const path = join(dir, `header-${alpha}-${args.join("").replace(/\W+/g, "")}.png`);
    execFileSync("convert", [...args.slice(0, -1), `${args.at(-1)}${path}`]);
    expect(pngAlphaFromHeader(readFileSync(path))).toBe(alpha);
    // A picture in the page (a native file is answered by the native side, tests/e2e/pdf_compress.test.mjs).
    const bytes = readFileSync(path);
    const answer = hasPngTransparency({ name: "picture.png", size: bytes.length, type: "image/png", arrayBuffer: async () => bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length) });
    if (alpha === "none") await expect(answer).resolves.toBe(false);
    else await expect(answer).rejects.toThrow();
  });

  it.each([
    ["no PNG", new Uint8Array([1, 2, 3])],
    ["a signature and nothing else", new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10])],
  ])("answers maybe for %s", (_name, bytes) => expect(pngAlphaFromHeader(bytes)).toBe("maybe"));
});

describe("jpegBackgroundArgs", () => {
  it.each([
    [[], ["-background", "white", "-flatten"]],
    [["-quality", "90"], ["-quality", "90", "-background", "white", "-flatten"]],
    [["-background", "custom", "-background_custom", "#ff0000"], ["-background", "#ff0000", "-flatten"]],
    [["-background", "CUSTOM", "-background_custom", "#00ff00", "-strip"], ["-strip", "-background", "#00ff00", "-flatten"]],
    [["-background", ""], ["-background", "white", "-flatten"]],
    [["-background", "black", "-background_custom", "#123456"], ["-background", "black", "-flatten"]],
    [["-flatten", "true", "-quality", "80", "-flatten", "false", "-flatten"], ["-quality", "80", "-background", "white", "-flatten"]],
    [["-flatten", "-resize", "50%"], ["-resize", "50%", "-background", "white", "-flatten"]],
    [["-strip", "-background"], ["-strip", "-background", "white", "-flatten"]],
    [["-background_custom"], ["-background", "white", "-flatten"]],
  ])("%j", (args, expected) => {
    expect(jpegBackgroundArgs(args)).toEqual(expected);
  });

  it("takes the caller's fallback, and the default is white", () => {
    expect(defaultJpegBackground()).toBe("white");
    expect(jpegBackgroundArgs(["-background", "custom"], "navy")).toEqual(["-background", "navy", "-flatten"]);
  });
});

describe("qualityToQscaleArgs", () => {
  it.each([
    [["-quality", "100"], ["-q:v", "2"]],
    [["-quality", "1"], ["-q:v", "31"]],
    [["-quality", "50"], ["-q:v", "17"]],
    [["-quality", "0"], ["-q:v", "31"]],
    [["-quality", "250"], ["-q:v", "2"]],
    [["-quality", "85.5"], ["-q:v", "6"]],
    [["-vf", "scale=10:-1", "-quality", "75", "-y"], ["-vf", "scale=10:-1", "-q:v", "9", "-y"]],
    [["-quality", "high", "-y"], ["-y"]],
    [["-quality", ""], []],
    [["-q:v", "4", "-quality", "90", "-quality"], ["-q:v", "4"]],
    [["-y", "-quality"], ["-y", "-quality"]],
  ])("%j", (args, expected) => {
    expect(qualityToQscaleArgs(args)).toEqual(expected);
  });
});
