// The "pdf" step driver: the dispatcher hands it PDF sources with a picture,
// text or Markdown target (its memory guard has run for those that load the
// whole file). Other picture formats are PNG pages converted by ImageMagick.
import { invoke } from "../bridge";
import { isImageFormat } from "../catalogue/formats";
import { needsMagickForPdf } from "../catalogue/toolRequirements";
import { type ConversionInput, extensionOf, readBytes, stemOf } from "../converter/files";
import { host } from "../converter/host";
import { checkpoint, conversionInvoke } from "../converter/session";
import { convertPdfToMarkdown, convertPdfToPng, convertPdfToText } from "../pdf/convert";
import { compressPdfDocument } from "../pdf/compress";
import { convertPdfToDocx } from "../pdf/docx";
import { convertImageToHtml, convertImageToPdf } from "../pdf/imageToPdf";
import { pdfRenderOptions } from "../pdf/engine";
import type { ConversionOutput } from "./ffmpeg";
import { magick_local } from "./magick";

type Log = (line: string) => void;

const describe = (error: unknown) => (error instanceof Error ? error.message : String(error));

/** Removes owned page files and revokes page blobs; a failure to remove is logged, never thrown. */
async function discard(outputs: readonly ConversionOutput[], log: Log, keep: ReadonlySet<string> = new Set()): Promise<void> {
  for (const output of outputs) {
    if (output.tempFilePath && !keep.has(output.tempFilePath)) {
      try {
        await invoke("remove_owned_temp_file", { filePath: output.tempFilePath });
      } catch (error) {
        log(`Warning: Could not clean up PDF page ${output.tempFilePath}: ${describe(error)}`);
      }
    }
    if (output.url) URL.revokeObjectURL(output.url);
  }
}

/** A rendered page as a native file for ImageMagick: its own file, else the blob in an owned temporary file. */
async function pageFile(page: ConversionOutput): Promise<{ file: { name: string; path: string }; owned: string | null }> {
  const name = `${stemOf(page.filename)}.png`;
  if (page.tempFilePath) return { file: { name, path: page.tempFilePath }, owned: null };
  const path = await conversionInvoke<string>("write_temp_file", { fileBytes: [], extension: "png" });
  try {
    await host().writeFile(path, await readBytes(page.blob!));
  } catch (error) {
    await invoke("remove_owned_temp_file", { filePath: path }).catch(() => {});
    throw error;
  }
  return { file: { name, path }, owned: path };
}

/** PDF pages at 300 DPI (or the given density), each converted by ImageMagick with the image arguments. */
async function pdfToOtherImage(
  file: ConversionInput,
  target: string,
  log: Log,
  args: readonly string[],
  originalPath: string | null,
): Promise<ConversionOutput | ConversionOutput[]> {
  const { renderOptions, imageArgs } = pdfRenderOptions(args, 300);
  const transparent = imageArgs.includes("-alpha") || imageArgs.includes("-background");
  const rendered = await convertPdfToPng(file, log, originalPath, null, { ...renderOptions, transparent, retainNativePaths: true });
  const pages = Array.isArray(rendered) ? rendered : [rendered];
  const results: ConversionOutput[] = [];
  let succeeded = false;
  try {
    for (const page of pages) {
      await checkpoint();
      const { file: input, owned } = await pageFile(page);
      try {
        results.push(await magick_local(input, target, null, log, imageArgs, input.path, null));
      } finally {
        if (owned) await discard([{ tempFilePath: owned, filename: input.name }], log);
      }
    }
    succeeded = true;
  } finally {
    await discard(pages, log);
    if (!succeeded) await discard(results, log);
  }
  return results.length === 1 ? results[0]! : results;
}

/** The value after "-compressionLevel", read as a whole number; 3 when absent (the compressor normalises the rest). */
export function compressionLevelOf(args: readonly string[]): number {
  const at = args.indexOf("-compressionLevel");
  return at >= 0 ? Number.parseInt(args[at + 1] ?? "", 10) : 3;
}

/** HEIC, TGA and TIFF go to PNG with ImageMagick first; the PNG is removed once it is in the PDF. */
async function imageToPdf(file: ConversionInput, source: string, log: Log, originalPath: string | null): Promise<ConversionOutput> {
  if (!needsMagickForPdf(source)) return convertImageToPdf(file, log, null, originalPath);
  log(`Preprocessing ${source.toUpperCase()} to PNG with ImageMagick for reliable PDF embedding...`);
  const png = await magick_local(file, "png", null, log, [], originalPath, null);
  try {
    const pdf = await convertImageToPdf({ name: `${stemOf(file.name)}.png`, path: png.tempFilePath! }, log, null, null);
    return { ...pdf, filename: `${stemOf(file.name)}.pdf` };
  } finally {
    await discard([png], log);
  }
}

export async function pdf_local(
  file: ConversionInput,
  outputFormat: string,
  _engineOptions: unknown,
  log: Log,
  args: string[],
  originalPath: string | null = null,
  _outputPath: string | null = null,
): Promise<ConversionOutput | ConversionOutput[]> {
  const source = extensionOf(file.name);
  const target = outputFormat.toLowerCase();
  // The converters answer page blobs; the saver places them (never an output path given here).
  if (source === "pdf") {
    if (target === "png") {
      const { renderOptions } = pdfRenderOptions(args, 144);
      const result = await convertPdfToPng(file, log, originalPath, null, renderOptions);
      if (Array.isArray(result)) log(`Multi-page PDF converted to ${result.length} PNG files`);
      return result;
    }
    if (target === "txt" || target === "plain") return convertPdfToText(file, log, null, originalPath);
    if (target === "md" || target === "markdown") return convertPdfToMarkdown(file, log, null, originalPath);
    if (target === "docx") return convertPdfToDocx(file, log, null, originalPath);
    if (isImageFormat(target)) return pdfToOtherImage(file, target, log, args, originalPath);
    if (target === "pdf") {
      const level = compressionLevelOf(args);
      log(`PDF compression selected with level ${level}`);
      return compressPdfDocument(file, log, originalPath, null, level);
    }
  }
  if (isImageFormat(source) && target === "pdf") return imageToPdf(file, source, log, originalPath);
  if (isImageFormat(source) && target === "html") {
    log("Converting image to HTML with base64 encoding...");
    const blob = await convertImageToHtml(file, file.name, originalPath);
    log("Image to HTML conversion completed successfully!");
    return { url: URL.createObjectURL(blob), filename: `${stemOf(file.name)}.html`, blob };
  }
  throw new Error(`No conversion method implemented for ${outputFormat}`);
}
