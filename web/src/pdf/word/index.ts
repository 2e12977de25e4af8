// PDF to Word: read every page into a page model, rebuild the document, write DOCX.
import { loadAlternateTexts, type TaggedSequence } from "./altText";
import { buildDocumentModel } from "./document";
import { writeDocx } from "./docxWriter";
import type { RegionRenderer } from "./figures";
import { resolveLayoutFonts, type FontResolver } from "./fonts";
import type { ImageEncoder } from "./imageEncode";
import type { PageModel } from "./pageModel";
import { readPageModel, type PdfPageLike } from "./readPage";
import type { FontNameTraits } from "./text";

export { alternativeFontName, canvasFontDetector, createFontResolver, resolveLayoutFonts, standInCandidates } from "./fonts";
export { canvasRegionRenderer, findFigureRegions } from "./figures";
export { encodeImage } from "./imageEncode";
export { readPageModel } from "./readPage";
export { buildDocumentModel } from "./document";
export { writeDocx } from "./docxWriter";

/** Load options for documents read by pdfDocumentToDocx. */
export const PDF_TO_DOCX_DOCUMENT_OPTIONS = Object.freeze({ isOffscreenCanvasSupported: false, fontExtraProperties: true });

export interface PdfDocumentLike {
  numPages: number;
  getData?(): Promise<Uint8Array>;
  getMetadata(): Promise<{ info?: object }>;
}

export interface PdfToDocxOptions<D extends PdfDocumentLike = PdfDocumentLike, P extends PdfPageLike = PdfPageLike> {
  log?: (message: string) => void;
  checkpoint?: () => Promise<void> | void;
  /** Opens page n of doc, runs fn on it and cleans it up (the engine's withPdfPage). */
  withPage: <T>(doc: D, pageNumber: number, fn: (page: P) => Promise<T>) => Promise<T>;
  encodeImage?: ImageEncoder;
  resolveFont?: FontResolver | null;
  renderRegion?: RegionRenderer | null;
}

/** The DOCX bytes for a loaded PDF document. The pdfjs module is accepted for the caller's symmetry and not needed here. */
export async function pdfDocumentToDocx<D extends PdfDocumentLike, P extends PdfPageLike>(doc: D, _pdfjs: unknown, options: PdfToDocxOptions<D, P>): Promise<Uint8Array> {
  const log = options.log ?? (() => {});
  const checkpoint = options.checkpoint ?? (() => {});
  const pages: PageModel[] = [];
  const fontCache = new Map<string, FontNameTraits | null>();
  // pdf-lib parses the file only when a page shows unreadable text, and once.
  let alternates: Promise<((pageIndex: number) => TaggedSequence[]) | null> | null = null;
  const alternateTexts = () => (alternates ??= doc.getData ? doc.getData().then((bytes) => loadAlternateTexts(bytes)) : Promise.resolve(null));
  for (let p = 1; p <= doc.numPages; p++) {
    await checkpoint();
    log("Reading page " + p + " of " + doc.numPages + "...");
    const model = await options.withPage(doc, p, (page) => readPageModel(page, {
      encodeImage: options.encodeImage, renderRegion: options.renderRegion, fontCache, alternateTexts, pageIndex: p - 1,
    }));
    // Only what layout needs is kept: paths are done with once figures are found.
    model.drawings = [];
    pages.push(model);
  }
  await checkpoint();
  log("Rebuilding paragraphs, lists and tables...");
  const model = resolveLayoutFonts(buildDocumentModel(pages), options.resolveFont ?? null);
  let info: Record<string, unknown> = {};
  try {
    info = ((await doc.getMetadata())?.info ?? {}) as Record<string, unknown>;
  } catch {
    info = {};
  }
  const text = (v: unknown) => (typeof v === "string" && v.trim() ? v.trim() : null);
  await checkpoint();
  log("Writing the Word document...");
  return writeDocx(model, { title: text(info.Title), author: text(info.Author), subject: text(info.Subject) });
}
