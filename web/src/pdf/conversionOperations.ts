// What the conversion worker does with its one message. Kept apart from the
// worker's wiring so page tests can run the same code in process.

import type { CodecLoader } from "./compressBrowser";
import type { PdfjsLoader } from "./markdownExtract";
import { PDF_CMAP_URL, PDF_STANDARD_FONT_URL } from "./assets";

export type Post = (message: unknown, transfer?: Transferable[]) => void;

/** What a thread without the worker's fetchable assets (Node) supplies itself. */
export interface OperationEnvironment {
  loadCodecs?: CodecLoader;
  loadPdfjs?: PdfjsLoader;
}

interface OperationMessage {
  operation?: unknown;
  payload?: { bytes?: unknown; level?: unknown } | null;
}

function bytesOf(value: unknown): Uint8Array {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  throw new Error("The conversion payload carries no PDF bytes");
}

function takeBytes(payload: OperationMessage["payload"]): Uint8Array {
  const bytes = bytesOf(payload?.bytes);
  if (payload) payload.bytes = undefined;
  return bytes;
}

/** Runs {operation, payload}; posts {log} lines, then exactly one {result} or {error}. */
export async function runConversionOperation(message: unknown, post: Post, environment: OperationEnvironment = {}): Promise<void> {
  try {
    const { operation, payload } = (message ?? {}) as OperationMessage;
    if (operation === "compressPdf") {
      const { compressPdfBrowser } = await import("./compressBrowser");
      const level = typeof payload?.level === "number" ? payload.level : 3;
      // The message's copy is this thread's only one: handed over, so the compressor can drop it once the document is read.
      const out = await compressPdfBrowser(takeBytes(payload), level, (line) => post({ log: line }), environment.loadCodecs);
      post({ result: out }, [out.buffer as ArrayBuffer]);
    } else if (operation === "pdfMarkdown") {
      const { extractPdfMarkdown } = await import("./markdownExtract");
      // In the window pdf.js fetches the shipped character maps and fonts; a test's own loader brings its own.
      const data = environment.loadPdfjs ? {} : { cMapUrl: PDF_CMAP_URL, standardFontDataUrl: PDF_STANDARD_FONT_URL };
      post({ result: await extractPdfMarkdown(bytesOf(payload?.bytes), data, environment.loadPdfjs) });
    } else {
      throw new Error("Unknown conversion operation");
    }
  } catch (error) {
    const text = error instanceof Error ? error.message : String(error);
    post({ error: text || "Conversion worker operation failed" });
  }
}
