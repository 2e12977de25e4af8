// What the input area's file list shows for a file: its name shortened for a
// row, and whether a small picture of it can be shown.
import { extensionOf, type InputFile } from "./files";

export const ROW_NAME_LIMIT = 20;

/**
 * The name as a row shows it: up to `limit` characters as it is; a longer
 * one keeps its extension and becomes the start of its base, "..." and
 * "." + extension. At least one character of the base stays, even beside a
 * long extension; a name without an extension ends in "...".
 */
export function shortFileName(name: string, limit = ROW_NAME_LIMIT): string {
  if (name.length <= limit) return name;
  const dot = name.lastIndexOf(".");
  if (dot <= 0 || dot === name.length - 1) return `${name.slice(0, Math.max(1, limit - 3))}...`;
  const extension = name.slice(dot + 1);
  const base = name.slice(0, dot);
  return `${base.slice(0, Math.max(1, limit - extension.length - 4))}....${extension}`;
}

// Raster formats only: an SVG source is never parsed by the web engine.
const PICTURES = new Set(["png", "jpg", "jpeg", "gif", "webp", "bmp", "avif", "ico"]);

/** A picture the page can draw from the file's own bytes: a loaded file of a browser image format. */
export const showsPicture = (file: InputFile): boolean => !file.pathBacked && PICTURES.has(extensionOf(file.name)) && typeof (file as unknown as Blob).slice === "function";
