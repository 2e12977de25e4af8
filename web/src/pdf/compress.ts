// PDF to a smaller PDF, from the page: reads the file, picks the level and
// hands the bytes to the conversion worker, which does the work off this thread.
import { readFileWithinMemoryLimit, type ConversionOutput, type Log } from "../converter/dispatcher";
import { nativePathOf, readBytes, stemOf, type ConversionInput, type InputFile } from "../converter/files";
import { host } from "../converter/host";
import { isCancellation, runConversionWorker } from "../converter/session";
import { COMPRESSION_LEVELS, normaliseCompressionLevel, NOT_SMALLER_NAME } from "./compressionLevels";

const kib = (bytes: number) => (bytes / 1024).toFixed(1);

async function readPdf(file: ConversionInput, originalPath: string | null): Promise<Uint8Array> {
  const native = nativePathOf(file, originalPath);
  if (native) return readFileWithinMemoryLimit(native);
  if (typeof (file as InputFile).arrayBuffer === "function") return readBytes(file as InputFile);
  throw new Error("The selected PDF cannot be read from a file path or browser File");
}

async function outputOf(bytes: Uint8Array, filename: string, outputPath: string | null): Promise<ConversionOutput> {
  if (outputPath) {
    await host().writeFile(outputPath, bytes);
    return { tempFilePath: outputPath, filename };
  }
  const blob = new Blob([bytes as Uint8Array<ArrayBuffer>], { type: "application/pdf" });
  return { url: URL.createObjectURL(blob), filename, blob };
}

/**
 * A compression whose result is no smaller than its input: nothing is kept.
 * The words are those the right-click compression shows for the same case.
 */
export class CompressionNotSmallerError extends Error {
  constructor(readonly before: number, readonly after: number) {
    super(`Already as small as it can get, so it was left as it is (${kib(before)} KB; compressed: ${kib(after)} KB)`);
    this.name = NOT_SMALLER_NAME;
  }
}

/**
 * Compresses a PDF at level 0..9 (anything else is 3). Level 0 answers the
 * input unchanged as base.pdf; otherwise base-compressed.pdf. Written to
 * outputPath when one is given, else a page blob. A result no smaller than
 * the input throws CompressionNotSmallerError and writes nothing. A cancel
 * passes through as the AbortError; any other failure throws
 * "PDF compression failed: " + why.
 */
export async function compressPdfDocument(
  file: ConversionInput,
  log: Log,
  originalPath: string | null,
  outputPath: string | null,
  level: unknown,
): Promise<ConversionOutput> {
  const chosen = normaliseCompressionLevel(level);
  const { name, description } = COMPRESSION_LEVELS[chosen]!;
  const base = stemOf(file.name);
  try {
    log(`Starting PDF compression (Level ${chosen}: ${name})`);
    log(description);
    log("");
    const input = await readPdf(file, originalPath);
    if (chosen === 0) return await outputOf(input, `${base}.pdf`, outputPath);

    const started = performance.now();
    log(`Original size: ${kib(input.length)} KB`);
    log("");
    // Posting copies the bytes into the worker; the page keeps only its own.
    const result = await runConversionWorker("compressPdf", { bytes: input, level: chosen }, log);
    if (!(result instanceof Uint8Array)) throw new Error("The conversion worker returned no PDF");
    const seconds = (performance.now() - started) / 1000;
    log("");
    if (result.length >= input.length) throw new CompressionNotSmallerError(input.length, result.length);
    log(`✅ Complete! ${kib(input.length)} KB → ${kib(result.length)} KB`);
    log(`Reduction: ${((1 - result.length / input.length) * 100).toFixed(1)}% in ${seconds.toFixed(2)}s`);
    return await outputOf(result, `${base}-compressed.pdf`, outputPath);
  } catch (error) {
    if (isCancellation(error) || error instanceof CompressionNotSmallerError) throw error;
    const message = error instanceof Error ? error.message : String(error);
    log(`Error compressing PDF: ${message}`);
    throw new Error(`PDF compression failed: ${message}`);
  }
}
