// First pages of PDFs for the previews, drawn by the page's PDF engine on
// its one shared worker, and the warm-up that readies the document views.
import { assertFileWithinMemoryLimit } from "../converter/dispatcher";
import { readBytes, type InputFile } from "../converter/files";
import { acquirePdfWorker, basePdfLoadOptions, loadPdfEngine } from "../pdf/engine";

export { acquirePdfWorker } from "../pdf/engine";

const MiB = 1024 * 1024;
export const VIEW_CANVAS_AREA = 8 * MiB;
export const POSTER_CANVAS_AREA = 4 * MiB;
const abandoned = () => new DOMException("The preview was abandoned", "AbortError");

export interface PageSize {
  width: number;
  height: number;
}

/**
 * Opens the bytes on the shared worker, draws page 1 into `canvas` at the
 * scale `scaleFor` picks from the page's size at scale 1, and always destroys
 * the document and releases the worker. An abort cancels the render and the task.
 */
export async function drawFirstPdfPage(
  bytes: Uint8Array,
  canvas: HTMLCanvasElement,
  { canvasArea, scaleFor, signal }: { canvasArea: number; scaleFor: (size: PageSize) => number; signal?: AbortSignal },
): Promise<PageSize> {
  const pdfjs = await loadPdfEngine();
  if (signal?.aborted) throw abandoned();
  const worker = await acquirePdfWorker(pdfjs);
  const task = pdfjs.getDocument({
    ...basePdfLoadOptions(),
    data: bytes.slice(),
    canvasMaxAreaInBytes: canvasArea,
    ...(worker.worker ? { worker: worker.worker } : {}),
  });
  let cancelRender = () => {};
  const onAbort = () => {
    cancelRender();
    void task.destroy();
  };
  signal?.addEventListener("abort", onAbort);
  try {
    const document = await task.promise;
    const page = await document.getPage(1);
    try {
      const natural = page.getViewport({ scale: 1 });
      const size = { width: natural.width, height: natural.height };
      const viewport = page.getViewport({ scale: scaleFor(size) });
      canvas.width = Math.max(1, Math.floor(viewport.width));
      canvas.height = Math.max(1, Math.floor(viewport.height));
      const context = canvas.getContext("2d");
      if (!context) throw new Error("Could not render the first PDF page.");
      const render = page.render({ canvasContext: context, viewport });
      cancelRender = () => render.cancel();
      await render.promise;
      if (signal?.aborted) throw abandoned();
      return size;
    } finally {
      page.cleanup();
    }
  } catch (error) {
    if (signal?.aborted) throw abandoned();
    throw error;
  } finally {
    signal?.removeEventListener("abort", onAbort);
    await task.destroy().catch(() => {});
    worker.release();
  }
}

const larger = ({ width, height }: PageSize) => Math.max(width, height) || 1;
export const viewScale = (size: PageSize) => Math.min(1.5, 720 / larger(size));
export const posterScale = (size: PageSize) => 480 / larger(size);

export interface PdfPoster extends PageSize {
  blob: Blob;
}

const posters = new WeakMap<object, Promise<PdfPoster>>();

/** The first page as a PNG for a page file, made once per file; a failure is forgotten. */
export function pdfPreviewPoster(file: InputFile & Blob): Promise<PdfPoster> {
  let poster = posters.get(file);
  if (!poster) {
    poster = (async () => {
      await assertFileWithinMemoryLimit(file);
      const canvas = document.createElement("canvas");
      const size = await drawFirstPdfPage(await readBytes(file), canvas, { canvasArea: POSTER_CANVAS_AREA, scaleFor: posterScale });
      const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
      if (!blob) throw new Error("Could not render the first PDF page.");
      return { blob, ...size };
    })();
    const made = poster;
    posters.set(file, made);
    made.catch(() => posters.get(file) === made && posters.delete(file));
  }
  return poster;
}

let warming: Promise<void> | null = null;

/** Loads the Word renderer, its archive library and the PDF engine, and leaves a PDF worker ready for 30 s. */
export function warmDocumentPreviews(): Promise<void> {
  warming ??= (async () => {
    await Promise.all([import("docx-preview"), import("jszip")]);
    const pdfjs = await loadPdfEngine();
    (await acquirePdfWorker(pdfjs)).release();
  })().catch((error) => {
    warming = null;
    throw error;
  });
  return warming;
}
