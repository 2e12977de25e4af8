import { PDFDocument } from "pdf-lib";
import { describe, expect, it } from "vitest";
import { readBytes } from "../converter/files";
import { NO_PAGES_SENTENCE, PAGE_COUNT_SENTENCE, PdfSampleCache, preparePdfPreviewSource } from "./pdfSources";

async function pdfFile(pages: number, name = "doc.pdf"): Promise<File> {
  const doc = await PDFDocument.create();
  for (let i = 0; i < pages; i++) doc.addPage([200 + i, 300]);
  return new File([(await doc.save({ addDefaultPage: false })) as Uint8Array<ArrayBuffer>], name, { type: "application/pdf" });
}

const pageWidths = async (file: Blob) => (await PDFDocument.load(await readBytes(file))).getPages().map((p) => p.getWidth());

describe("preparePdfPreviewSource", () => {
  it("passes the document through without a page count", async () => {
    const file = await pdfFile(2);
    const prepared = await preparePdfPreviewSource(file, null, false);
    expect(prepared.file).toBe(file);
  });

  it("cuts the first pages, at most as many as the document has", async () => {
    const file = await pdfFile(5);
    const three = await preparePdfPreviewSource(file, null, false, 3, new PdfSampleCache(() => 1 << 24));
    expect(three.file.name).toBe("doc.pdf");
    expect(await pageWidths(three.file as File)).toEqual([200, 201, 202]);
    const short = await preparePdfPreviewSource(await pdfFile(1), null, false, 3, new PdfSampleCache(() => 1 << 24));
    expect(await pageWidths(short.file as File)).toEqual([200]);
  });

  it.each([0, 4, 1.5])("refuses %s pages", async (pages) => {
    await expect(preparePdfPreviewSource(await pdfFile(2), null, false, pages)).rejects.toThrow(PAGE_COUNT_SENTENCE);
  });

  it("refuses a document without pages", async () => {
    await expect(preparePdfPreviewSource(await pdfFile(0), null, false, 1, new PdfSampleCache(() => 1 << 24))).rejects.toThrow(NO_PAGES_SENTENCE);
  });

  it("answers a second request for the same file and count from the cache", async () => {
    const cache = new PdfSampleCache(() => 1 << 24);
    const file = await pdfFile(4);
    const first = await preparePdfPreviewSource(file, null, false, 2, cache);
    const again = await preparePdfPreviewSource(file, null, false, 2, cache);
    expect(again.file).toBe(first.file);
    const other = await preparePdfPreviewSource(file, null, false, 1, cache);
    expect(other.file).not.toBe(first.file);
  });
});

describe("PdfSampleCache", () => {
  const sample = (size: number) => new File([new Uint8Array(size)], "s.pdf");

  it("keeps at most four source files, dropping the oldest stored", () => {
    const cache = new PdfSampleCache(() => 1 << 20);
    const sources = [{}, {}, {}, {}, {}];
    sources.forEach((s) => cache.store(s, 1, sample(10)));
    expect(cache.get(sources[0]!, 1)).toBeNull();
    expect(sources.slice(1).every((s) => cache.get(s, 1))).toBe(true);
  });

  it("keeps the total within the byte limit and skips a sample larger than it", () => {
    const cache = new PdfSampleCache(() => 100);
    const [a, b, c] = [{}, {}, {}];
    cache.store(a, 1, sample(60));
    cache.store(b, 1, sample(30));
    cache.store(c, 1, sample(30));
    expect(cache.get(a, 1)).toBeNull();
    expect(cache.get(b, 1)).not.toBeNull();
    expect(cache.get(c, 1)).not.toBeNull();
    cache.store(a, 2, sample(101));
    expect(cache.get(a, 2)).toBeNull();
  });
});
