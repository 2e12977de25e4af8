// PDF to PNG pages, plain text and Markdown with its pictures, inside the
// page with pdf.js. The converters answer page blobs (or native temporary
// files); the saver places them, so nothing here writes where the user keeps
// files. Every failure is one sentence under the converter's own prefix.
import { hasNativeChannel, invoke } from "../bridge";
import { readFileWithinMemoryLimit } from "../converter/dispatcher";
import { type ConversionInput, type InputFile, isFileReference, readBytes } from "../converter/files";
import { host } from "../converter/host";
import { cancelledError, checkpoint, conversionInvoke, registerStopper, runConversionWorker, throwIfCancelled } from "../converter/session";
import type { ConversionOutput } from "../drivers/ffmpeg";
import { loadPdfEngine, type PdfDocument, type PdfPage, withPdfDocument, withPdfPage } from "./engine";
import { withGlyphNameUnicode } from "./glyphUnicode";

type Log = (line: string) => void;

const messageOf = (error: unknown): string =>
  error instanceof Error ? error.message : typeof error === "string" ? error : String(error);

// ---- names and inputs ----

/** A text that names a file on disk: "/…", "\\\\…", or a drive letter with ":" and a slash. */
export const isNativePath = (text: unknown): text is string =>
  typeof text === "string" && (text.startsWith("/") || text.startsWith("\\\\") || /^[A-Za-z]:[\\/]/.test(text));

/** The input name up to its last ".". */
export const pdfBaseName = (name: string): string => {
  const at = name.lastIndexOf(".");
  return at > 0 ? name.slice(0, at) : name;
};

/** The base name with everything but letters, digits, "_", "." and "-" made "_" (Markdown and picture names). */
export const sanitizedBaseName = (name: string): string => pdfBaseName(name).replace(/[^A-Za-z0-9_.-]/g, "_");

function nativeInputPath(file: ConversionInput, originalPath: string | null): string | null {
  const own = isFileReference(file) ? file.path : (file as InputFile).originalPath;
  if (isNativePath(own)) return own;
  return isNativePath(originalPath) ? originalPath : null;
}

/** The PDF's bytes: a native path read under the memory limit (the file's own path first), else the page File. */
export async function readPdfBytes(
  file: ConversionInput,
  originalPath: string | null,
  readFile: (path: string) => Promise<Uint8Array> = readFileWithinMemoryLimit,
  log?: Log,
): Promise<Uint8Array> {
  const native = nativeInputPath(file, originalPath);
  if (native) {
    log?.(`Reading PDF from: ${native}`);
    return readFile(native);
  }
  if ((typeof Blob !== "undefined" && file instanceof Blob) || typeof (file as InputFile).arrayBuffer === "function") {
    return readBytes(file as InputFile);
  }
  throw new Error("The selected PDF cannot be read from a file path or browser File");
}

// Paths given by a caller would be written over whatever is there; the
// dispatcher never gives one and the saver places every output.
function refuseOutputPath(outputPath: string | null | undefined): void {
  if (outputPath) throw new Error("PDF conversions hand their outputs to the saver and take no output path");
}

function blobOutput(blob: Blob, filename: string, extra: Record<string, unknown> = {}): ConversionOutput & Record<string, unknown> {
  return { url: URL.createObjectURL(blob), filename, blob, ...extra };
}

const revokeAll = (outputs: readonly { url?: string }[]) => {
  for (const output of outputs) if (output.url) URL.revokeObjectURL(output.url);
};

// ---- PNG pages ----

export const MIN_RENDER_SCALE = 0.25;
export const MAX_RENDER_SCALE = 600 / 72;
export const MAX_RENDER_PIXELS = 100_000_000;
export const NATIVE_RENDER_REFUSAL = /native pdf page rendering is not available on this platform/i;

export interface PngRenderOptions {
  scale?: number;
  page?: number;
  transparent?: boolean;
  retainNativePaths?: boolean;
}

/** The canvas size of a viewport: whole pixels, at least 1, refused above 100,000,000 pixels. */
export function pageCanvasSize(viewport: { width: number; height: number }): { width: number; height: number } {
  const width = Math.max(1, Math.ceil(viewport.width - 0.0000001));
  const height = Math.max(1, Math.ceil(viewport.height - 0.0000001));
  if (!(width * height <= MAX_RENDER_PIXELS)) throw new Error("PDF page is too large to render safely");
  return { width, height };
}

/** The PNG name of page `pageNumber` of `count` pages (or of the one requested page). */
export const pngPageName = (name: string, pageNumber: number, single: boolean): string =>
  single ? `${pdfBaseName(name)}.png` : `${pdfBaseName(name)}-page-${pageNumber}.png`;

function checkRenderOptions(options: PngRenderOptions): { scale: number; page?: number } {
  const scale = options.scale ?? 2;
  if (typeof scale !== "number" || !Number.isFinite(scale) || scale < MIN_RENDER_SCALE || scale > MAX_RENDER_SCALE) {
    throw new Error("Invalid PDF render resolution");
  }
  const page = options.page;
  if (page !== undefined && (typeof page !== "number" || !Number.isSafeInteger(page) || page < 1)) {
    throw new Error("PDF page must be a positive whole number");
  }
  return page === undefined ? { scale } : { scale, page };
}

interface RenderedPage {
  tempFilePath: string;
  width: number;
  height: number;
}

/** Asks the native core for the pages; answers null when it refused with the platform sentence. */
async function renderNatively(
  file: ConversionInput,
  path: string,
  options: { scale: number; page?: number },
  transparent: boolean,
  retain: boolean,
  log: Log,
): Promise<ConversionOutput | ConversionOutput[] | null> {
  let pages: unknown;
  try {
    pages = await conversionInvoke("render_pdf_pages", {
      filePath: path,
      scale: options.scale,
      ...(options.page !== undefined ? { page: options.page } : {}),
      ...(transparent ? { transparent: true } : {}),
    });
  } catch (error) {
    if (NATIVE_RENDER_REFUSAL.test(messageOf(error))) {
      log("Native PDF rendering is unavailable; using PDF.js fallback...");
      return null;
    }
    throw error;
  }
  const list = Array.isArray(pages) ? (pages as Partial<RenderedPage>[]) : [];
  const seen = new Set<string>();
  const handedOut = new Set<string>();
  const remove = async (paths: Iterable<string>, quiet: boolean) => {
    for (const p of paths) {
      if (handedOut.has(p)) continue;
      try {
        await invoke("remove_owned_temp_file", { filePath: p });
        if (!quiet) log(`Cleaned up native PDF page: ${p}`);
      } catch (error) {
        log(`Warning: Could not clean up native PDF page ${p}: ${messageOf(error)}`);
      }
    }
  };
  try {
    if (list.length === 0) throw new Error("Native PDF renderer returned no pages");
    list.forEach((entry, i) => {
      const n = i + 1;
      const whole = (v: unknown) => typeof v === "number" && Number.isSafeInteger(v) && v > 0;
      const p = entry?.tempFilePath;
      if (typeof p === "string" && p && seen.has(p)) throw new Error(`Native PDF renderer reused its temporary path for page ${n}`);
      if (typeof p === "string" && p) seen.add(p);
      if (typeof p !== "string" || !p || !whole(entry.width) || !whole(entry.height)) {
        throw new Error(`Native PDF renderer returned invalid metadata for page ${n}`);
      }
    });
  } catch (error) {
    // Every distinct file the answer named goes, also those after the bad entry.
    await remove(new Set(list.map((e) => e?.tempFilePath).filter((p): p is string => typeof p === "string" && !!p)), true);
    throw error;
  }
  const single = list.length === 1;
  const outputs: ConversionOutput[] = [];
  try {
    for (let i = 0; i < list.length; i++) {
      const entry = list[i] as RenderedPage;
      log(`Created temporary output file: ${entry.tempFilePath}`);
      const pageNumber = options.page ?? i + 1;
      const filename = pngPageName(file.name, pageNumber, single);
      if (retain) {
        outputs.push({ tempFilePath: entry.tempFilePath, filename });
        handedOut.add(entry.tempFilePath);
      } else {
        const bytes = await host().readFile(entry.tempFilePath);
        outputs.push(blobOutput(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: "image/png" }), filename));
      }
    }
    log(`Native PDF to PNG conversion completed! Generated ${outputs.length} PNG file(s)`);
  } catch (error) {
    revokeAll(outputs);
    handedOut.clear();
    throw error;
  } finally {
    await remove(seen, false);
  }
  return single ? outputs[0]! : outputs;
}

type Canvas2D = CanvasRenderingContext2D;

function createRenderCanvas(): { canvas: HTMLCanvasElement; context: Canvas2D } {
  const canvas = typeof document !== "undefined" ? document.createElement("canvas") : null;
  const context = canvas?.getContext("2d") ?? null;
  if (!canvas || !context) throw new Error("Could not create a canvas for PDF page rendering");
  return { canvas, context };
}

function canvasPng(canvas: HTMLCanvasElement): Promise<Blob | null> {
  return new Promise((resolve) => {
    try {
      canvas.toBlob((blob) => resolve(blob), "image/png");
    } catch {
      resolve(null);
    }
  });
}

/** One canvas for all pages of a run, made at the first page that passed the size check. */
interface RenderSurface {
  canvas: HTMLCanvasElement | null;
  context: Canvas2D | null;
}

async function renderPage(page: PdfPage, scale: number, surface: RenderSurface, transparent: boolean): Promise<Blob> {
  const viewport = page.getViewport({ scale });
  const size = pageCanvasSize(viewport);
  if (!surface.canvas || !surface.context) Object.assign(surface, createRenderCanvas());
  const canvas = surface.canvas!;
  const context = surface.context!;
  canvas.width = size.width;
  canvas.height = size.height;
  context.setTransform(1, 0, 0, 1, 0, 0);
  context.clearRect(0, 0, size.width, size.height);
  const task = page.render({
    canvasContext: context,
    viewport,
    background: transparent ? "rgba(0, 0, 0, 0)" : "rgb(255, 255, 255)",
  });
  const unregister = registerStopper(() => task.cancel());
  try {
    await task.promise;
  } finally {
    unregister();
  }
  throwIfCancelled();
  const blob = await canvasPng(canvas);
  if (!blob || blob.size === 0) throw new Error(`Canvas could not encode PDF page ${page.pageNumber} as PNG`);
  return blob;
}

/**
 * PDF pages as PNG images: one output for a one-page document or a requested
 * page (base.png), else one per page (base-page-N.png). A PDF on disk is
 * offered to the native renderer first; only its platform refusal falls
 * back to pdf.js, any other native failure is the conversion's failure.
 */
export async function convertPdfToPng(
  file: ConversionInput,
  log: Log,
  originalPath: string | null = null,
  outputPath: string | null = null,
  options: PngRenderOptions = {},
): Promise<ConversionOutput | ConversionOutput[]> {
  try {
    refuseOutputPath(outputPath);
    const checked = checkRenderOptions(options);
    log("Starting PDF to PNG conversion...");
    const transparent = options.transparent === true;
    const native = nativeInputPath(file, originalPath);
    if (native && hasNativeChannel()) {
      const rendered = await renderNatively(file, native, checked, transparent, options.retainNativePaths === true, log);
      if (rendered) return rendered;
    }
    const bytes = await readPdfBytes(file, originalPath, readFileWithinMemoryLimit, log);
    log("Loading PDF document...");
    return await withPdfDocument(bytes, async (document) => {
      const count = document.numPages;
      if (checked.page !== undefined && checked.page > count) {
        throw new Error(`PDF page ${checked.page} does not exist; document has ${count} pages`);
      }
      log(`PDF loaded successfully. Converting ${count} pages to PNG...`);
      const surface: RenderSurface = { canvas: null, context: null };
      const outputs: ConversionOutput[] = [];
      try {
        if (checked.page !== undefined || count === 1) {
          log("Converting single page to PNG...");
          const pageNumber = checked.page ?? 1;
          const blob = await withPdfPage(document, pageNumber, (page) => renderPage(page, checked.scale, surface, transparent));
          log("Single page PDF to PNG conversion completed successfully!");
          return blobOutput(blob, pngPageName(file.name, pageNumber, true));
        }
        for (let g = 1; g <= count; g++) {
          log(`Converting page ${g}/${count} to PNG...`);
          const blob = await withPdfPage(document, g, (page) => renderPage(page, checked.scale, surface, transparent));
          outputs.push(blobOutput(blob, pngPageName(file.name, g, false)));
          log(`Page ${g} converted successfully`);
        }
        log(`Multi-page PDF to PNG conversion completed! Generated ${outputs.length} PNG files`);
        return outputs;
      } catch (error) {
        revokeAll(outputs);
        throw error;
      } finally {
        // The canvas's memory goes now, not when the collector gets to it.
        if (surface.canvas) {
          surface.canvas.width = 0;
          surface.canvas.height = 0;
        }
      }
    });
  } catch (error) {
    const message = messageOf(error);
    log(`Error converting PDF to PNG: ${message}`);
    throw new Error(`PDF to PNG conversion failed: ${message}`);
  }
}

// ---- plain text ----

interface TextItemLike {
  str?: string;
  transform?: number[];
  height?: number;
}

/** Lines of a page's text items: a new line where the vertical position moves by more than 0.3 of the item's height. */
export function textLines(items: readonly TextItemLike[]): string[] {
  const lines: string[] = [];
  let current: { y: number; text: string } | null = null;
  for (const item of items) {
    if (typeof item.str !== "string") continue;
    const y = item.transform?.[5] ?? 0;
    const height = item.height ?? 0;
    if (!current || Math.abs(y - current.y) > 0.3 * height) {
      if (current) lines.push(current.text);
      current = { y, text: item.str };
    } else {
      current.text += item.str;
    }
  }
  if (current) lines.push(current.text);
  return lines.map((l) => l.trim()).filter((l) => l.length > 0);
}

export type TextLineKind = "heading" | "list" | "text";

/** What a trimmed line is in the text output (lines under 2 characters are left out: "skip"). */
export function classifyTextLine(line: string): TextLineKind | "skip" {
  if (line.length < 2) return "skip";
  if (/^[•*+-]\s/.test(line) || /^\d+[.)]\s/.test(line)) return "list";
  const heading = line.length < 100 && !/[.,]$/.test(line) && (/^[A-Z\s0-9.-]+$/.test(line) || /^\d+\.?\s/.test(line));
  return heading ? "heading" : "text";
}

/** One page's text: headings and list items in order, then the paragraph pieces longer than 10 characters. */
export function pageText(lines: readonly string[]): string {
  let out = "";
  let paragraph = "";
  for (const line of lines) {
    const kind = classifyTextLine(line);
    if (kind === "heading") out += `\n${line}\n\n`;
    else if (kind === "list") out += `${line}\n`;
    else if (kind === "text") paragraph += `${line} `;
  }
  for (const piece of paragraph.split(/\s{2,}/)) {
    const trimmed = piece.trim();
    if (trimmed.length > 10) out += `${trimmed}\n\n`;
  }
  return out;
}

/** The finished text: at most one blank line in a row, trimmed, a blank line after each sentence that a capital follows. */
export const finishText = (text: string): string =>
  text
    .replace(/\n{3,}/g, "\n\n")
    .trim()
    .replace(/([.!?])\s+(?=[A-Z])/g, "$1\n\n");

function textHeader(info: Record<string, unknown>, log: Log): string {
  const field = (key: string) => (typeof info[key] === "string" && (info[key] as string).trim() ? (info[key] as string) : "");
  let header = "";
  const title = field("Title");
  if (title) {
    log(`Found document title: ${title}`);
    header += `${title}\n${"=".repeat([...title].length)}\n\n`;
  }
  const details = [
    ["Author", field("Author")],
    ["Subject", field("Subject")],
    ["Creator", field("Creator")],
  ].filter(([, v]) => v);
  if (details.length) {
    header += "Document Information:\n";
    for (const [label, value] of details) header += `${label}: ${value}\n`;
    header += `\n${"-".repeat(50)}\n\n`;
  }
  return header;
}

/** PDF to plain text with headings, list items and paragraphs; the text is also under `content`. */
export async function convertPdfToText(
  file: ConversionInput,
  log: Log,
  outputPath: string | null = null,
  originalPath: string | null = null,
): Promise<ConversionOutput & { content: string }> {
  try {
    refuseOutputPath(outputPath);
    log("Starting PDF to Text conversion...");
    const bytes = await withGlyphNameUnicode(await readPdfBytes(file, originalPath, readFileWithinMemoryLimit, log));
    log("Loading PDF document...");
    const text = await withPdfDocument(bytes, async (document) => {
      const count = document.numPages;
      log(`PDF loaded successfully. Processing ${count} pages...`);
      const metadata = await document.getMetadata().catch(() => null);
      let out = textHeader((metadata?.info ?? {}) as Record<string, unknown>, log);
      for (let p = 1; p <= count; p++) {
        log(`Processing page ${p}/${count}...`);
        if (count > 1) out += `\n--- Page ${p} ---\n\n`;
        const items = await withPdfPage(document, p, async (page) => (await page.getTextContent()).items as TextItemLike[]);
        out += pageText(textLines(items));
        if (p < count) out += `\n${"=".repeat(50)}\n`;
      }
      return finishText(out);
    });
    log("PDF to Text conversion completed successfully!");
    return { ...blobOutput(new Blob([text], { type: "text/plain" }), `${pdfBaseName(file.name)}.txt`), content: text };
  } catch (error) {
    const message = messageOf(error);
    log(`Error converting PDF to Text: ${message}`);
    throw new Error(`PDF to Text conversion failed: ${message}`);
  }
}

// ---- pictures of a PDF, as PNG ----

export interface ExtractedImage {
  url: string;
  filename: string;
  blob: Blob;
  pageNumber: number;
  width: number;
  height: number;
}

/** Draws RGBA pixels and answers PNG bytes; the window's is a canvas, tests may hand in their own encoder. */
export type RgbaToPng = (width: number, height: number, rgba: Uint8ClampedArray) => Promise<Uint8Array> | Uint8Array;

// By tag, not instanceof: pdf.js hands over arrays made in its worker's realm.
const isByteArray = (v: unknown): v is Uint8Array | Uint8ClampedArray =>
  ArrayBuffer.isView(v) && /^\[object Uint8(Clamped)?Array\]$/.test(Object.prototype.toString.call(v));

/** Samples as RGBA: kind 1 is 1 bit a pixel (set bit white); else RGBA, RGB, or gray when no kind is given. */
export function pixelsToRgba(width: number, height: number, samples: unknown, kind?: number): Uint8ClampedArray {
  if (!Number.isSafeInteger(width) || !Number.isSafeInteger(height) || width < 1 || height < 1) {
    throw new Error(`Cannot encode PNG with invalid dimensions ${width}x${height}`);
  }
  if (!isByteArray(samples)) throw new Error("Embedded PDF image pixels are not a byte array");
  const n = width * height;
  const rgba = new Uint8ClampedArray(n * 4);
  if (kind === 1) {
    const rowBytes = Math.ceil(width / 8);
    const expected = rowBytes * height;
    if (samples.length !== expected) throw new Error(`Embedded 1-bit PDF image has ${samples.length} bytes; expected ${expected}`);
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        const bit = (samples[y * rowBytes + (x >> 3)]! >> (7 - (x & 7))) & 1;
        const at = (y * width + x) * 4;
        const v = bit ? 255 : 0;
        rgba[at] = v;
        rgba[at + 1] = v;
        rgba[at + 2] = v;
        rgba[at + 3] = 255;
      }
    }
    return rgba;
  }
  if (samples.length === n * 4) {
    rgba.set(samples);
    return rgba;
  }
  if (samples.length === n * 3) {
    for (let i = 0, j = 0; i < n; i++, j += 3) {
      rgba[i * 4] = samples[j]!;
      rgba[i * 4 + 1] = samples[j + 1]!;
      rgba[i * 4 + 2] = samples[j + 2]!;
      rgba[i * 4 + 3] = 255;
    }
    return rgba;
  }
  if (samples.length === n && kind === undefined) {
    for (let i = 0; i < n; i++) {
      rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = samples[i]!;
      rgba[i * 4 + 3] = 255;
    }
    return rgba;
  }
  throw new Error(`Embedded PDF image has ${samples.length} pixel bytes for ${width}x${height}; expected RGB or RGBA samples`);
}

const PNG_SIGNATURE = [137, 80, 78, 71, 13, 10, 26, 10];
const PNG_DATA_URL = "data:image/png;base64,";

/** Checks that bytes are a whole PNG: the signature, and "IEND" in the 8 bytes before the last 4. */
export function assertCompletePng(bytes: Uint8Array): void {
  const iend = bytes.length >= 20 ? String.fromCharCode(...bytes.subarray(bytes.length - 12, bytes.length - 4)) : "";
  if (bytes.length < 20 || PNG_SIGNATURE.some((b, i) => bytes[i] !== b) || !iend.includes("IEND")) {
    throw new Error("Canvas returned incomplete PNG data");
  }
}

/** The window's encoder: a canvas exported as a PNG data URL. */
export const canvasRgbaToPng: RgbaToPng = (width, height, rgba) => {
  const canvas = typeof document !== "undefined" ? document.createElement("canvas") : null;
  const context = canvas?.getContext("2d") ?? null;
  if (!canvas || !context) throw new Error("Could not create a canvas for embedded PDF image encoding");
  try {
    canvas.width = width;
    canvas.height = height;
    context.putImageData(new ImageData(rgba as Uint8ClampedArray<ArrayBuffer>, width, height), 0, 0);
    const url = canvas.toDataURL("image/png");
    if (!url.startsWith(PNG_DATA_URL)) throw new Error("Canvas did not return a PNG image");
    const text = atob(url.slice(PNG_DATA_URL.length));
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return bytes;
  } finally {
    canvas.width = 0;
    canvas.height = 0;
  }
};

/** Pixels as a PNG blob, checked whole. */
export async function encodePixelsAsPng(
  width: number,
  height: number,
  samples: unknown,
  kind?: number,
  toPng: RgbaToPng = canvasRgbaToPng,
): Promise<Blob> {
  const rgba = pixelsToRgba(width, height, samples, kind);
  const bytes = await toPng(width, height, rgba);
  assertCompletePng(bytes);
  return new Blob([bytes as Uint8Array<ArrayBuffer>], { type: "image/png" });
}

const IMAGE_OBJECT_TIMEOUT_MS = 30_000;

/** An image object from the page's store ("g_" ids from the document's), waiting at most 30 s and never past a cancel. */
function fetchImageObject(page: PdfPage, id: string, timeoutMs: number): Promise<unknown> {
  const store = id.startsWith("g_") ? page.commonObjs : page.objs;
  return new Promise((resolve, reject) => {
    let unregister = () => {};
    const timer = setTimeout(() => {
      unregister();
      reject(new Error(`Timeout waiting for image object ${id}`));
    }, timeoutMs);
    try {
      unregister = registerStopper(() => {
        clearTimeout(timer);
        reject(cancelledError());
      });
      store.get(id, (data: unknown) => {
        clearTimeout(timer);
        unregister();
        resolve(data);
      });
    } catch (error) {
      clearTimeout(timer);
      unregister();
      reject(error);
    }
  });
}

interface PixelSource {
  width: number;
  height: number;
  samples: unknown;
  kind?: number;
}

/** Width, height and samples of a pdf.js image object, in any of the shapes it hands out. */
function pixelsOf(image: Record<string, unknown> | null | undefined): PixelSource {
  const obj = (image ?? {}) as Record<string, any>;
  const bitmap = obj.bitmap as { width?: number; height?: number; data?: unknown } | undefined;
  const width = obj.width ?? obj.imgWidth ?? bitmap?.width;
  const height = obj.height ?? obj.imgHeight ?? bitmap?.height;
  if (!Number.isSafeInteger(width) || !Number.isSafeInteger(height) || width < 1 || height < 1) {
    throw new Error("Embedded PDF image has invalid dimensions");
  }
  if (typeof ImageData !== "undefined" && obj instanceof ImageData) return { width, height, samples: obj.data };
  if (typeof HTMLCanvasElement !== "undefined" && obj instanceof HTMLCanvasElement) {
    const context = obj.getContext("2d");
    if (!context) throw new Error("Could not read embedded PDF image canvas");
    return { width, height, samples: context.getImageData(0, 0, width, height).data };
  }
  const data = obj.data ?? bitmap?.data ?? obj.imgData?.data ?? obj.imgData ?? obj.imageData?.data;
  if (isByteArray(data)) return { width, height, samples: data, kind: typeof obj.kind === "number" ? obj.kind : undefined };
  const drawable = bitmap ?? (typeof ImageBitmap !== "undefined" && obj instanceof ImageBitmap ? obj : null);
  if (drawable && typeof document !== "undefined") {
    const canvas = document.createElement("canvas");
    const context = canvas.getContext("2d");
    if (!context) throw new Error("Could not create a canvas for embedded PDF image decoding");
    try {
      canvas.width = width;
      canvas.height = height;
      context.drawImage(drawable as CanvasImageSource, 0, 0);
      return { width, height, samples: context.getImageData(0, 0, width, height).data };
    } finally {
      canvas.width = 0;
      canvas.height = 0;
    }
  }
  throw new Error("Embedded PDF image has no decodable pixel data");
}

export interface PdfPictures {
  images: ExtractedImage[];
  /** Characters of each page's text items joined without separators, page 1 first. */
  pageCharacters: number[];
}

/**
 * The pictures the pages paint (image objects once per page, inline images
 * each time), as PNG blobs named base-image-N.png / base-inline-N.png, N
 * counting the whole document; also each page's character count.
 */
export async function extractPdfImages(
  bytes: Uint8Array,
  name: string,
  log: Log,
  { toPng = canvasRgbaToPng, timeoutMs = IMAGE_OBJECT_TIMEOUT_MS }: { toPng?: RgbaToPng; timeoutMs?: number } = {},
): Promise<PdfPictures> {
  log("Searching for embedded images...");
  log("Trying PDF.js for image extraction...");
  const images: ExtractedImage[] = [];
  const base = sanitizedBaseName(name);
  try {
    const pdfjs = await loadPdfEngine();
    const { OPS } = pdfjs;
    const imageOps = new Set<number>([OPS.paintImageXObject, OPS.paintImageXObjectRepeat]);
    const inlineOps = new Set<number>([OPS.paintInlineImageXObject, OPS.paintInlineImageXObjectGroup]);
    const pageCharacters = await withPdfDocument(
      bytes,
      async (document: PdfDocument) => {
        const counts: number[] = [];
        let n = 1;
        for (let p = 1; p <= document.numPages; p++) {
          counts.push(
            await withPdfPage(document, p, async (page) => {
              log(`Analyzing page ${p} operations...`);
              const operators = await page.getOperatorList();
              const seen = new Set<string>();
              const add = async (source: PixelSource, filename: string) => {
                const blob = await encodePixelsAsPng(source.width, source.height, source.samples, source.kind, toPng);
                images.push({ url: URL.createObjectURL(blob), filename, blob, pageNumber: p, width: source.width, height: source.height });
              };
              for (let i = 0; i < operators.fnArray.length; i++) {
                const op = operators.fnArray[i]!;
                const args = operators.argsArray[i] as unknown[] | null;
                if (imageOps.has(op)) {
                  const id = String(args?.[0] ?? "");
                  if (!id || seen.has(id)) continue;
                  seen.add(id);
                  log(`Found image XObject: ${id}`);
                  log(`Attempting to retrieve image object: ${id}`);
                  try {
                    const image = (await fetchImageObject(page, id, timeoutMs)) as Record<string, unknown>;
                    log(`Successfully retrieved image object ${id}`);
                    log(`Image object ${id}: ${describeImageObject(image)}`);
                    const source = pixelsOf(image);
                    log(`Processing image ${id}: ${source.width}x${source.height}`);
                    await add(source, `${base}-image-${n}.png`);
                    log(`Extracted image ${n} from page ${p} (${source.width}x${source.height})`);
                    n++;
                  } catch (error) {
                    if ((error as { name?: string })?.name !== "AbortError") log(`Failed to process image ${id}: ${messageOf(error)}`);
                    throw error;
                  }
                } else if (inlineOps.has(op)) {
                  log("Found inline image operation");
                  try {
                    const source = pixelsOf(args?.[0] as Record<string, unknown>);
                    log(`Found inline image: ${source.width}x${source.height}`);
                    await add(source, `${base}-inline-${n}.png`);
                    log(`Extracted inline image ${n} from page ${p} (${source.width}x${source.height})`);
                    n++;
                  } catch (error) {
                    log(`Failed to process inline image: ${messageOf(error)}`);
                    throw error;
                  }
                }
              }
              const text = await page.getTextContent();
              return (text.items as TextItemLike[]).reduce((sum, item) => sum + (typeof item.str === "string" ? item.str.length : 0), 0);
            }),
          );
          await checkpoint();
        }
        return counts;
      },
      pdfjs,
      { isOffscreenCanvasSupported: false },
    );
    log(`PDF.js extraction complete: ${images.length} images found`);
    if (images.length === 0) log("No embedded images found in PDF");
    return { images, pageCharacters };
  } catch (error) {
    revokeAll(images);
    if ((error as { name?: string })?.name === "AbortError") throw error;
    log(`PDF.js extraction failed: ${messageOf(error)}`);
    throw new Error(`PDF.js image extraction failed: ${messageOf(error)}`);
  }
}

function describeImageObject(image: Record<string, unknown> | null): string {
  if (!image || typeof image !== "object") return String(image);
  return Object.keys(image)
    .map((key) => {
      const value = image[key];
      if (isByteArray(value)) return `${key}=bytes[${value.length}]`;
      if (value && typeof value === "object") return `${key}=${(value as object).constructor?.name ?? "object"}`;
      return `${key}=${String(value)}`;
    })
    .join(", ");
}

// ---- Markdown ----

/**
 * Puts each page's pictures into the Markdown at the share of the text that
 * ends with that page (the end when there is no text), the last page's first
 * so earlier positions stay valid.
 */
export function insertPageImages(
  markdown: string,
  pageCharacters: readonly number[],
  images: readonly Pick<ExtractedImage, "filename" | "pageNumber">[],
): string {
  const total = pageCharacters.reduce((a, b) => a + b, 0);
  const before: number[] = [];
  let running = 0;
  for (const count of pageCharacters) {
    before.push(running);
    running += count;
  }
  const pages = [...new Set(images.map((i) => i.pageNumber))];
  const points = pages.map((page) => ({
    page,
    at:
      total === 0
        ? markdown.length
        : Math.floor((((before[page - 1] ?? 0) + (pageCharacters[page - 1] ?? 0)) / total) * markdown.length),
  }));
  points.sort((a, b) => b.at - a.at || b.page - a.page);
  let out = markdown;
  for (const { page, at } of points) {
    let block = "\n\n";
    for (const image of images.filter((i) => i.pageNumber === page)) {
      block += `![Image from page ${page}](./${encodeURIComponent(image.filename)})\n\n`;
    }
    out = out.slice(0, at) + block + out.slice(at);
  }
  return out;
}

export const MARKDOWN_BUNDLE_KIND = "markdown-asset-bundle";

export interface MarkdownBundleEntry extends ConversionOutput {
  bundleKind: typeof MARKDOWN_BUNDLE_KIND;
  artifactRole: "primary" | "auxiliary";
  auxiliary: boolean;
  role: "primary" | "resource";
  pageNumber?: number;
  width?: number;
  height?: number;
  referencedBy?: string;
  mediaType?: string;
}

export const isMarkdownAssetBundle = (value: unknown): value is MarkdownBundleEntry[] =>
  Array.isArray(value) &&
  value.length > 0 &&
  value.every((e) => e && typeof e === "object" && (e as { bundleKind?: unknown }).bundleKind === MARKDOWN_BUNDLE_KIND);

const MEDIA_TYPES: Record<string, string> = { png: "image/png", jpg: "image/jpeg", jpeg: "image/jpeg", gif: "image/gif", webp: "image/webp" };

/** The text extraction: the conversion worker's "pdfMarkdown" operation on a copy of the bytes. */
export const workerMarkdown = async (bytes: Uint8Array, log: Log): Promise<string> => {
  const result = await runConversionWorker("pdfMarkdown", { bytes: bytes.slice() }, log);
  if (typeof result !== "string") throw new Error("The Markdown extraction returned no text");
  return result;
};

export interface MarkdownDependencies {
  extractMarkdown?: (bytes: Uint8Array, log: Log) => Promise<string>;
  toPng?: RgbaToPng;
}

/** PDF to Markdown: the worker's text with the pages' pictures inserted; a bundle when there are pictures. */
export async function convertPdfToMarkdown(
  file: ConversionInput,
  log: Log,
  outputPath: string | null = null,
  originalPath: string | null = null,
  { extractMarkdown = workerMarkdown, toPng }: MarkdownDependencies = {},
): Promise<ConversionOutput | MarkdownBundleEntry[]> {
  let images: ExtractedImage[] = [];
  try {
    refuseOutputPath(outputPath);
    log("Starting PDF to Markdown conversion...");
    const bytes = await readPdfBytes(file, originalPath, readFileWithinMemoryLimit, log);
    log("Converting PDF to Markdown...");
    let markdown = await extractMarkdown((await withGlyphNameUnicode(bytes)).slice(), log);
    throwIfCancelled();
    log("Markdown conversion complete. Extracting images...");
    const pictures = await extractPdfImages(bytes, file.name, log, toPng ? { toPng } : {});
    images = pictures.images;
    log(`Extracted ${images.length} images.`);
    if (images.length) {
      log("Calculating character positions for images...");
      log(`Total characters in PDF: ${pictures.pageCharacters.reduce((a, b) => a + b, 0)}`);
      log("Inserting images at calculated positions...");
      markdown = insertPageImages(markdown, pictures.pageCharacters, images);
    }
    log("Cleaning up markdown formatting...");
    markdown = markdown.replace(/\n{3,}/g, "\n\n").trim();
    log("PDF to Markdown conversion completed successfully!");
    const filename = `${sanitizedBaseName(file.name)}.md`;
    const blob = new Blob([markdown], { type: "text/markdown" });
    if (!images.length) {
      log("No embedded images found, returning markdown file only");
      return blobOutput(blob, filename);
    }
    log(`Returning markdown file with ${images.length} extracted images`);
    const common = { bundleKind: MARKDOWN_BUNDLE_KIND } as const;
    return [
      { url: URL.createObjectURL(blob), filename, blob, ...common, artifactRole: "primary", auxiliary: false, role: "primary" },
      ...images.map(
        (image): MarkdownBundleEntry => ({
          ...image,
          ...common,
          artifactRole: "auxiliary",
          auxiliary: true,
          role: "resource",
          referencedBy: filename,
          mediaType: image.blob.type || MEDIA_TYPES[image.filename.split(".").pop()!.toLowerCase()] || "application/octet-stream",
        }),
      ),
    ];
  } catch (error) {
    revokeAll(images);
    const message = messageOf(error);
    log(`Error converting PDF to Markdown: ${message}`);
    throw new Error(`PDF to Markdown conversion failed: ${message}`);
  }
}

// ---- a Markdown bundle as the input of a further step ----

export interface StagedMarkdownBundle {
  file: { name: string; path: string };
  originalFilePath: string;
  artifacts: { tempFilePath: string; filename: string }[];
}

export interface MarkdownBundleIo {
  invoke?: <T>(command: string, args: Record<string, unknown>) => Promise<T>;
  removeFile?: (path: string) => Promise<unknown>;
  readFile?: (path: string) => Promise<Uint8Array>;
}

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const stagingExtension = (name: string, fallback: string) => /\.([A-Za-z0-9]{1,12})$/.exec(name)?.[1]?.toLowerCase() ?? fallback;
const lastSegment = (path: string) => path.split(/[/\\]/).pop() ?? "";

async function readEntryBytes(entry: ConversionOutput, readFile: (path: string) => Promise<Uint8Array>): Promise<Uint8Array> {
  if (entry.blob) return readBytes(entry.blob);
  if (entry.url) {
    const response = await fetch(entry.url);
    if (!response.ok) throw new Error(`Could not read intermediate blob URL (${response.status})`);
    return new Uint8Array(await response.arrayBuffer());
  }
  if (entry.tempFilePath) return readFile(entry.tempFilePath);
  throw new Error(`Could not read intermediate asset ${entry.filename || "(unnamed)"}`);
}

/**
 * Stages a Markdown document and its pictures as owned temporary files (the
 * links rewritten to the staged names, which share one folder), runs `next`
 * on them, and removes every staged file however it ends.
 */
export async function withMarkdownAssetBundle<T>(
  primary: ConversionOutput,
  images: readonly ConversionOutput[],
  next: (staged: StagedMarkdownBundle) => Promise<T>,
  log: Log,
  io: MarkdownBundleIo = {},
): Promise<T> {
  const call = io.invoke ?? (<R>(command: string, args: Record<string, unknown>) => conversionInvoke<R>(command, args));
  const removeFile = io.removeFile ?? ((path: string) => invoke("remove_owned_temp_file", { filePath: path }));
  const readFile = io.readFile ?? ((path: string) => host().readFile(path));
  const staged: { tempFilePath: string; filename: string }[] = [];
  const stage = async (bytes: Uint8Array, extension: string, filename: string): Promise<string> => {
    const path = await call<string>("write_temp_file", { fileBytes: [], extension });
    staged.push({ tempFilePath: path, filename });
    await host().writeFile(path, bytes);
    return path;
  };
  try {
    let bytes: Uint8Array;
    try {
      bytes = await readEntryBytes(primary, readFile);
    } catch (error) {
      if (messageOf(error).startsWith("Could not read intermediate blob URL")) throw error;
      throw new Error(`Could not read intermediate asset ${primary.filename || "(unnamed)"}`);
    }
    let markdown = new TextDecoder().decode(bytes);
    const names = new Set<string>();
    for (const image of images) {
      const name = image.filename;
      if (!name) throw new Error("An extracted Markdown image is missing its filename");
      if (names.has(name)) throw new Error(`Duplicate extracted Markdown image filename: ${name}`);
      names.add(name);
      const path = await stage(await readEntryBytes(image, readFile), stagingExtension(name, "bin"), name);
      const stagedName = lastSegment(path);
      if (!stagedName) throw new Error(`Could not determine the staged filename for ${name}`);
      log(`Materialized Markdown image resource: ${path}`);
      // The link's target is the name as written or URI-encoded, with or without "./".
      const targets = [...new Set([name, encodeURIComponent(name)])].map(escapeRegExp).join("|");
      const link = new RegExp(`(!\\[[^\\]]*\\]\\()(?:\\./)?(?:${targets})(?=[\\s)])`, "g");
      markdown = markdown.replace(link, (_m, head: string) => `${head}./${stagedName}`);
    }
    const documentName = primary.filename || "document.md";
    const path = await stage(new TextEncoder().encode(markdown), stagingExtension(documentName, "md"), documentName);
    log(`Prepared Markdown document: ${path}`);
    return await next({ file: { name: documentName, path }, originalFilePath: path, artifacts: [...staged] });
  } finally {
    for (const { tempFilePath } of staged) {
      try {
        await removeFile(tempFilePath);
        log(`Cleaned up Markdown resource file: ${tempFilePath}`);
      } catch (error) {
        log(`Warning: Could not clean up Markdown resource file ${tempFilePath}: ${messageOf(error)}`);
      }
    }
  }
}
