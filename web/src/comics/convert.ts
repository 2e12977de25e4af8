// Comic conversions in the page: comic to PDF, comic to comic, comic to page
// images. A CBR repacked to CBZ or CBT never enters the page: the native core
// streams it from disk one page at a time.
import { PDFDocument } from "pdf-lib";
import { invoke } from "../bridge";
import { readAdmittedFile } from "../bridge/asset";
import { type ConversionInput, extensionOf, type InputFile, nativePathOf, readBytes, stemOf } from "../converter/files";
import { host } from "../converter/host";
import { checkpoint, conversionInvoke } from "../converter/session";
import type { ConversionOutput } from "../drivers/ffmpeg";
import { readFileWithinMemoryLimit } from "../converter/dispatcher";
import { blobHolding } from "../converter/heldBytes";
import { writeOwnedTemp } from "../drivers/stepFiles";
import { MAX_RENDER_PIXELS, NATIVE_RENDER_REFUSAL, pageCanvasSize, readPdfBytes } from "../pdf/convert";
import { withPdfDocument, withPdfPage } from "../pdf/engine";
import { type ComicPage, type Log, readComicPages } from "./readers";
import { comicType, writeComicArchive } from "./writers";

const COMIC_FORMATS = new Set(["cbz", "cbt", "cbr"]);
const IMAGE_TARGETS = new Set(["jpg", "jpeg", "png"]);

const mimeOfPage = (ext: string): string =>
  ext === "jpg" || ext === "jpeg" ? "image/jpeg" : ext === "tif" || ext === "tiff" ? "image/tiff" : `image/${ext}`;

function canvasRasterizer(failure: string): (data: Uint8Array, type: string, encodeAs: string, background: string | null) => Promise<Uint8Array> {
  return async (data, type, encodeAs, background) => {
    const bitmap = await createImageBitmap(new Blob([data as Uint8Array<ArrayBuffer>], { type }));
    const canvas = document.createElement("canvas");
    try {
      canvas.width = bitmap.width;
      canvas.height = bitmap.height;
      const context = canvas.getContext("2d");
      if (!context) throw new Error(failure);
      if (background) {
        context.fillStyle = background;
        context.fillRect(0, 0, canvas.width, canvas.height);
      }
      context.drawImage(bitmap, 0, 0);
      const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, encodeAs, encodeAs === "image/jpeg" ? 0.92 : undefined));
      if (!blob) throw new Error(`Could not encode ${encodeAs}`);
      return readBytes(blob);
    } finally {
      canvas.width = 0;
      canvas.height = 0;
      bitmap.close();
    }
  };
}

/** The comic's bytes: from its native path through the shell, else from the page file. */
export async function readComicBytes(file: ConversionInput, originalPath: string | null, log: Log): Promise<Uint8Array> {
  const native = nativePathOf(file, originalPath);
  if (native) {
    log(`Reading comic from: ${native}`);
    // Where the window may not load it as an asset (or the load fails), the
    // file service reads it and says why it cannot.
    return readAdmittedFile(native).catch(() => host().readFile(native));
  }
  log("Reading comic from the selected file");
  return readBytes(file as InputFile);
}

export async function extractComicPages(file: ConversionInput, originalPath: string | null, log: Log): Promise<ComicPage[]> {
  const extension = extensionOf(file.name);
  log(`Extracting images from ${extension.toUpperCase()} archive...`);
  const fileBytes = await readComicBytes(file, originalPath, log);
  const pages = await readComicPages({ extension, fileBytes, name: file.name, log });
  if (pages.length === 0) throw new Error("No images found in comic archive");
  log(`Found ${pages.length} pages`);
  return pages;
}

/** Written to the output path when there is one, else a page blob. */
export async function saveComicOutput(bytes: Uint8Array, filename: string, type: string, outputPath: string | null, log: Log): Promise<ConversionOutput> {
  if (outputPath) {
    log(`Saving to: ${outputPath}`);
    await host().writeFile(outputPath, bytes);
    return { tempFilePath: outputPath, filename };
  }
  const blob = blobHolding(bytes, type);
  return { url: URL.createObjectURL(blob), filename, blob };
}

export async function convertComicToComic(
  file: ConversionInput,
  target: string,
  log: Log,
  originalPath: string | null,
  outputPath: string | null,
): Promise<ConversionOutput> {
  const source = extensionOf(file.name);
  log(`Starting ${source.toUpperCase()} to ${target.toUpperCase()} conversion...`);
  const filename = `${stemOf(file.name)}.${target}`;
  if (source === "cbr" && (target === "cbz" || target === "cbt")) {
    let copy: string | null = null;
    try {
      let filePath = nativePathOf(file, originalPath);
      if (!filePath) {
        copy = await writeOwnedTemp(Array.from(await readBytes(file as InputFile)), "cbr");
        filePath = copy;
      }
      log("Converting CBR directly from disk, one page at a time...");
      const answer = await conversionInvoke<{ tempFilePath: string; pages: number }>("convert_cbr_archive", { filePath, format: target });
      log(`Created temporary output file: ${answer.tempFilePath}`);
      log(`Conversion complete! ${answer.pages} pages`);
      return { tempFilePath: answer.tempFilePath, filename };
    } finally {
      // Plain invoke: the copy goes after a cancel too.
      if (copy) await invoke("remove_owned_temp_file", { filePath: copy }).catch(() => {});
    }
  }
  const pages = await extractComicPages(file, originalPath, log);
  log(`Creating ${target.toUpperCase()} archive with ${pages.length} pages...`);
  const bytes = await writeComicArchive(pages, target);
  log(`Conversion complete! ${pages.length} pages`);
  return saveComicOutput(bytes, filename, comicType(target), outputPath, log);
}

/** Each page on a PDF page of its own pixel size, one point per pixel. */
export async function convertComicToPdf(
  file: ConversionInput,
  log: Log,
  originalPath: string | null,
  outputPath: string | null,
  toPng: (data: Uint8Array, type: string) => Promise<Uint8Array> = (data, type) =>
    canvasRasterizer("Could not create a canvas for comic page")(data, type, "image/png", null),
): Promise<ConversionOutput> {
  log("Starting Comic to PDF conversion...");
  const pages = await extractComicPages(file, originalPath, log);
  const doc = await PDFDocument.create();
  for (const [i, page] of pages.entries()) {
    await checkpoint();
    log(`Embedding page ${i + 1}/${pages.length}...`);
    const image =
      page.ext === "jpg" || page.ext === "jpeg"
        ? await doc.embedJpg(page.data)
        : page.ext === "png"
          ? await doc.embedPng(page.data)
          : await doc.embedPng(await toPng(page.data, mimeOfPage(page.ext)).catch((error: unknown) => {
              throw error instanceof Error && error.message.startsWith("Could not create") ? new Error(`${error.message} ${i + 1}`) : error;
            }));
    const pdfPage = doc.addPage([image.width, image.height]);
    pdfPage.drawImage(image, { x: 0, y: 0, width: image.width, height: image.height });
  }
  log("Saving PDF...");
  const bytes = await doc.save();
  log(`Comic to PDF conversion complete! ${pages.length} pages`);
  return saveComicOutput(bytes, `${stemOf(file.name)}.pdf`, "application/pdf", outputPath, log);
}

export async function convertComicToImages(
  file: ConversionInput,
  target: string,
  log: Log,
  originalPath: string | null,
  outputPath: string | null,
  encode: (data: Uint8Array, type: string, encodeAs: string, background: string | null) => Promise<Uint8Array> = canvasRasterizer(
    "Could not create a canvas for comic page conversion",
  ),
): Promise<ConversionOutput[]> {
  log("Extracting images from comic archive...");
  const pages = await extractComicPages(file, originalPath, log);
  if (!IMAGE_TARGETS.has(target)) throw new Error(`Unsupported comic image output format: ${target}`);
  const wantJpeg = target !== "png";
  const outType = wantJpeg ? "image/jpeg" : "image/png";
  const base = stemOf(file.name);
  const results: ConversionOutput[] = [];
  for (const [i, page] of pages.entries()) {
    await checkpoint();
    log(`Converting comic page ${i + 1}/${pages.length} from ${page.ext.toUpperCase()} to ${target.toUpperCase()}...`);
    const same = wantJpeg ? page.ext === "jpg" || page.ext === "jpeg" : page.ext === "png";
    const data = same ? page.data : await encode(page.data, mimeOfPage(page.ext), outType, wantJpeg ? "#ffffff" : null);
    const filename = `${base}-page-${String(i + 1).padStart(4, "0")}.${target}`;
    const into = outputPath ? `${outputPath.replace(/[/\\]$/, "")}/${filename}` : null;
    results.push(await saveComicOutput(data, filename, outType, into, log));
  }
  log(`Extracted and converted ${pages.length} images to ${target.toUpperCase()}`);
  return results;
}

const messageOf = (error: unknown): string => (error instanceof Error ? error.message : String(error));

/** Pages rendered by the native core at scale 2, read back as PNG; null when the platform has no native renderer. */
async function nativePdfPages(path: string, log: Log): Promise<ComicPage[] | null> {
  let answer: unknown;
  try {
    answer = await conversionInvoke("render_pdf_pages", { filePath: path, scale: 2 });
  } catch (error) {
    if (NATIVE_RENDER_REFUSAL.test(messageOf(error))) {
      log("Native PDF rendering is unavailable; using PDF.js fallback...");
      return null;
    }
    throw error;
  }
  const rendered = Array.isArray(answer) ? (answer as { tempFilePath?: unknown; width?: unknown; height?: unknown }[]) : [];
  const paths = rendered.map((r) => r?.tempFilePath).filter((p): p is string => typeof p === "string" && p.length > 0);
  try {
    if (rendered.length === 0 || paths.length !== rendered.length) throw new Error("Native PDF renderer returned no pages");
    log(`PDF loaded: ${rendered.length} pages`);
    const pages: ComicPage[] = [];
    for (const [i, entry] of rendered.entries()) {
      await checkpoint();
      const width = Number(entry.width);
      const height = Number(entry.height);
      if (!(width * height <= MAX_RENDER_PIXELS)) throw new Error("PDF page is too large to render safely");
      log(`Reading rendered page ${i + 1}/${rendered.length}...`);
      pages.push({ name: `${i + 1}.png`, data: await host().readFile(paths[i]!), ext: "png" });
    }
    return pages;
  } finally {
    // Plain invoke: the rendered pages go after a cancel too.
    for (const p of paths) await invoke("remove_owned_temp_file", { filePath: p }).catch(() => {});
  }
}

/** Every page at twice its point size over white, as JPEG at quality 0.9, through pdf.js. */
async function pdfjsPages(bytes: Uint8Array, log: Log): Promise<ComicPage[]> {
  return withPdfDocument(bytes, async (document) => {
    const count = document.numPages;
    log(`PDF loaded: ${count} pages`);
    const canvas = document_.createElement("canvas");
    try {
      const context = canvas.getContext("2d");
      if (!context) throw new Error("Could not create a canvas for PDF page rendering");
      const pages: ComicPage[] = [];
      for (let n = 1; n <= count; n++) {
        await checkpoint();
        log(`Rendering page ${n}/${count}...`);
        const data = await withPdfPage(document, n, async (page) => {
          const viewport = page.getViewport({ scale: 2 });
          const { width, height } = pageCanvasSize(viewport);
          canvas.width = width;
          canvas.height = height;
          context.fillStyle = "#ffffff";
          context.fillRect(0, 0, width, height);
          await page.render({ canvasContext: context, viewport, canvas } as Parameters<typeof page.render>[0]).promise;
          const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/jpeg", 0.9));
          if (!blob) throw new Error(`Could not encode PDF page ${n}`);
          return readBytes(blob);
        });
        pages.push({ name: `${n}.jpg`, data, ext: "jpg" });
      }
      return pages;
    } finally {
      canvas.width = 0;
      canvas.height = 0;
    }
  });
}
const document_ = globalThis.document;

export async function convertPdfToComic(
  file: ConversionInput,
  target: string,
  log: Log,
  originalPath: string | null,
  outputPath: string | null,
): Promise<ConversionOutput> {
  const name = target.toUpperCase();
  log(`Starting PDF to ${name} conversion...`);
  const native = nativePathOf(file, originalPath);
  let pages = native ? await nativePdfPages(native, log) : null;
  if (!pages) {
    if (!native) log("Reading PDF from the selected file");
    pages = await pdfjsPages(await readPdfBytes(file, originalPath, readFileWithinMemoryLimit, log), log);
  }
  log(`Creating ${name} archive...`);
  const bytes = await writeComicArchive(pages, target);
  log(`PDF to ${name} conversion complete! ${pages.length} pages`);
  return saveComicOutput(bytes, `${stemOf(file.name)}.${target}`, comicType(target), outputPath, log);
}

/** The "comic" step driver: every comic pair the catalogue offers. */
export async function comic_local(
  file: ConversionInput,
  outputFormat: string,
  _engineOptions: unknown,
  log: Log,
  _args: readonly string[],
  originalPath: string | null = null,
  outputPath: string | null = null,
): Promise<ConversionOutput | ConversionOutput[]> {
  const source = extensionOf(file.name);
  const target = outputFormat.toLowerCase();
  if (source === "pdf" && (target === "cbz" || target === "cbt")) return convertPdfToComic(file, target, log, originalPath, outputPath);
  if (COMIC_FORMATS.has(source) && target === "pdf") return convertComicToPdf(file, log, originalPath, outputPath);
  if (COMIC_FORMATS.has(source) && (target === "cbz" || target === "cbt")) return convertComicToComic(file, target, log, originalPath, outputPath);
  if (COMIC_FORMATS.has(source) && IMAGE_TARGETS.has(target)) return convertComicToImages(file, target, log, originalPath, outputPath);
  throw new Error(`Unsupported comic conversion: ${source} to ${target}`);
}
