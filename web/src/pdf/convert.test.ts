// The page's PDF converters on PDFs written by pdf-lib, with the real pdf.js
// (legacy build), the page's stand-in for the native side, and the real
// pdftotext, pdftoppm and pandoc as oracles. jsdom has no canvas: page
// pixels are checked in the window (tests/e2e/pdf_pages.test.mjs).
import { spawnSync } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { basename, join } from "node:path";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { installTestChannel, type TestChannel } from "../converter/nativeChannel.testkit";
import { readBytes } from "../converter/files";
import { beginConversionSession } from "../converter/session";
import { makeWorkDir } from "../drivers/ffmpegRun.testkit";
import {
  classifyTextLine,
  convertPdfToMarkdown,
  convertPdfToPng,
  convertPdfToText,
  encodePixelsAsPng,
  finishText,
  insertPageImages,
  isMarkdownAssetBundle,
  isNativePath,
  pageCanvasSize,
  pngPageName,
  readPdfBytes,
  sanitizedBaseName,
  withMarkdownAssetBundle,
  type MarkdownBundleEntry,
} from "./convert";
import { pdfRenderOptions, withPdfDocument, withPdfPage } from "./engine";
import { decodeOwnPng, encodePng, hasTool, makePdf, solidPng } from "./pdfFixtures.testkit";

const REFUSAL = "Native PDF page rendering is not available on this platform";

// jsdom's URL has no object URLs: these stand in and count the live ones.
const liveUrls = new Set<string>();
beforeAll(() => {
  let n = 0;
  URL.createObjectURL = () => {
    const url = `blob:morvane://localhost/test-${++n}`;
    liveUrls.add(url);
    return url;
  };
  URL.revokeObjectURL = (url: string) => void liveUrls.delete(url);
});

let channel: TestChannel;
let work: ReturnType<typeof makeWorkDir>;
let lines: string[];
const log = (line: string) => lines.push(line);
const renderCalls = () => channel.calls.filter((c) => c.command === "render_pdf_pages");

function useChannel(overrides: Parameters<typeof installTestChannel>[0] = {}) {
  channel?.remove();
  channel = installTestChannel({
    render_pdf_pages: () => {
      throw REFUSAL;
    },
    ...overrides,
  });
}

beforeEach(() => {
  useChannel();
  work = makeWorkDir();
  lines = [];
  liveUrls.clear();
});
afterEach(() => {
  channel.remove();
  work.remove();
});

async function pdfOnDisk(name: string, bytes: Uint8Array): Promise<{ name: string; path: string }> {
  const path = join(work.dir, name);
  writeFileSync(path, bytes);
  return { name, path };
}

const blobBytes = (blob: Blob) => readBytes(blob);
const blobText = async (blob: Blob) => new TextDecoder().decode(await readBytes(blob));

const textPages = (n: number) => Array.from({ length: n }, (_, i) => ({ lines: [`Page number ${i + 1} body text here.`] }));

describe("pdfRenderOptions", () => {
  it.each([
    { args: [], dpi: 300, scale: 300 / 72, page: undefined, rest: [] },
    { args: ["-density", "144"], dpi: 144, scale: 2, page: undefined, rest: [] },
    { args: ["-quality", "90", "-page", "2", "-density", "72", "-strip"], dpi: 72, scale: 1, page: 2, rest: ["-quality", "90", "-strip"] },
    { args: ["-density", "600"], dpi: 600, scale: 600 / 72, page: undefined, rest: [] },
  ])("$args", ({ args, dpi, scale, page, rest }) => {
    const { renderOptions, imageArgs } = pdfRenderOptions(args, 300);
    expect(renderOptions.scale).toBeCloseTo(scale, 12);
    expect(renderOptions.page).toBe(page);
    expect(imageArgs).toEqual(["-units", "PixelsPerInch", "-density", String(dpi), ...rest]);
  });

  it.each([
    [["-density", "71.9"], "PDF resolution must be between 72 and 600 DPI"],
    [["-density", "601"], "PDF resolution must be between 72 and 600 DPI"],
    [["-density", "abc"], "PDF resolution must be between 72 and 600 DPI"],
    [["-density"], "PDF resolution must be between 72 and 600 DPI"],
    [["-page", "0"], "PDF page must be a positive whole number"],
    [["-page", "1.5"], "PDF page must be a positive whole number"],
    [["-page", ""], "PDF page must be a positive whole number"],
    [["-page"], "PDF page must be a positive whole number"],
  ])("refuses %j", (args, message) => {
    expect(() => pdfRenderOptions(args, 144)).toThrow(message);
  });
});

describe("names and paths", () => {
  it.each([
    ["report.pdf", 1, true, "report.png"],
    ["report.pdf", 3, false, "report-page-3.png"],
    ["my.report.v2.pdf", 2, false, "my.report.v2-page-2.png"],
    ["noextension", 1, true, "noextension.png"],
  ])("PNG page of %s (page %i, single %s) is %s", (name, page, single, expected) => {
    expect(pngPageName(name, page, single)).toBe(expected);
  });

  it.each([
    ["Quartal Bericht (2024).pdf", "Quartal_Bericht__2024_"],
    ["a.b-c_d.pdf", "a.b-c_d"],
    ["über.pdf", "_ber"],
  ])("sanitised base of %s is %s", (name, base) => expect(sanitizedBaseName(name)).toBe(base));

  it.each([
    ["/home/u/a.pdf", true],
    ["\\\\server\\share\\a.pdf", true],
    ["C:\\x\\a.pdf", true],
    ["c:/x/a.pdf", true],
    ["a.pdf", false],
    ["C:a.pdf", false],
    ["blob:morvane://x", false],
    ["", false],
  ])("isNativePath(%j) is %s", (text, expected) => expect(isNativePath(text)).toBe(expected));
});

describe("inputs and outputs", () => {
  it("reads the file's own path before the original path, and a page File in memory", async () => {
    const file = await pdfOnDisk("own.pdf", await makePdf(textPages(1)));
    const read: string[] = [];
    const reader = async (path: string) => (read.push(path), new Uint8Array([1]));
    await readPdfBytes(file, "/elsewhere/other.pdf", reader, log);
    await readPdfBytes({ name: "x.pdf", size: 1, type: "", arrayBuffer: async () => new ArrayBuffer(1) }, "/orig/x.pdf", reader);
    expect(read).toEqual([file.path, "/orig/x.pdf"]);
    expect(lines).toEqual([`Reading PDF from: ${file.path}`]);
    await expect(readPdfBytes({ name: "x.pdf" } as never, "relative/x.pdf", reader)).rejects.toThrow(
      "The selected PDF cannot be read from a file path or browser File",
    );
  });

  it.each([
    ["PNG", (f: { name: string; path: string }) => convertPdfToPng(f, log, f.path, "/home/u/Documents/out.png", {}), "PDF to PNG conversion failed: "],
    ["text", (f: { name: string; path: string }) => convertPdfToText(f, log, "/home/u/Documents/out.txt", f.path), "PDF to Text conversion failed: "],
    ["Markdown", (f: { name: string; path: string }) => convertPdfToMarkdown(f, log, "/home/u/Documents", f.path), "PDF to Markdown conversion failed: "],
  ])("writes no %s output to a given path: outputs go through the saver", async (_kind, run, prefix) => {
    const file = await pdfOnDisk("a.pdf", await makePdf(textPages(1)));
    await expect(run(file)).rejects.toThrow(`${prefix}PDF conversions hand their outputs to the saver and take no output path`);
    expect(renderCalls()).toEqual([]);
  });
});

describe("convertPdfToPng", () => {
  it("renders 612x792 points at scale 2 as 1224x1584 pixels and refuses a 14,400-point page at 600/72", async () => {
    const bytes = await makePdf([{ size: [612, 792] }, { size: [14400, 14400] }, { size: [595.28, 841.89] }]);
    const sizes = await withPdfDocument(bytes, async (doc) => [
      pageCanvasSize((await doc.getPage(1)).getViewport({ scale: 2 })),
      await withPdfPage(doc, 3, (p) => pageCanvasSize(p.getViewport({ scale: 2 }))),
      await withPdfPage(doc, 2, (p) => pageCanvasSize(p.getViewport({ scale: 600 / 72 / 12 }))),
    ]);
    expect(sizes).toEqual([
      { width: 1224, height: 1584 },
      { width: 1191, height: 1684 },
      { width: 10000, height: 10000 },
    ]);
    // Through the converter: the size check comes before any canvas is made.
    const file = await pdfOnDisk("huge.pdf", await makePdf([{ size: [14400, 14400] }]));
    await expect(convertPdfToPng(file, log, file.path, null, { scale: 600 / 72 })).rejects.toThrow(
      "PDF to PNG conversion failed: PDF page is too large to render safely",
    );
    expect(lines).toContain("Error converting PDF to PNG: PDF page is too large to render safely");
  });

  it.each([
    [{ scale: 0.2 }, "Invalid PDF render resolution"],
    [{ scale: 600 / 72 + 1e-9 }, "Invalid PDF render resolution"],
    [{ scale: Number.NaN }, "Invalid PDF render resolution"],
    [{ page: 0 }, "PDF page must be a positive whole number"],
    [{ page: 2.5 }, "PDF page must be a positive whole number"],
  ])("refuses %j before reading anything", async (options, message) => {
    const file = await pdfOnDisk("a.pdf", await makePdf(textPages(1)));
    await expect(convertPdfToPng(file, log, file.path, null, options)).rejects.toThrow(`PDF to PNG conversion failed: ${message}`);
    expect(renderCalls()).toEqual([]);
    expect(lines).not.toContain("Starting PDF to PNG conversion...");
  });

  it("accepts the scale bounds 0.25 and 600/72 and refuses a page past the end", async () => {
    const file = await pdfOnDisk("three.pdf", await makePdf(textPages(3)));
    for (const scale of [0.25, 600 / 72]) {
      await expect(convertPdfToPng(file, log, file.path, null, { scale, page: 4 })).rejects.toThrow(
        "PDF to PNG conversion failed: PDF page 4 does not exist; document has 3 pages",
      );
    }
    expect(renderCalls().map((c) => c.args.scale)).toEqual([0.25, 600 / 72]);
  });

  it("falls back to pdf.js only on the native platform refusal, in any case", async () => {
    const file = await pdfOnDisk("one.pdf", await makePdf(textPages(1)));
    for (const refusal of [REFUSAL, REFUSAL.toUpperCase(), `Error: ${REFUSAL.toLowerCase()}.`]) {
      useChannel({
        render_pdf_pages: () => {
          throw refusal;
        },
      });
      lines = [];
      // Under jsdom pdf.js gets as far as the canvas: the fallback ran.
      await expect(convertPdfToPng(file, log, file.path, null, { transparent: true, page: 1 })).rejects.toThrow(
        "PDF to PNG conversion failed: Could not create a canvas for PDF page rendering",
      );
      expect(lines.slice(0, 5)).toEqual([
        "Starting PDF to PNG conversion...",
        "Native PDF rendering is unavailable; using PDF.js fallback...",
        `Reading PDF from: ${file.path}`,
        "Loading PDF document...",
        "PDF loaded successfully. Converting 1 pages to PNG...",
      ]);
      expect(renderCalls()[0]!.args).toMatchObject({ filePath: file.path, scale: 2, page: 1, transparent: true });
    }
  });

  it.each([
    "PDF render scale must be between 0.25 and 600/72, received 0.2",
    "The PDF is outside the files this window may read",
    "Native PDF page rendering is not available",
  ])("ends with any other native failure: %s", async (failure) => {
    useChannel({
      render_pdf_pages: () => {
        throw failure;
      },
    });
    const file = await pdfOnDisk("one.pdf", await makePdf(textPages(1)));
    await expect(convertPdfToPng(file, log, file.path, null, {})).rejects.toThrow(`PDF to PNG conversion failed: ${failure}`);
    expect(lines).not.toContain("Loading PDF document...");
    expect(lines).not.toContain("Native PDF rendering is unavailable; using PDF.js fallback...");
  });

  it("does not ask the native renderer for a page file without a path", async () => {
    const file = new File([(await makePdf(textPages(2))) as Uint8Array<ArrayBuffer>], "mem.pdf", { type: "application/pdf" });
    await expect(convertPdfToPng(file, log, null, null, {})).rejects.toThrow("Could not create a canvas for PDF page rendering");
    expect(renderCalls()).toEqual([]);
    expect(lines).toContain("PDF loaded successfully. Converting 2 pages to PNG...");
  });

  describe("with a platform whose native core renders (pdftoppm standing in)", () => {
    const present = hasTool("pdftoppm");
    /** A native renderer on pdftoppm: owned PNG files, one per page. */
    const nativeRenderer = (mutate: (pages: { tempFilePath: string; width: number; height: number }[]) => unknown = (p) => p) => ({
      render_pdf_pages: (args: Record<string, unknown>) => {
        const prefix = join(channel.tempDir, "render");
        const dpi = String(Math.round(Number(args.scale) * 72));
        const range = args.page ? ["-f", String(args.page), "-l", String(args.page)] : [];
        const r = spawnSync("pdftoppm", ["-r", dpi, "-png", ...range, String(args.filePath), prefix]);
        if (r.status !== 0) throw String(r.stderr);
        const pages = spawnSync("sh", ["-c", `ls ${prefix}-*.png`], { encoding: "utf8" })
          .stdout.split("\n")
          .filter(Boolean)
          .sort()
          .map((png) => {
            const owned = channel.handlers.write_temp_file!({ fileBytes: [], extension: "png" }) as string;
            writeFileSync(owned, readFileSync(png));
            spawnSync("rm", [png]);
            const { width, height } = decodeSize(owned);
            return { tempFilePath: owned, width, height };
          });
        return mutate(pages);
      },
    });
    const decodeSize = (path: string) => {
      const b = readFileSync(path);
      return { width: b.readUInt32BE(16), height: b.readUInt32BE(20) };
    };

    it.skipIf(!present)("names one page base.png, several base-page-N.png, a requested page base.png", async () => {
      useChannel(nativeRenderer());
      const one = await pdfOnDisk("one.pdf", await makePdf(textPages(1)));
      const three = await pdfOnDisk("three.pdf", await makePdf(textPages(3)));
      const single = (await convertPdfToPng(one, log, one.path, null, {})) as { filename: string; blob: Blob };
      expect(single.filename).toBe("one.png");
      const all = (await convertPdfToPng(three, log, three.path, null, { scale: 1 })) as { filename: string; blob: Blob }[];
      expect(all.map((o) => o.filename)).toEqual(["three-page-1.png", "three-page-2.png", "three-page-3.png"]);
      expect(decodeSize(await writeBlob(all[0]!.blob))).toEqual({ width: 612, height: 792 });
      const second = (await convertPdfToPng(three, log, three.path, null, { page: 2 })) as { filename: string };
      expect(second.filename).toBe("three.png");
      expect(renderCalls().at(-1)!.args.page).toBe(2);
      // Read into blobs: the native page files are gone.
      expect(channel.liveTempFiles()).toEqual([]);
      expect(lines).toContain("Native PDF to PNG conversion completed! Generated 3 PNG file(s)");
    });

    it.skipIf(!present)("hands out the native files themselves with retainNativePaths", async () => {
      useChannel(nativeRenderer());
      const two = await pdfOnDisk("two.pdf", await makePdf(textPages(2)));
      const out = (await convertPdfToPng(two, log, two.path, null, { retainNativePaths: true, scale: 1 })) as { tempFilePath: string; filename: string }[];
      expect(out.map((o) => o.filename)).toEqual(["two-page-1.png", "two-page-2.png"]);
      expect(channel.liveTempFiles().sort()).toEqual(out.map((o) => o.tempFilePath).sort());
      expect(out.every((o) => decodeSize(o.tempFilePath).width === 612)).toBe(true);
    });

    it.skipIf(!present).each([
      ["no pages", (p: { tempFilePath: string }[]) => (p.forEach((e) => spawnSync("rm", [e.tempFilePath])), []), "Native PDF renderer returned no pages"],
      ["a page without a size", (p: { width: number }[]) => ((p[1]!.width = 0), p), "Native PDF renderer returned invalid metadata for page 2"],
      ["a fractional height", (p: { height: number }[]) => ((p[0]!.height = 10.5), p), "Native PDF renderer returned invalid metadata for page 1"],
      ["a reused path", (p: { tempFilePath: string }[]) => ((p[2]!.tempFilePath = p[0]!.tempFilePath), p), "Native PDF renderer reused its temporary path for page 3"],
    ])("refuses a native answer with %s and removes the files it named", async (_label, mutate, message) => {
      useChannel(nativeRenderer(mutate as never));
      const three = await pdfOnDisk("three.pdf", await makePdf(textPages(3)));
      await expect(convertPdfToPng(three, log, three.path, null, { scale: 0.25 })).rejects.toThrow(`PDF to PNG conversion failed: ${message}`);
      // Every file the answer named is gone; with the reused path, page 3's own file was never named.
      expect(channel.liveTempFiles()).toHaveLength(message.includes("reused") ? 1 : 0);
      expect(lines).not.toContain("Loading PDF document...");
    });
  });

  const writeBlob = (blob: Blob) => {
    const path = join(work.dir, `blob-${Math.random().toString(36).slice(2)}.png`);
    return blobBytes(blob).then((b) => (writeFileSync(path, b), path));
  };
});

describe("convertPdfToText", () => {
  it.each([
    ["1 Introduction", "heading"],
    ["INTRODUCTION AND SCOPE", "heading"],
    ["SECTION 2.1 - RESULTS", "heading"],
    ["1. Introduction", "list"],
    ["2) Second", "list"],
    ["- a hyphen item", "list"],
    ["• a bullet item", "list"],
    ["* star", "list"],
    ["-no space after hyphen", "text"],
    ["SUMMARY.", "text"],
    ["Mixed Case Title", "text"],
    ["A".repeat(100), "text"],
    ["A".repeat(99), "heading"],
    ["x", "skip"],
  ])("classifies %j as %s", (line, kind) => expect(classifyTextLine(line)).toBe(kind));

  it.each([
    ["One. Two", "One.\n\nTwo"],
    ["Why? Because! Then", "Why?\n\nBecause!\n\nThen"],
    ["e.g. lower stays", "e.g. lower stays"],
    ["a\n\n\n\n\nb", "a\n\nb"],
  ])("finishes %j", (text, expected) => expect(finishText(text)).toBe(expected));

  it("writes the header, page markers, headings, list items and paragraphs; short pieces disappear", async () => {
    const pdf = await makePdf(
      [
        { lines: ["1 Introduction", "This paragraph is long enough. It keeps going", "on the next line.", "- first point", "1. Numbered point"] },
        { lines: ["SHORT", "Tiny one"] },
        { lines: ["Ten chars!"] },
        { lines: ["Eleven chrs"] },
      ],
      { title: "Quarterly Report", author: "Ada Byron", subject: "Numbers" },
    );
    const file = await pdfOnDisk("report.pdf", pdf);
    const out = await convertPdfToText(file, log, null, file.path);
    expect(out.filename).toBe("report.txt");
    expect(out.blob!.type).toBe("text/plain");
    expect(await blobText(out.blob!)).toBe(out.content);
    expect(out.content).toBe(
      [
        "Quarterly Report",
        "================",
        "",
        "Document Information:",
        "Author: Ada Byron",
        "Subject: Numbers",
        "",
        "-".repeat(50),
        "",
        "--- Page 1 ---",
        "",
        "1 Introduction",
        "",
        "- first point",
        // Pinned: the sentence break after "." before a capital splits a numbered item too.
        "1.",
        "",
        "Numbered point",
        "This paragraph is long enough.",
        "",
        "It keeps going on the next line.",
        "",
        "=".repeat(50),
        "",
        "--- Page 2 ---",
        "",
        "SHORT",
        "",
        "=".repeat(50),
        "",
        "--- Page 3 ---",
        "",
        "=".repeat(50),
        "",
        "--- Page 4 ---",
        "",
        "Eleven chrs",
      ].join("\n"),
    );
    expect(lines).toContain("Found document title: Quarterly Report");
    expect(lines).toContain("PDF loaded successfully. Processing 4 pages...");
  });

  it.skipIf(!hasTool("pdftotext"))("keeps every word pdftotext finds in a LibreOffice-free pdf-lib document", async () => {
    const words = ["alpha beta gamma delta epsilon", "zeta eta theta iota kappa lambda"];
    const file = await pdfOnDisk("w.pdf", await makePdf([{ lines: words }]));
    const out = await convertPdfToText(file, log, null, file.path);
    const oracle = spawnSync("pdftotext", [file.path, "-"], { encoding: "utf8" }).stdout;
    const tokens = (t: string) => t.split(/\s+/).filter(Boolean);
    expect(tokens(out.content)).toEqual(tokens(oracle));
  });

  it("fails with its own prefix on bytes that are no PDF", async () => {
    const file = await pdfOnDisk("fake.pdf", new TextEncoder().encode("not a pdf at all"));
    await expect(convertPdfToText(file, log, null, file.path)).rejects.toThrow(/^PDF to Text conversion failed: /);
    expect(lines.some((l) => l.startsWith("Error converting PDF to Text: "))).toBe(true);
  });

  it("reads nothing past the memory guard's limit", async () => {
    const { setMemoryLimitBytes } = await import("../converter/dispatcher");
    const file = await pdfOnDisk("big.pdf", await makePdf(textPages(1)));
    setMemoryLimitBytes(100);
    try {
      await expect(convertPdfToText(file, log, null, file.path)).rejects.toThrow(/exceeds the 0 MB limit/);
      expect(lines).not.toContain("Loading PDF document...");
    } finally {
      setMemoryLimitBytes(100 * 1024 * 1024);
    }
  });
});

describe("pictures and Markdown", () => {
  /** The tests' PNG encoder: what the canvas does in the window. */
  const toPng = (w: number, h: number, rgba: Uint8ClampedArray) => encodePng(w, h, rgba, 4);
  const red = solidPng(8, 4, [255, 0, 0]);
  const green = solidPng(3, 5, [0, 200, 0]);
  const blue = solidPng(6, 6, [0, 0, 255]);
  const fivePages = () =>
    makePdf([
      { lines: ["First page text is here and fairly long to weigh something."] },
      { lines: ["Second page with two pictures."], images: [{ png: red, width: 80, height: 40 }, { png: green, width: 30, height: 50 }] },
      { lines: ["Third page."] },
      { lines: ["Fourth page."] },
      { lines: ["Fifth page with one picture at the end."], images: [{ png: blue, width: 60, height: 60 }] },
    ]);
  const markdownOf = (text: string) => async () => text;

  it.each([
    // Most significant bit first, a set bit white; rows of ceil(w / 8) bytes.
    [2, 2, new Uint8Array([0b01000000, 0b10000000]), 1, [0, 255, 255, 0]],
    [8, 2, new Uint8Array([0xff, 0x00]), 1, [255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0]],
    [9, 1, new Uint8Array([0x00, 0x80]), 1, [0, 0, 0, 0, 0, 0, 0, 0, 255]],
    [2, 2, new Uint8Array([9, 9, 9, 9]), undefined, [9, 9, 9, 9]],
    [1, 2, new Uint8Array([1, 2, 3, 4, 5, 6]), 2, [1, 4]],
  ])("turns %ix%i samples %j of kind %s into these reds", async (w, h, samples, kind, reds) => {
    const blob = await encodePixelsAsPng(w, h, samples, kind, toPng);
    const { rgba } = decodeOwnPng(await blobBytes(blob));
    expect([...rgba].filter((_, i) => i % 4 === 0)).toEqual(reds);
    expect([...rgba].filter((_, i) => i % 4 === 3).every((a) => a === 255)).toBe(true);
  });

  it.each([
    [2, 2, new Uint8Array([1, 2, 3]), 1, "Embedded 1-bit PDF image has 3 bytes; expected 2"],
    [9, 1, new Uint8Array([1]), 1, "Embedded 1-bit PDF image has 1 bytes; expected 2"],
    [2, 2, new Uint8Array(5), 2, "Embedded PDF image has 5 pixel bytes for 2x2; expected RGB or RGBA samples"],
    [2, 2, new Uint8Array(4), 2, "Embedded PDF image has 4 pixel bytes for 2x2; expected RGB or RGBA samples"],
    [0, 2, new Uint8Array(0), undefined, "Cannot encode PNG with invalid dimensions 0x2"],
    [2, 2, [1, 2, 3, 4], undefined, "Embedded PDF image pixels are not a byte array"],
  ])("refuses %ix%i with %j (kind %s)", async (w, h, samples, kind, message) => {
    await expect(encodePixelsAsPng(w, h, samples, kind, toPng)).rejects.toThrow(message);
  });

  it("refuses what an encoder answers unless it is a whole PNG", async () => {
    const whole = encodePng(1, 1, new Uint8Array([1, 2, 3, 4]));
    for (const broken of [whole.subarray(0, whole.length - 12), new Uint8Array(30), whole.subarray(0, 19)]) {
      await expect(encodePixelsAsPng(1, 1, new Uint8Array(4), undefined, () => broken)).rejects.toThrow("Canvas returned incomplete PNG data");
    }
  });

  it("inserts page 2's two pictures and page 5's one as two groups, page 5's nearer the end", async () => {
    useChannel();
    const pdf = await fivePages();
    const file = await pdfOnDisk("Field Notes.pdf", pdf);
    const markdown = spawnSync("pdftotext", [file.path, "-"], { encoding: "utf8" }).stdout || "para one\n\npara two\n\npara three";
    const result = await convertPdfToMarkdown(file, log, null, file.path, { extractMarkdown: markdownOf(markdown), toPng });
    expect(isMarkdownAssetBundle(result)).toBe(true);
    const bundle = result as MarkdownBundleEntry[];
    expect(bundle.map((e) => [e.filename, e.role, e.pageNumber ?? null])).toEqual([
      ["Field_Notes.md", "primary", null],
      ["Field_Notes-image-1.png", "resource", 2],
      ["Field_Notes-image-2.png", "resource", 2],
      ["Field_Notes-image-3.png", "resource", 5],
    ]);
    expect(bundle.slice(1).map((e) => [e.width, e.height, e.referencedBy, e.mediaType, e.auxiliary])).toEqual([
      [8, 4, "Field_Notes.md", "image/png", true],
      [3, 5, "Field_Notes.md", "image/png", true],
      [6, 6, "Field_Notes.md", "image/png", true],
    ]);
    // The pictures' pixels are the embedded ones.
    const firstPixel = async (e: MarkdownBundleEntry) => [...decodeOwnPng(await blobBytes(e.blob!)).rgba.subarray(0, 4)];
    expect(await Promise.all(bundle.slice(1).map(firstPixel))).toEqual([
      [255, 0, 0, 255],
      [0, 200, 0, 255],
      [0, 0, 255, 255],
    ]);
    const text = await blobText(bundle[0]!.blob!);
    const at = (name: string) => text.indexOf(`![Image from page`) >= 0 && text.indexOf(`(./${name})`);
    const one = at("Field_Notes-image-1.png") as number;
    const two = at("Field_Notes-image-2.png") as number;
    const three = at("Field_Notes-image-3.png") as number;
    expect(one).toBeGreaterThan(0);
    expect(two).toBeGreaterThan(one);
    expect(three).toBeGreaterThan(two);
    // One group for page 2: its two links are separated by a blank line only.
    expect(text.slice(one, two)).toMatch(/^\(\.\/Field_Notes-image-1\.png\)\n\n!\[Image from page 2\]$/);
    expect(text.length - three).toBeLessThan(text.length - two);
    expect(text).not.toMatch(/\n{3,}/);
    expect(lines).toContain("Extracted 3 images.");
  });

  it("places groups by each page's share of the characters, the end when there is no text", () => {
    const images = [
      { filename: "a.png", pageNumber: 1 },
      { filename: "b c.png", pageNumber: 3 },
    ];
    expect(insertPageImages("0123456789", [5, 0, 5], images)).toBe(
      "01234\n\n![Image from page 1](./a.png)\n\n56789\n\n![Image from page 3](./b%20c.png)\n\n",
    );
    expect(insertPageImages("abc", [0, 0, 0], images.slice(0, 1))).toBe("abc\n\n![Image from page 1](./a.png)\n\n");
  });

  it("answers the extraction's Markdown alone for a PDF without pictures", async () => {
    const file = await pdfOnDisk("plain.pdf", await makePdf(textPages(2)));
    const result = (await convertPdfToMarkdown(file, log, null, file.path, { extractMarkdown: markdownOf("# Title\n\n\n\nBody\n"), toPng })) as {
      filename: string;
      blob: Blob;
    };
    expect(Array.isArray(result)).toBe(false);
    expect(result.filename).toBe("plain.md");
    expect(result.blob.type).toBe("text/markdown");
    expect(await blobText(result.blob)).toBe("# Title\n\nBody");
    expect(lines).toContain("No embedded images found, returning markdown file only");
  });

  it("fails as a whole when one picture cannot be encoded", async () => {
    const file = await pdfOnDisk("bad.pdf", await fivePages());
    let calls = 0;
    const failing = (w: number, h: number, rgba: Uint8ClampedArray) => (++calls === 2 ? new Uint8Array(3) : toPng(w, h, rgba));
    await expect(convertPdfToMarkdown(file, log, null, file.path, { extractMarkdown: markdownOf("x"), toPng: failing })).rejects.toThrow(
      "PDF to Markdown conversion failed: PDF.js image extraction failed: Canvas returned incomplete PNG data",
    );
    expect(lines).toContain("Failed to process image img_p1_2: Canvas returned incomplete PNG data");
    // The picture made before the failure gave back its URL.
    expect(liveUrls.size).toBe(0);
  });

  it("runs the text extraction in the conversion worker by its operation name", async () => {
    const { setConversionWorkerFactory } = await import("../converter/session");
    const posted: unknown[] = [];
    setConversionWorkerFactory(() => {
      const worker = {
        onmessage: null as ((e: MessageEvent) => void) | null,
        onerror: null,
        postMessage(message: unknown) {
          posted.push(message);
          queueMicrotask(() => worker.onmessage?.({ data: { result: "from the worker" } } as MessageEvent));
        },
        terminate() {},
      };
      queueMicrotask(() => worker.onmessage?.({ data: { ready: true } } as MessageEvent));
      return worker;
    });
    const pdf = await makePdf(textPages(1));
    const file = await pdfOnDisk("w.pdf", pdf);
    const result = (await convertPdfToMarkdown(file, log, null, file.path, { toPng })) as { blob: Blob };
    expect(await blobText(result.blob)).toBe("from the worker");
    const message = posted[0] as { operation: string; payload: { bytes: Uint8Array } };
    expect(message.operation).toBe("pdfMarkdown");
    expect(Buffer.from(message.payload.bytes).equals(Buffer.from(pdf))).toBe(true);
  });
});

describe("withMarkdownAssetBundle", () => {
  const page = (filename: string, bytes: Uint8Array, type: string) => {
    const blob = new Blob([bytes as Uint8Array<ArrayBuffer>], { type });
    return { filename, blob, url: URL.createObjectURL(blob) };
  };

  it.skipIf(!hasTool("pandoc", ["--version"]))("stages a bundle a real pandoc reads through call_local_tool, and leaves nothing staged", async () => {
    const session = await beginConversionSession(true);
    try {
      const names = ["doc-image-1.png", "my pic (2).png", "a+b[1].png"];
      const pictures = names.map((n, i) => page(n, solidPng(4, 4, [i * 100, 50, 200 - i * 50]), "image/png"));
      const markdown = [
        "# Notes",
        `![one](./${names[0]})`,
        `![two](./${encodeURIComponent(names[1]!)})`,
        `![three](${names[2]} "with title")`,
        // Not links to a picture: same letters with another character where the dot is, a longer name, prose.
        "doc-image-1Xpng and [text](doc-image-1.png.bak) stay.",
      ].join("\n\n");
      const primary = page("notes.md", new TextEncoder().encode(markdown), "text/markdown");
      let stagedSeen: string[] = [];
      const html = await withMarkdownAssetBundle(
        primary,
        pictures,
        async (staged) => {
          stagedSeen = staged.artifacts.map((a) => a.tempFilePath);
          expect(staged.artifacts.map((a) => a.filename)).toEqual([...names, "notes.md"]);
          expect(staged.file.name).toBe("notes.md");
          expect(staged.originalFilePath).toBe(staged.file.path);
          const rewritten = readFileSync(staged.file.path, "utf8");
          expect(rewritten).toContain("doc-image-1Xpng and [text](doc-image-1.png.bak) stay.");
          expect(rewritten).toContain(` "with title")`);
          const out = channel.handlers.write_temp_file!({ fileBytes: [], extension: "html" }) as string;
          const { conversionInvoke } = await import("../converter/session");
          await conversionInvoke("call_local_tool", {
            tool: "pandoc",
            args: [staged.file.path, "-f", "markdown", "-t", "html", "--self-contained", "-o", out],
            workingDir: channel.tempDir,
          });
          const text = readFileSync(out, "utf8");
          channel.handlers.remove_owned_temp_file!({ filePath: out });
          return text;
        },
        log,
      );
      // Each picture came through whole: pandoc embedded all three.
      expect(html.match(/src="data:image\/png;base64,/g)?.length).toBe(3);
      for (const p of pictures) {
        const b64 = Buffer.from(await blobBytes(p.blob)).toString("base64");
        expect(html).toContain(b64);
      }
      expect(stagedSeen).toHaveLength(4);
      expect(stagedSeen.filter((p) => existsSync(p))).toEqual([]);
      expect(channel.liveTempFiles()).toEqual([]);
      expect(lines.filter((l) => l.startsWith("Cleaned up Markdown resource file: "))).toHaveLength(4);
    } finally {
      await session.finish();
    }
  });

  it.each([
    [[{ filename: "" }], "An extracted Markdown image is missing its filename"],
    [[{ filename: "a.png" }, { filename: "a.png" }], "Duplicate extracted Markdown image filename: a.png"],
  ])("refuses %j and removes what it staged", async (images, message) => {
    const primary = page("n.md", new TextEncoder().encode("x"), "text/markdown");
    const withBytes = images.map((i) => ({ ...i, blob: new Blob([new Uint8Array([1])]) }));
    let ran = false;
    await expect(
      withMarkdownAssetBundle(primary, withBytes, async () => {
        ran = true;
      }, log),
    ).rejects.toThrow(message);
    expect(ran).toBe(false);
    expect(channel.liveTempFiles()).toEqual([]);
  });

  it("removes every staged file when the next step fails", async () => {
    const primary = page("n.md", new TextEncoder().encode("![a](a.png)"), "text/markdown");
    await expect(
      withMarkdownAssetBundle(primary, [page("a.png", solidPng(1, 1, [1, 2, 3]), "image/png")], async (staged) => {
        expect(staged.artifacts.every((a) => existsSync(a.tempFilePath))).toBe(true);
        throw new Error("pandoc failed");
      }, log),
    ).rejects.toThrow("pandoc failed");
    expect(channel.liveTempFiles()).toEqual([]);
    expect(basename(lines.find((l) => l.startsWith("Prepared Markdown document: "))!)).toMatch(/\.md$/);
  });
});
