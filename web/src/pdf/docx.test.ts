// PDF to Word through the "pdf" driver: the word module on the real pdf.js,
// the result read back as a DOCX package, and its failure sentences.
import JSZip from "jszip";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { installTestChannel, type TestChannel } from "../converter/nativeChannel.testkit";
import { readBytes } from "../converter/files";
import { beginConversionSession } from "../converter/session";
import { pdf_local } from "../drivers/pdf";
import { DOCX_MIME } from "./docx";
import { makePdf } from "./pdfFixtures.testkit";

beforeAll(() => {
  let n = 0;
  URL.createObjectURL = () => `blob:morvane://localhost/docx-${++n}`;
  URL.revokeObjectURL = () => {};
});

let channel: TestChannel;
let lines: string[];
beforeEach(() => {
  lines = [];
  channel = installTestChannel();
});
afterEach(() => channel.remove());

const pdfFile = (bytes: Uint8Array, name = "report.pdf") => new File([bytes as Uint8Array<ArrayBuffer>], name, { type: "application/pdf" });

// Real conversions on a shared machine: they get the time they take, not the 5 s default.
describe("PDF to Word", { timeout: 60_000 }, () => {
  it("gives a Word package with the PDF's text in order, named after the PDF", async () => {
    const bytes = await makePdf([{ lines: ["First paragraph of the report."] }, { lines: ["Second page text."] }]);
    const out = await pdf_local(pdfFile(bytes), "DOCX", null, (l) => lines.push(l), [], null, null);
    expect(Array.isArray(out)).toBe(false);
    const single = out as { filename: string; blob: Blob };
    expect(single.filename).toBe("report.docx");
    expect(single.blob.type).toBe(DOCX_MIME);
    const zip = await JSZip.loadAsync(await readBytes(single.blob as File));
    const xml = await zip.file("word/document.xml")!.async("string");
    const text = [...xml.matchAll(/<w:t(?: [^>]*)?>([^<]*)<\/w:t>/g)].map((m) => m[1]).join("");
    expect(text.indexOf("First paragraph of the report.")).toBeGreaterThanOrEqual(0);
    expect(text.indexOf("Second page text.")).toBeGreaterThan(text.indexOf("First paragraph"));
    expect(lines[0]).toBe("Starting PDF to Word conversion...");
    expect(lines).toContain("PDF to Word conversion completed successfully!");
  });

  it("wraps a failure in its sentence, but lets a cancel through unchanged", async () => {
    const broken = pdfFile(new TextEncoder().encode("%PDF-1.7\nnot really"), "broken.pdf");
    await expect(pdf_local(broken, "docx", null, (l) => lines.push(l), [], null, null)).rejects.toThrow(/^PDF to Word conversion failed: /);
    expect(lines.some((l) => l.startsWith("Error converting PDF to Word: "))).toBe(true);

    const bytes = await makePdf([{ lines: ["x"] }]);
    const session = await beginConversionSession(true);
    try {
      await session.cancel();
      const cancelled = await pdf_local(pdfFile(bytes), "docx", null, () => {}, [], null, null).catch((e: unknown) => e);
      expect((cancelled as Error).name).toBe("AbortError");
      expect((cancelled as Error).message).not.toMatch(/PDF to Word conversion failed/);
    } finally {
      await session.finish();
    }
  });
});
