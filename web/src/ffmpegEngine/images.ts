// Image work the page does itself around the engine: JPEG encoding on a
// canvas when the settings need nothing else, and input files the engine
// reads badly (PCX, transparent PNG for a JPEG) redrawn as PNG first.
import { throwIfCancelled } from "../converter/session";
import type { EngineResult } from "./engine";
import { decodePcx, fixPcxPaletteInfo } from "./pcx";

export const JPEG_TARGETS: ReadonlySet<string> = new Set(["jpg", "jpeg"]);

const QUALITY_FLAGS = new Set(["-quality", "-q:v", "-qscale:v"]);
const VALUED_PAGE_FLAGS = new Set([...QUALITY_FLAGS, "-background", "-alpha", "-update", "-frames:v"]);
const BARE_PAGE_FLAGS = new Set(["-strip", "-flatten"]);
// Options an engine PNG followed by a page JPEG can honour between them.
const ENGINE_THEN_PAGE = new Set([
  "vf", "filter:v", "s", "frames:v", "update", "background", "alpha", "flatten", "quality", "q:v", "qscale:v", "strip",
]);

const isOption = (token: string) => token.startsWith("-") && !/^-\d/.test(token);

function lastValue(args: readonly string[], flags: ReadonlySet<string>): string | undefined {
  let value: string | undefined;
  for (let i = 0; i < args.length - 1; i++) if (flags.has(args[i]!)) value = args[i + 1];
  return value;
}

const extensionOf = (name: string) => name.slice(name.lastIndexOf(".") + 1).toLowerCase();
const stemOf = (name: string) => (name.includes(".") ? name.slice(0, name.lastIndexOf(".")) : name);

/** Whether the page alone can make this JPEG: only quality, background and one-frame options. */
function pageEncodes(args: readonly string[]): boolean {
  for (let i = 0; i < args.length; i++) {
    const token = args[i]!;
    if (BARE_PAGE_FLAGS.has(token)) continue;
    if (!VALUED_PAGE_FLAGS.has(token) || i + 1 >= args.length) return false;
    if (token === "-frames:v" && args[i + 1] !== "1") return false;
    i++;
  }
  return true;
}

/** The JPEG quality (0.01…1) the arguments ask for; 0.9 by default. */
export function jpegQuality(args: readonly string[]): number {
  const quality = lastValue(args, new Set(["-quality"]));
  const q = lastValue(args, new Set(["-q:v", "-qscale:v"]));
  let value = 0.9;
  if (quality !== undefined) value = Number(quality) / 100;
  else if (q !== undefined) value = (101 - Number(q) * 3.2) / 100;
  if (!Number.isFinite(value)) value = 0.9;
  return Math.min(1, Math.max(0.01, value));
}

/**
 * For JPEG targets whose options an engine PNG plus a page JPEG can carry:
 * the engine's arguments (without the quality options) and the page's (only
 * quality and "-background" pairs).
 */
export function pageJpegOptions(args: readonly string[]): { fits: boolean; engineArgs: string[]; jpegArgs: string[] } {
  const fits = args.every((token) => !isOption(token) || ENGINE_THEN_PAGE.has(token.replace(/^-+/, "")));
  const engineArgs: string[] = [];
  const jpegArgs: string[] = [];
  for (let i = 0; i < args.length; i++) {
    const token = args[i]!;
    const value = args[i + 1];
    const quality = QUALITY_FLAGS.has(token);
    if ((quality || token === "-background") && value !== undefined) jpegArgs.push(token, value);
    if (quality) i++;
    else engineArgs.push(token);
  }
  return { fits, engineArgs, jpegArgs };
}

interface Drawn {
  canvas: HTMLCanvasElement;
  release(): void;
}

/** The image on a canvas of its size, over `background` when given; null when the platform cannot decode it. */
async function draw(file: File, background: string | null): Promise<Drawn | null> {
  let bitmap: ImageBitmap | null = null;
  let pixels: ImageData | null = null;
  if (extensionOf(file.name) === "pcx") {
    const image = decodePcx(fixPcxPaletteInfo(new Uint8Array(await file.arrayBuffer())));
    pixels = new ImageData(image.data, image.width, image.height);
  } else {
    try {
      bitmap = await createImageBitmap(file);
    } catch {
      return null;
    }
  }
  const canvas = document.createElement("canvas");
  const release = () => {
    bitmap?.close();
    canvas.width = 0;
    canvas.height = 0;
  };
  canvas.width = bitmap?.width ?? pixels!.width;
  canvas.height = bitmap?.height ?? pixels!.height;
  const context = canvas.getContext("2d");
  if (!context) {
    release();
    throw new Error("Could not decode the selected image");
  }
  if (background) {
    context.fillStyle = background;
    context.fillRect(0, 0, canvas.width, canvas.height);
  }
  if (bitmap) context.drawImage(bitmap, 0, 0);
  else if (background) {
    // putImageData replaces pixels; drawing through a second canvas composes over the background.
    const layer = document.createElement("canvas");
    layer.width = canvas.width;
    layer.height = canvas.height;
    layer.getContext("2d")?.putImageData(pixels!, 0, 0);
    context.drawImage(layer, 0, 0);
    layer.width = layer.height = 0;
  } else context.putImageData(pixels!, 0, 0);
  bitmap?.close();
  bitmap = null;
  return { canvas, release };
}

const toBlob = (canvas: HTMLCanvasElement, type: string, quality?: number) =>
  new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, type, quality));

/**
 * A JPEG encoded by the page when the arguments ask only for quality,
 * background and one frame; null for other targets or arguments, or when the
 * platform cannot decode the image.
 */
export async function encodeJpegInPage(file: File, target: string, args: readonly string[]): Promise<EngineResult | null> {
  if (!JPEG_TARGETS.has(target) || !pageEncodes(args)) return null;
  const drawn = await draw(file, lastValue(args, new Set(["-background"])) ?? "white").catch(() => null);
  if (!drawn) return null;
  try {
    throwIfCancelled();
    const blob = await toBlob(drawn.canvas, "image/jpeg", jpegQuality(args));
    throwIfCancelled();
    if (!blob) throw new Error("Could not encode the JPEG image");
    return { url: URL.createObjectURL(blob), filename: `output.${target}` };
  } finally {
    drawn.release();
  }
}

/**
 * The file the engine gets: a PCX, or a PNG bound for a JPEG, redrawn by the
 * page as a PNG named after the input; every other file as it is.
 */
export async function prepareEngineInput(file: File, target: string, args: readonly string[]): Promise<File> {
  const extension = extensionOf(file.name);
  const jpeg = JPEG_TARGETS.has(target);
  if (extension !== "pcx" && !(extension === "png" && jpeg)) return file;
  const drawn = await draw(file, jpeg ? lastValue(args, new Set(["-background"])) ?? "white" : null);
  if (!drawn) throw new Error("Could not decode the selected image");
  try {
    const blob = await toBlob(drawn.canvas, "image/png");
    if (!blob) throw new Error("Could not prepare the selected image for conversion");
    return new File([blob], `${stemOf(file.name)}.png`, { type: "image/png" });
  } finally {
    drawn.release();
  }
}
