// @vitest-environment node
// The page side of PDF compression over the session's worker runner. The
// worker here runs the real operation code in this process (the window's real
// module worker is driven by the end-to-end test); it records terminations.
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { setMemoryLimitBytes, type ConversionOutput } from "../converter/dispatcher";
import { nodeHost } from "../converter/nativeChannel.testkit";
import { setHost } from "../converter/host";
import { beginConversionSession, setConversionWorkerFactory, type WorkerLike } from "../converter/session";
import { CompressionNotSmallerError, compressPdfDocument } from "./compress";
import { ENCRYPTED_PDF_MESSAGE } from "./compressBrowser";
import { runConversionOperation } from "./conversionOperations";
import { loadNodeImageCodecs } from "./imageCodecs.testkit";

const has = (tool: string) => spawnSync("sh", ["-c", 'command -v "$0"', tool]).status === 0;
const missing = ["img2pdf", "qpdf", "convert", "pdflatex"].filter((t) => !has(t));
if (missing.length) console.log(`skipped: needs ${missing.join(", ")}`);

let dir = "";
let photo = "";
beforeAll(() => {
  dir = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), "compress-page-"));
  setHost(nodeHost());
  if (missing.length) return;
  const jpg = join(dir, "photo.jpg");
  execFileSync("convert", ["-size", "500x350", "plasma:fractal", "-resize", "2000x1400!", "-quality", "95", jpg]);
  photo = join(dir, "scan.report.pdf");
  execFileSync("img2pdf", ["-o", photo, jpg]);
});
afterAll(() => rmSync(dir, { recursive: true, force: true }));

let terminated = 0;
let started = 0;
/** A worker whose thread is this one: same messages, same one-operation life. */
function inProcessWorker(): WorkerLike {
  started++;
  let ended = false;
  const worker: WorkerLike = {
    onmessage: null,
    onerror: null,
    postMessage(message) {
      // Posting copies, as between threads.
      void runConversionOperation(structuredClone(message), (reply) => {
        if (!ended) setTimeout(() => !ended && worker.onmessage?.({ data: reply } as MessageEvent), 0);
      }, { loadCodecs: loadNodeImageCodecs });
    },
    terminate() {
      ended = true;
      terminated++;
    },
  };
  setTimeout(() => worker.onmessage?.({ data: { ready: true } } as MessageEvent), 0);
  return worker;
}
setConversionWorkerFactory(inProcessWorker);
afterEach(() => {
  terminated = 0;
  started = 0;
  setMemoryLimitBytes(100 * 1024 * 1024);
});

// A page file as the converter holds one (Node 18 has no File).
const pageFile = (path: string, name = path.split("/").pop()!) => {
  const bytes = readFileSync(path);
  return { name, size: bytes.length, type: "application/pdf", arrayBuffer: async () => bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length) };
};
const bytesOf = async (output: ConversionOutput) =>
  new Uint8Array(output.blob ? await output.blob.arrayBuffer() : readFileSync(output.tempFilePath!));

describe.skipIf(missing.length > 0)("compressPdfDocument", { timeout: 60000 }, () => {
  it("answers the input unchanged at level 0, as base.pdf, without a worker", async () => {
    const lines: string[] = [];
    const out = await compressPdfDocument(pageFile(photo), (l) => lines.push(l), null, null, 0);
    expect(out.filename).toBe("scan.report.pdf");
    expect(out.blob?.type).toBe("application/pdf");
    expect(Buffer.from(await bytesOf(out)).equals(readFileSync(photo))).toBe(true);
    expect(lines).toEqual(["Starting PDF compression (Level 0: No Compression)", "Original file unchanged", ""]);
    expect(started).toBe(0);
    URL.revokeObjectURL(out.url!);
  });

  it.each([12, "x", undefined])("compresses at level 3 when given %j, through one worker that is then ended", async (level) => {
    const lines: string[] = [];
    const out = await compressPdfDocument(pageFile(photo), (l) => lines.push(l), null, null, level);
    expect(out.filename).toBe("scan.report-compressed.pdf");
    const bytes = await bytesOf(out);
    const target = join(dir, `out-${String(level)}.pdf`);
    writeFileSync(target, bytes);
    expect(spawnSync("qpdf", ["--check", target]).status).toBe(0);
    expect(bytes.length).toBeLessThan(readFileSync(photo).length);
    expect(lines.slice(0, 5)).toEqual([
      "Starting PDF compression (Level 3: Moderate)",
      "Balanced compression and quality (recommended)",
      "",
      `Original size: ${(readFileSync(photo).length / 1024).toFixed(1)} KB`,
      "",
    ]);
    // The worker's own lines come through in order, then the summary.
    expect(lines.indexOf("Loading PDF...")).toBeGreaterThan(4);
    expect(lines.indexOf("[1/1] Processing JPEG (2000x1400)")).toBeGreaterThan(lines.indexOf("Found 1 images to process"));
    expect(lines.at(-2)).toBe(`✅ Complete! ${(readFileSync(photo).length / 1024).toFixed(1)} KB → ${(bytes.length / 1024).toFixed(1)} KB`);
    expect(lines.at(-1)).toMatch(/^Reduction: \d+\.\d% in \d+\.\d\ds$/);
    expect([started, terminated]).toEqual([1, 1]);
    URL.revokeObjectURL(out.url!);
  });

  it("keeps nothing when the result would not be smaller, and says so", async () => {
    // Text only, every stream already at the strongest Deflate, in object streams: nothing left to take out.
    const tex = join(dir, "tight.tex");
    writeFileSync(tex, "\\documentclass{article}\\begin{document}Already tight.\\end{document}\n");
    execFileSync("pdflatex", ["-interaction=batchmode", "-output-directory", dir, tex], { stdio: "ignore" });
    const tight = join(dir, "tight-small.pdf");
    execFileSync("qpdf", ["--object-streams=generate", "--recompress-flate", "--compression-level=9", join(dir, "tight.pdf"), tight]);
    const target = join(dir, "tight-out.pdf");
    const lines: string[] = [];
    const size = readFileSync(tight).length;
    const failure = await compressPdfDocument({ name: "tight.pdf", path: tight }, (l) => lines.push(l), null, target, 3).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(CompressionNotSmallerError);
    expect((failure as Error).message).toMatch(new RegExp(`^Already as small as it can get, so it was left as it is \\(${(size / 1024).toFixed(1)} KB; compressed: \\d+\\.\\d KB\\)$`));
    expect((failure as CompressionNotSmallerError).after).toBeGreaterThanOrEqual(size);
    expect(existsSync(target)).toBe(false);
    expect(lines.some((l) => l.startsWith("✅") || l.startsWith("Error compressing PDF"))).toBe(false);
    expect(terminated).toBe(1);
  });

  it("reads a native path through the memory guard and writes to the output path", async () => {
    const target = join(dir, "native-out.pdf");
    const out = await compressPdfDocument({ name: "scan.report.pdf", path: photo }, () => {}, null, target, 4);
    expect(out).toEqual({ tempFilePath: target, filename: "scan.report-compressed.pdf" });
    expect(spawnSync("qpdf", ["--check", target]).status).toBe(0);
    setMemoryLimitBytes(1024);
    const lines: string[] = [];
    await expect(compressPdfDocument({ name: "scan.report.pdf", path: photo }, (l) => lines.push(l), null, null, 4)).rejects.toThrow(
      /^PDF compression failed: This operation needs to load the file into memory, but it exceeds the 0 MB limit/,
    );
    expect(lines.at(-1)).toMatch(/^Error compressing PDF: This operation needs to load the file into memory/);
    expect(started).toBe(1);
  });

  it("refuses an encrypted PDF and a file it cannot read, each in one sentence", async () => {
    const encrypted = join(dir, "locked.pdf");
    execFileSync("qpdf", ["--encrypt", "u", "o", "256", "--", photo, encrypted]);
    const lines: string[] = [];
    await expect(compressPdfDocument(pageFile(encrypted), (l) => lines.push(l), null, null, 5)).rejects.toThrow(`PDF compression failed: ${ENCRYPTED_PDF_MESSAGE}`);
    expect(lines.at(-1)).toBe(`Error compressing PDF: ${ENCRYPTED_PDF_MESSAGE}`);
    expect(terminated).toBe(1);

    const unreadable = { name: "ghost.pdf", size: 10, type: "application/pdf" } as never;
    await expect(compressPdfDocument(unreadable, () => {}, null, null, 3)).rejects.toThrow(
      "PDF compression failed: The selected PDF cannot be read from a file path or browser File",
    );
  });

  it("ends the worker on a cancel and passes the cancellation through unchanged", async () => {
    const session = await beginConversionSession(false);
    const lines: string[] = [];
    const running = compressPdfDocument(pageFile(photo), (l) => {
      lines.push(l);
      if (l === "Loading PDF...") void session.cancel();
    }, null, null, 3);
    await expect(running).rejects.toMatchObject({ name: "AbortError" });
    await session.finish();
    expect(terminated).toBe(1);
    expect(lines.some((l) => l.startsWith("Error compressing PDF"))).toBe(false);
    expect(lines.some((l) => l.startsWith("✅"))).toBe(false);
  });
});

describe("the conversion worker's operations", () => {
  it.each([
    [{ operation: "shred", payload: {} }, { error: "Unknown conversion operation" }],
    [null, { error: "Unknown conversion operation" }],
    [{ operation: "compressPdf", payload: { bytes: new Uint8Array(4), level: 0 } }, { error: "Invalid compression level: 0" }],
    [{ operation: "compressPdf", payload: {} }, { error: "The conversion payload carries no PDF bytes" }],
  ])("%j ends with one error", async (message, reply) => {
    const posted: unknown[] = [];
    await runConversionOperation(message, (m) => posted.push(m), { loadCodecs: loadNodeImageCodecs });
    expect(posted).toEqual([reply]);
  });
});
