// PDF to Markdown text, as the conversion worker runs it: the pdf2md library
// over our own pdf.js, handed to it through unpdf so only one pdf.js loads.
import pdf2md from "@opendocsg/pdf2md";
import { definePDFJSModule } from "unpdf";

type PdfjsModule = typeof import("pdfjs-dist");
export type PdfjsLoader = () => Promise<PdfjsModule>;

export interface MarkdownExtractOptions {
  /** Where pdf.js finds its character maps and standard fonts; both end in "/". */
  cMapUrl?: string;
  standardFontDataUrl?: string;
}

// In the conversion worker pdf.js runs its own worker side in the same thread:
// the page's thread is free already, and a nested worker would need its own policy.
const loadWorkerPdfjs: PdfjsLoader = async () => {
  const [pdfjs, worker] = await Promise.all([import("pdfjs-dist"), import("pdfjs-dist/build/pdf.worker.mjs")]);
  (globalThis as { pdfjsWorker?: unknown }).pdfjsWorker = worker;
  return pdfjs;
};

/** The Markdown of a PDF, pages joined by "<!-- PAGE_BREAK -->" lines; throws pdf.js's message on a broken file. */
export async function extractPdfMarkdown(
  bytes: Uint8Array,
  options: MarkdownExtractOptions = {},
  loadPdfjs: PdfjsLoader = loadWorkerPdfjs,
): Promise<string> {
  const pdfjs = await loadPdfjs();
  // Every load pdf2md makes goes through here: eval stays off whatever it asks for.
  const getDocument: PdfjsModule["getDocument"] = (source) =>
    pdfjs.getDocument({
      ...(options.cMapUrl ? { cMapUrl: options.cMapUrl, cMapPacked: true } : {}),
      ...(options.standardFontDataUrl ? { standardFontDataUrl: options.standardFontDataUrl } : {}),
      ...(source as object),
      isEvalSupported: false,
    });
  await definePDFJSModule(async () => ({ ...pdfjs, getDocument }) as PdfjsModule);
  return pdf2md(bytes);
}
