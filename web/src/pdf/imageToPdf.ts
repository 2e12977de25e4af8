// Pictures as documents: one image on one A4 page, or one self-contained
// HTML page; and the argument helpers of the PNG-to-JPEG route.
import mime from "mime";
import { invoke } from "../bridge";
import { PDFDocument } from "pdf-lib";
import { readFileWithinMemoryLimit, type ConversionOutput, type Log } from "../converter/dispatcher";
import { extensionOf, nativePathOf, readBytes, stemOf, type ConversionInput, type InputFile } from "../converter/files";
import { host } from "../converter/host";
import { cancelledError, registerStopper, throwIfCancelled } from "../converter/session";

/** A4 portrait in points. */
export const A4_PAGE = { width: 595.28, height: 841.89 } as const;

/** Where a w x h pixel image sits on the page: grown or shrunk to fit, centred. */
export function imagePlacement(width: number, height: number): { x: number; y: number; width: number; height: number } {
  const g = Math.min(A4_PAGE.width / width, A4_PAGE.height / height);
  return { x: (A4_PAGE.width - width * g) / 2, y: (A4_PAGE.height - height * g) / 2, width: width * g, height: height * g };
}

const typeOf = (file: { name: string; type?: string }): string => {
  const extension = extensionOf(file.name);
  return file.type || mime.getType(extension) || `image/${extension}`;
};

/** Encodes an image the PDF cannot embed (WebP, BMP, GIF…) as PNG through the web engine's own decoder. */
async function rasterToPng(bytes: Uint8Array, type: string): Promise<Uint8Array> {
  const bitmap = await createImageBitmap(new Blob([bytes as Uint8Array<ArrayBuffer>], { type }));
  try {
    const canvas = document.createElement("canvas");
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    try {
      const context = canvas.getContext("2d");
      if (!context) throw new Error("Could not create a canvas for image-to-PDF conversion");
      context.drawImage(bitmap, 0, 0);
      const png = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
      if (!png) throw new Error("Could not encode the source image as PNG");
      return readBytes(png);
    } finally {
      // Let the engine drop the pixels now rather than at the next collection.
      canvas.width = 0;
      canvas.height = 0;
    }
  } finally {
    bitmap.close();
  }
}

/**
 * One image on one A4 page, named base.pdf. Written to outputPath when one is
 * given, else a page blob. Throws "Image to PDF conversion failed: " + why.
 */
export async function convertImageToPdf(
  file: ConversionInput,
  log: Log,
  outputPath: string | null,
  originalPath: string | null,
): Promise<ConversionOutput> {
  try {
    log("Starting Image to PDF conversion...");
    const doc = await PDFDocument.create();
    const native = nativePathOf(file, originalPath);
    let bytes: Uint8Array;
    if (native) {
      log(`Reading image from: ${native}`);
      bytes = await readFileWithinMemoryLimit(native);
    } else {
      bytes = await readBytes(file as InputFile);
    }
    const type = typeOf(file as InputFile);
    log(`Processing ${file.name} (${type})...`);
    let image;
    if (type === "image/png") image = await doc.embedPng(bytes);
    else if (type === "image/jpeg" || type === "image/jpg") image = await doc.embedJpg(bytes);
    else {
      log(`Converting ${type} to PNG for PDF embedding...`);
      image = await doc.embedPng(await rasterToPng(bytes, type));
    }
    const { width, height } = image.size();
    log(`Image dimensions: ${width}x${height}`);
    const page = doc.addPage([A4_PAGE.width, A4_PAGE.height]);
    page.drawImage(image, imagePlacement(width, height));
    log("Image embedded in PDF successfully");
    const pdf = await doc.save();
    const filename = `${stemOf(file.name)}.pdf`;
    if (outputPath) {
      log(`Saving PDF directly to: ${outputPath}`);
      await host().writeFile(outputPath, pdf);
      log("Image to PDF conversion completed successfully and saved to disk!");
      return { tempFilePath: outputPath, filename };
    }
    log("Image to PDF conversion completed successfully!");
    const blob = new Blob([pdf as Uint8Array<ArrayBuffer>], { type: "application/pdf" });
    return { url: URL.createObjectURL(blob), filename, blob };
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    log(`Error converting Image to PDF: ${message}`);
    throw new Error(`Image to PDF conversion failed: ${message}`);
  }
}

const escapeHtml = (text: string) =>
  text.replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]!);

function readAsDataUrl(blob: Blob): Promise<string> {
  return new Promise<string>((resolve, reject) => {
    const reader = new FileReader();
    let unregister = () => {};
    reader.onload = () => {
      unregister();
      resolve(String(reader.result));
    };
    reader.onerror = () => {
      unregister();
      reject(new Error("Failed to read image file"));
    };
    reader.onabort = () => {
      unregister();
      reject(cancelledError());
    };
    unregister = registerStopper(() => reader.abort());
    reader.readAsDataURL(blob);
  });
}

/** The image inlined as a data URL in a small HTML5 page (a text/html Blob). */
export async function convertImageToHtml(
  input: Blob | ConversionInput,
  name: string,
  originalPath: string | null,
  options: { readFile?: (path: string) => Promise<Uint8Array> } = {},
): Promise<Blob> {
  let blob: Blob;
  if (input instanceof Blob) blob = input;
  else {
    const path = originalPath ?? nativePathOf(input);
    if (!path) throw new Error("Image input must be a Blob or have a readable file path");
    const bytes = await (options.readFile ?? readFileWithinMemoryLimit)(path);
    blob = new Blob([bytes as Uint8Array<ArrayBuffer>], { type: mime.getType(extensionOf(name)) ?? "application/octet-stream" });
  }
  throwIfCancelled();
  const dataUrl = await readAsDataUrl(blob);
  const title = escapeHtml(stemOf(name));
  const html = `<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="UTF-8">
<meta name="viewport" content="width=device-width, initial-scale=1.0">
<title>${title}</title>
<style>
body { margin: 0; padding: 0; }
img { display: block; width: 100%; height: auto; }
</style>
</head>
<body>
<img src="${escapeHtml(dataUrl)}" alt="${title}">
</body>
</html>
`;
  return new Blob([html], { type: "text/html" });
}

/** Pictures of more pixels are not drawn to find transparency (the canvas alone would take gigabytes). */
const MAX_TRANSPARENCY_PIXELS = 100_000_000;

const PNG_SIGNATURE = [137, 80, 78, 71, 13, 10, 26, 10];

/**
 * "none" when a PNG's own header rules out transparency: a colour type
 * without alpha (grey, RGB or palette) and no tRNS chunk before the image
 * data. "maybe" otherwise, and for bytes that do not read as a PNG.
 */
export function pngAlphaFromHeader(bytes: Uint8Array): "none" | "maybe" {
  if (bytes.length < 8 || PNG_SIGNATURE.some((b, i) => bytes[i] !== b)) return "maybe";
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let colourType = -1;
  for (let at = 8; at + 8 <= bytes.length; ) {
    const length = view.getUint32(at);
    const type = String.fromCharCode(bytes[at + 4]!, bytes[at + 5]!, bytes[at + 6]!, bytes[at + 7]!);
    if (type === "IHDR") {
      if (length < 13 || at + 8 + 13 > bytes.length) return "maybe";
      colourType = bytes[at + 8 + 9]!;
    } else if (type === "tRNS") return "maybe";
    else if (type === "IDAT") return colourType === 0 || colourType === 2 || colourType === 3 ? "none" : "maybe";
    at += 12 + length;
  }
  return "maybe";
}

/**
 * Whether a file named .png (any case) has a pixel with alpha below 255;
 * false for other names, without reading. A native file is answered by the
 * native side, which reads its header and then its rows only up to the
 * first such pixel: the picture never crosses the channel. Otherwise a
 * header without alpha answers false at once; only a picture that may hold
 * transparency is decoded and scanned.
 */
export async function hasPngTransparency(file: ConversionInput | (Blob & { name: string })): Promise<boolean> {
  if (!file.name.toLowerCase().endsWith(".png")) return false;
  const native = file instanceof Blob ? null : nativePathOf(file);
  if (native) return invoke<boolean>("png_has_transparency", { filePath: native });
  const bytes = file instanceof Blob ? new Uint8Array(await file.arrayBuffer()) : await readBytes(file as InputFile);
  if (pngAlphaFromHeader(bytes) === "none") return false;
  const blob = file instanceof Blob ? file : new Blob([bytes as Uint8Array<ArrayBuffer>], { type: "image/png" });
  const url = URL.createObjectURL(blob);
  try {
    const image = await new Promise<HTMLImageElement>((resolve, reject) => {
      const element = new Image();
      element.onload = () => resolve(element);
      element.onerror = () => reject(new Error("Failed to load image for transparency analysis"));
      element.src = url;
    });
    const canvas = document.createElement("canvas");
    try {
      if (image.naturalWidth * image.naturalHeight > MAX_TRANSPARENCY_PIXELS) {
        throw new Error(`${image.naturalWidth}x${image.naturalHeight} pixels is too large to scan`);
      }
      canvas.width = image.naturalWidth;
      canvas.height = image.naturalHeight;
      const context = canvas.getContext("2d", { willReadFrequently: true });
      if (!context) throw new Error("Could not create a canvas");
      context.drawImage(image, 0, 0);
      const { data } = context.getImageData(0, 0, canvas.width, canvas.height);
      for (let i = 3; i < data.length; i += 4) if (data[i]! < 255) return true;
      return false;
    } catch (error) {
      throw new Error(`Error analyzing image transparency: ${error instanceof Error ? error.message : String(error)}`);
    } finally {
      canvas.width = 0;
      canvas.height = 0;
    }
  } finally {
    URL.revokeObjectURL(url);
  }
}

export const defaultJpegBackground = (): string => "white";

/** The arguments with one "-background" colour and "-flatten" at the end, for a JPEG over a background. */
export function jpegBackgroundArgs(args: readonly string[], fallback: string = defaultJpegBackground()): string[] {
  const kept: string[] = [];
  let chosen: string | undefined;
  let custom: string | undefined;
  for (let i = 0; i < args.length; i++) {
    const arg = args[i]!;
    if (arg === "-background" || arg === "-background_custom") {
      if (i + 1 < args.length) {
        if (arg === "-background") chosen = args[i + 1];
        else custom = args[i + 1];
      }
      i++;
    } else if (arg === "-flatten") {
      if (args[i + 1] === "true" || args[i + 1] === "false") i++;
    } else {
      kept.push(arg);
    }
  }
  const useChosen = chosen !== undefined && chosen !== "" && chosen.toLowerCase() !== "custom";
  const colour = useChosen ? chosen! : custom || fallback;
  return [...kept, "-background", colour, "-flatten"];
}

/** ImageMagick's "-quality" as FFmpeg's JPEG quantiser "-q:v" (2 best .. 31 worst). */
export function qualityToQscaleArgs(args: readonly string[]): string[] {
  const hasQscale = args.includes("-q:v");
  const out: string[] = [];
  for (let i = 0; i < args.length; i++) {
    const arg = args[i]!;
    if (arg !== "-quality") {
      out.push(arg);
      continue;
    }
    if (i + 1 >= args.length) {
      // A trailing flag without a value is left as it came, unless "-q:v" settles the quality.
      if (!hasQscale) out.push(arg);
      continue;
    }
    const value = args[++i]!;
    const q = value.trim() === "" ? NaN : Number(value);
    if (hasQscale || !Number.isFinite(q)) continue;
    const clamped = Math.min(100, Math.max(1, q));
    out.push("-q:v", String(Math.round(31 - ((clamped - 1) * 29) / 99)));
  }
  return out;
}
