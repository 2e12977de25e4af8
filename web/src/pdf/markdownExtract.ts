// PDF to Markdown text, as the conversion worker runs it: the pdf2md library
// over our own pdf.js, handed to it through unpdf so only one pdf.js loads.
import pdf2md from "@opendocsg/pdf2md";
import { definePDFJSModule } from "unpdf";
import { pdfWorkerUrl } from "./assets";

type PdfjsModule = typeof import("pdfjs-dist");

/** pdf.js, and where its worker script is; without one pdf.js sets up its own (Node's fake worker). */
export type PdfjsLoader = () => Promise<{ pdfjs: PdfjsModule; workerUrl?: string }>;

export interface MarkdownExtractOptions {
  /** Where pdf.js finds its character maps and standard fonts; both end in "/". */
  cMapUrl?: string;
  standardFontDataUrl?: string;
}

// pdf.js cannot start its own worker from inside a worker (it reads
// window.location) and its fallback would load its worker code into this
// thread, where that code takes over this worker's messages. So its worker is
// started here, nested, and handed to every load.
// The shipped worker script, the same one the page's engine starts.
const loadWorkerPdfjs: PdfjsLoader = async () => {
  const pdfjs = await import("pdfjs-dist");
  return { pdfjs, workerUrl: pdfWorkerUrl(pdfjs.version) };
};

/** The Markdown of a PDF, pages joined by "<!-- PAGE_BREAK -->" lines; throws pdf.js's message on a broken file. */
export async function extractPdfMarkdown(
  bytes: Uint8Array,
  options: MarkdownExtractOptions = {},
  loadPdfjs: PdfjsLoader = loadWorkerPdfjs,
): Promise<string> {
  const { pdfjs, workerUrl } = await loadPdfjs();
  const nested = workerUrl ? new Worker(workerUrl, { type: "module" }) : null;
  const worker = nested ? pdfjs.PDFWorker.fromPort({ port: nested }) : undefined;
  try {
    // Every load pdf2md makes goes through here: eval stays off whatever it asks for.
    const getDocument: PdfjsModule["getDocument"] = (source) =>
      pdfjs.getDocument({
        // useWorkerFetch stated: pdf.js would otherwise judge the addresses against a document this thread lacks.
        ...(options.cMapUrl ? { cMapUrl: options.cMapUrl, cMapPacked: true, useWorkerFetch: false } : {}),
        ...(options.standardFontDataUrl ? { standardFontDataUrl: options.standardFontDataUrl } : {}),
        ...(source as object),
        ...(worker ? { worker } : {}),
        isEvalSupported: false,
        // Text needs no font faces, and a worker has no document to add them to.
        disableFontFace: true,
      });
    await definePDFJSModule(async () => ({ ...pdfjs, getDocument }) as PdfjsModule);
    return await pdf2md(bytes);
  } finally {
    worker?.destroy();
    nested?.terminate();
  }
}
