// Comic archives as the page writes them: pages renumbered 0001.ext in
// reading order, CBZ deflated at level 6, CBT as plain POSIX ustar.
import JSZip from "jszip";
import { checkpoint, throwIfCancelled } from "../converter/session";
import type { ComicPage } from "./readers";

export const COMIC_TYPES: Readonly<Record<string, string>> = {
  cbz: "application/vnd.comicbook+zip",
  cbt: "application/x-cbt",
};
export const comicType = (format: string): string => COMIC_TYPES[format] ?? "application/octet-stream";

export const outputPageName = (index: number, ext: string): string => `${String(index + 1).padStart(4, "0")}.${ext}`;

export async function writeCbz(pages: readonly ComicPage[]): Promise<Uint8Array> {
  const zip = new JSZip();
  for (const [i, page] of pages.entries()) {
    await checkpoint();
    zip.file(outputPageName(i, page.ext), page.data);
  }
  return zip.generateAsync({ type: "uint8array", compression: "DEFLATE", compressionOptions: { level: 6 } }, () => throwIfCancelled());
}

const ascii = (target: Uint8Array, at: number, text: string) => {
  for (let i = 0; i < text.length; i++) target[at + i] = text.charCodeAt(i);
};
const octal = (value: number, digits: number) => value.toString(8).padStart(digits, "0");

/** One ustar header; the name keeps at most its first 100 UTF-8 bytes. */
export function ustarHeader(name: string, size: number, mtimeSeconds: number): Uint8Array {
  const header = new Uint8Array(512);
  header.set(new TextEncoder().encode(name).subarray(0, 100), 0);
  ascii(header, 100, "0000644\0");
  ascii(header, 108, "0001000\0");
  ascii(header, 116, "0001000\0");
  ascii(header, 124, `${octal(size, 11)}\0`);
  ascii(header, 136, `${octal(mtimeSeconds, 11)}\0`);
  ascii(header, 148, "        ");
  ascii(header, 156, "0");
  ascii(header, 257, "ustar\0");
  ascii(header, 263, "00");
  let sum = 0;
  for (const b of header) sum += b;
  ascii(header, 148, `${octal(sum, 6)}\0 `);
  return header;
}

export async function writeCbt(pages: readonly ComicPage[], now: number = Date.now()): Promise<Uint8Array> {
  const mtime = Math.floor(now / 1000);
  let total = 1024;
  for (const page of pages) total += 512 + Math.ceil(page.data.byteLength / 512) * 512;
  const out = new Uint8Array(total);
  let at = 0;
  for (const [i, page] of pages.entries()) {
    await checkpoint();
    out.set(ustarHeader(outputPageName(i, page.ext), page.data.byteLength, mtime), at);
    out.set(page.data, at + 512);
    at += 512 + Math.ceil(page.data.byteLength / 512) * 512;
  }
  return out;
}

export function writeComicArchive(pages: readonly ComicPage[], target: string): Promise<Uint8Array> {
  if (target === "cbz") return writeCbz(pages);
  if (target === "cbt") return writeCbt(pages);
  throw new Error(`Unsupported output comic format: ${target}`);
}
