// PDF to Word in the page: the layout work is the word module's; this loads
// it, feeds it the engine's document and pages, and names the result.
import { readFileWithinMemoryLimit } from "../converter/dispatcher";
import type { ConversionInput } from "../converter/files";
import { checkpoint, isCancellation, throwIfCancelled } from "../converter/session";
import type { ConversionOutput } from "../drivers/ffmpeg";
import { pdfBaseName, readPdfBytes } from "./convert";
import { loadPdfEngine, withPdfDocument, withPdfPage } from "./engine";
import { withGlyphNameUnicode } from "./glyphUnicode";

type Log = (line: string) => void;

export const DOCX_MIME = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

const messageOf = (error: unknown): string =>
  error instanceof Error ? error.message : typeof error === "string" ? error : String(error);

/** The Word document as a page blob; the saver places it (no output path is taken). */
export async function convertPdfToDocx(
  file: ConversionInput,
  log: Log,
  outputPath: string | null = null,
  originalPath: string | null = null,
): Promise<ConversionOutput> {
  try {
    if (outputPath) throw new Error("PDF conversions hand their outputs to the saver and take no output path");
    log("Starting PDF to Word conversion...");
    const word = await import("./word");
    const detector = word.canvasFontDetector();
    const bytes = await withGlyphNameUnicode(await readPdfBytes(file, originalPath, readFileWithinMemoryLimit, log));
    const pdfjs = await loadPdfEngine();
    const docx = await withPdfDocument(
      bytes,
      (document) =>
        word.pdfDocumentToDocx(document, pdfjs, {
          log,
          checkpoint,
          withPage: withPdfPage,
          resolveFont: detector ? word.createFontResolver(detector) : null,
          renderRegion: word.canvasRegionRenderer(),
        }),
      pdfjs,
      { ...word.PDF_TO_DOCX_DOCUMENT_OPTIONS },
    );
    throwIfCancelled();
    const blob = new Blob([docx as Uint8Array<ArrayBuffer>], { type: DOCX_MIME });
    log("PDF to Word conversion completed successfully!");
    return { url: URL.createObjectURL(blob), filename: `${pdfBaseName(file.name)}.docx`, blob };
  } catch (error) {
    if (isCancellation(error)) throw error;
    const message = messageOf(error);
    log(`Error converting PDF to Word: ${message}`);
    throw new Error(`PDF to Word conversion failed: ${message}`);
  }
}
