// The "pdf" step driver through the dispatcher, with the page's stand-in for
// the native side, the real ImageMagick, and pdftoppm where a test needs a
// native core that renders (jsdom has no canvas for pdf.js).
import { spawnSync } from "node:child_process";
import { readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { convertOne, dispatchConversion, registerStepDriver } from "../converter/dispatcher";
import { convertPdfToMarkdown } from "../pdf/convert";
import { installTestChannel, type TestChannel } from "../converter/nativeChannel.testkit";
import { encodePng, hasTool, makePdf, solidPng } from "../pdf/pdfFixtures.testkit";
import { compressionLevelOf, pdf_local } from "./pdf";
import { PDFDocument } from "pdf-lib";
import { readBytes } from "../converter/files";
import { makeWorkDir } from "./ffmpegRun.testkit";
import { registerLocalDrivers } from "./register";

registerLocalDrivers();

const REFUSAL = "Native PDF page rendering is not available on this platform";
const magickPresent = /ImageMagick/.test(
  spawnSync(spawnSync("magick", ["-version"]).status === 0 ? "magick" : "convert", ["-version"], { encoding: "utf8" }).stdout ?? "",
);

beforeAll(() => {
  let n = 0;
  URL.createObjectURL = () => `blob:morvane://localhost/driver-${++n}`;
  URL.revokeObjectURL = () => {};
});

let channel: TestChannel;
let work: ReturnType<typeof makeWorkDir>;
let lines: string[];
const log = (line: string) => lines.push(line);

/** pdftoppm as the native renderer: one owned PNG per page, as a rendering platform answers. */
const pdftoppmRenderer = () => ({
  render_pdf_pages: (args: Record<string, unknown>) => {
    const prefix = join(channel.tempDir, "r");
    const dpi = String(Math.round(Number(args.scale) * 72));
    const range = args.page ? ["-f", String(args.page), "-l", String(args.page)] : [];
    const r = spawnSync("pdftoppm", ["-r", dpi, "-png", ...range, String(args.filePath), prefix]);
    if (r.status !== 0) throw String(r.stderr);
    return readdirSync(channel.tempDir)
      .filter((n) => /^r-\d+\.png$/.test(n))
      .sort()
      .map((n) => {
        const owned = channel.handlers.write_temp_file!({ fileBytes: [], extension: "png" }) as string;
        writeFileSync(owned, readFileSync(join(channel.tempDir, n)));
        spawnSync("rm", [join(channel.tempDir, n)]);
        const b = readFileSync(owned);
        return { tempFilePath: owned, width: b.readUInt32BE(16), height: b.readUInt32BE(20) };
      });
  },
});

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
});
afterEach(() => {
  channel.remove();
  work.remove();
});

async function pdfFile(name: string, pages: number): Promise<{ name: string; path: string }> {
  const path = join(work.dir, name);
  writeFileSync(path, await makePdf(Array.from({ length: pages }, (_, i) => ({ lines: [`This is the text of page ${i + 1}.`] }))));
  return { name, path };
}

// Real conversions on a shared machine: they get the time they take, not the 5 s default.
describe("the pdf driver", { timeout: 60_000 }, () => {
  it("converts PDF to text and the saver puts it into the chosen folder under a free name", async () => {
    const file = await pdfFile("notes.pdf", 2);
    writeFileSync(join(work.dir, "notes.txt"), "mine");
    const result = await convertOne({ file, selectedFormat: "txt", args: [], local: true, originalFilePath: file.path, outputPath: { kind: "folder", folder: work.dir }, onLog: log });
    expect(result).toMatchObject({ kind: "single", output: { filename: "notes (1).txt" } });
    expect(readFileSync(join(work.dir, "notes (1).txt"), "utf8")).toContain("This is the text of page 2.");
    expect(readFileSync(join(work.dir, "notes.txt"), "utf8")).toBe("mine");
    expect(channel.liveTempFiles()).toEqual([]);
  });

  it("refuses a PDF over the memory limit before reading it", async () => {
    const { setMemoryLimitBytes } = await import("../converter/dispatcher");
    const file = await pdfFile("big.pdf", 1);
    setMemoryLimitBytes(64);
    try {
      for (const target of ["txt", "md", "png"]) {
        await expect(dispatchConversion(file, target, null, log, [], file.path)).rejects.toThrow(/needs to load the file into memory/);
      }
      expect(lines).toEqual([]);
    } finally {
      setMemoryLimitBytes(100 * 1024 * 1024);
    }
  });

  it("asks the native core for PNG pages at 144 DPI by default, and for the given density and page", async () => {
    const file = await pdfFile("doc.pdf", 3);
    await expect(dispatchConversion(file, "png", null, log, [], file.path)).rejects.toThrow("Could not create a canvas");
    await expect(dispatchConversion(file, "png", null, log, ["-density", "300", "-page", "2"], file.path)).rejects.toThrow("Could not create a canvas");
    const asked = channel.calls.filter((c) => c.command === "render_pdf_pages").map((c) => c.args);
    expect(asked).toMatchObject([
      { filePath: file.path, scale: 2 },
      { filePath: file.path, scale: 300 / 72, page: 2 },
    ]);
    expect(asked[0]).not.toHaveProperty("page");
    await expect(dispatchConversion(file, "png", null, log, ["-density", "700"], file.path)).rejects.toThrow(
      "PDF resolution must be between 72 and 600 DPI",
    );
  });

  it.skipIf(!hasTool("pdftoppm"))("logs the page count of a multi-page PNG conversion", async () => {
    useChannel(pdftoppmRenderer());
    const file = await pdfFile("doc.pdf", 3);
    const out = (await dispatchConversion(file, "png", null, log, ["-density", "72"], file.path)) as { filename: string }[];
    expect(out.map((o) => o.filename)).toEqual(["doc-page-1.png", "doc-page-2.png", "doc-page-3.png"]);
    expect(lines).toContain("Multi-page PDF converted to 3 PNG files");
  });

  it.skipIf(!hasTool("pdftoppm") || !magickPresent)(
    "turns each page into a JPEG with ImageMagick and removes the rendered pages",
    async () => {
      useChannel(pdftoppmRenderer());
      const file = await pdfFile("doc.pdf", 2);
      // As a step: the route from PDF to JPEG goes through PNG, a quick conversion sends the pair straight here.
      const out = (await dispatchConversion(file, "jpg", null, log, ["-density", "100", "-quality", "80"], file.path, true)) as {
        tempFilePath: string;
        filename: string;
      }[];
      expect(out.map((o) => o.filename)).toEqual(["doc-page-1.jpg", "doc-page-2.jpg"]);
      const asked = channel.calls.find((c) => c.command === "render_pdf_pages")!.args;
      expect(asked).toMatchObject({ scale: 100 / 72 });
      expect(asked).not.toHaveProperty("transparent");
      for (const o of out) {
        const b = readFileSync(o.tempFilePath);
        expect([b[0], b[1], b[2]]).toEqual([0xff, 0xd8, 0xff]);
      }
      // Each ImageMagick run got the density and the other settings.
      const runs = channel.calls.filter((c) => c.command === "call_local_tool").map((c) => (c.args.args as string[]).join(" "));
      expect(runs).toHaveLength(2);
      for (const run of runs) expect(run).toMatch(/-quality 80/);
      // Only the two JPEGs are left: the rendered pages are gone.
      expect(channel.liveTempFiles().sort()).toEqual(out.map((o) => o.tempFilePath).sort());
    },
  );

  it.skipIf(!hasTool("pdftoppm") || !magickPresent)("keeps transparency for -background and removes partial results on failure", async () => {
    let converted = 0;
    useChannel({
      ...pdftoppmRenderer(),
    });
    const original = channel.handlers.call_local_tool!;
    channel.handlers.call_local_tool = (args) => {
      converted++;
      if (converted === 2) throw "convert: no decode delegate for this image format";
      return original(args);
    };
    const file = await pdfFile("doc.pdf", 3);
    await expect(dispatchConversion(file, "webp", null, log, ["-background", "white"], file.path, true)).rejects.toThrow(
      "ImageMagick conversion failed: convert: no decode delegate for this image format",
    );
    expect(channel.calls.find((c) => c.command === "render_pdf_pages")!.args).toMatchObject({ transparent: true, scale: 300 / 72 });
    expect(converted).toBe(2);
    expect(channel.liveTempFiles()).toEqual([]);
  });

  it.skipIf(!hasTool("pandoc", ["--version"]) || !hasTool("pdftotext"))(
    "runs PDF → Markdown → HTML with the pictures staged beside the Markdown for pandoc, leaving nothing staged",
    async () => {
      // The Markdown step as the driver runs it, with pdftotext for the worker's extraction and zlib for the canvas's PNG encoder.
      registerStepDriver("pdf", (file, _format, _engine, stepLog, _args, originalPath) =>
        convertPdfToMarkdown(file, stepLog, null, originalPath, {
          extractMarkdown: async () => spawnSync("pdftotext", [originalPath!, "-"], { encoding: "utf8" }).stdout,
          toPng: (w, h, rgba) => encodePng(w, h, rgba, 4),
        }),
      );
      try {
        const path = join(work.dir, "Trip Report.pdf");
        writeFileSync(
          path,
          await makePdf([
            { lines: ["Where we went."] },
            { lines: ["What we saw."], images: [{ png: solidPng(5, 5, [250, 10, 10]), width: 50, height: 50 }] },
          ]),
        );
        const file = { name: "Trip Report.pdf", path };
        const out = (await dispatchConversion(file, "html", null, log, [], path)) as { tempFilePath: string; filename: string };
        const html = readFileSync(out.tempFilePath, "utf8");
        expect(html).toContain("What we saw.");
        // The picture reached pandoc: an img whose source is the staged file or its embedded bytes.
        expect(html).toMatch(/<img src="(data:image\/png;base64,|\.\/vessa-temp-[0-9a-f-]+\.png)/);
        expect(lines).toContain("[Step 1] Generated 2 files (1 markdown + 1 images)");
        expect(lines).toContain("[Step 1] Materializing Markdown and image resources for the remaining steps");
        expect(channel.liveTempFiles()).toEqual([out.tempFilePath]);
      } finally {
        registerStepDriver("pdf", pdf_local);
      }
    },
  );

  it("leaves the pairs it does not serve to the dispatcher's sentence", async () => {
    const file = await pdfFile("doc.pdf", 1);
    await expect(pdf_local(file, "epub", null, log, [], file.path)).rejects.toThrow("No conversion method implemented for epub");
    await expect(pdf_local({ name: "a.png", path: "/x/a.png" }, "txt", null, log, [], null)).rejects.toThrow(
      "No conversion method implemented for txt",
    );
  });

  it.each([
    [[], 3],
    [["-compressionLevel", "7"], 7],
    [["-quality", "5", "-compressionLevel", "0"], 0],
    [["-compressionLevel"], Number.NaN],
  ])("reads the compression level from %j", (args, level) => expect(compressionLevelOf(args)).toEqual(level));

  it("places a picture on one A4 page, and a TIFF through ImageMagick's PNG, which is removed afterwards", async () => {
    const png = join(work.dir, "shot.png");
    writeFileSync(png, solidPng(100, 50, [200, 10, 10]));
    const direct = (await pdf_local({ name: "shot.png", path: png }, "pdf", null, log, [], png)) as { filename: string; blob: Blob };
    expect(direct.filename).toBe("shot.pdf");
    const doc = await PDFDocument.load(await readBytes(direct.blob as File));
    expect(doc.getPageCount()).toBe(1);
    expect(doc.getPage(0).getSize()).toEqual({ width: 595.28, height: 841.89 });
    expect(lines.some((l) => l.startsWith("Preprocessing"))).toBe(false);

    if (!magickPresent) return;
    const tiff = join(work.dir, "scan.tiff");
    spawnSync("convert", [png, tiff]);
    lines = [];
    const viaPng = (await pdf_local({ name: "scan.tiff", path: tiff }, "pdf", null, log, [], tiff)) as { filename: string; blob: Blob };
    expect(viaPng.filename).toBe("scan.pdf");
    expect(lines).toContain("Preprocessing TIFF to PNG with ImageMagick for reliable PDF embedding...");
    expect((await PDFDocument.load(await readBytes(viaPng.blob as File))).getPageCount()).toBe(1);
    expect(channel.liveTempFiles()).toEqual([]);
  });

  it("embeds a picture in an HTML page named after it", async () => {
    const png = join(work.dir, "logo.png");
    writeFileSync(png, solidPng(4, 4, [0, 0, 255]));
    const out = (await pdf_local({ name: "logo.png", path: png }, "html", null, log, [], png)) as { filename: string; blob: Blob };
    expect(out.filename).toBe("logo.html");
    const html = new TextDecoder().decode(await readBytes(out.blob as File));
    expect(html).toMatch(/<img src="data:image\/png;base64,[A-Za-z0-9+/=]+" alt="logo"/);
    expect(lines).toEqual(["Converting image to HTML with base64 encoding...", "Image to HTML conversion completed successfully!"]);
  });
});
