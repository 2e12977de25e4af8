// The first page of a CBZ or CBT for the document preview, read no further
// than the byte limit. Its own small reader on purpose: the preview lists
// fewer page types than the converters and walks only plain files.
import JSZip from "jszip";
import { inflateEntry } from "../zip/inflateEntry";

export interface ComicPreview {
  blob: Blob;
  pages: number;
}

const PREVIEW_IMAGE = /\.(png|jpe?g|gif|webp|avif|bmp)$/i;
const collator = new Intl.Collator(undefined, { numeric: true });
const typeOf = (name: string): string => {
  const ext = name.slice(name.lastIndexOf(".") + 1).toLowerCase();
  return `image/${ext === "jpg" ? "jpeg" : ext}`;
};

/** The first page as a blob and the page count; refuses anything past `limit` bytes. */
export async function comicPreview(data: Uint8Array, extension: string, limit: number): Promise<ComicPreview> {
  if (data.byteLength > limit) throw new Error("Comic preview exceeds the memory limit.");
  const ext = extension.toLowerCase().replace(/^\./, "");
  if (ext === "cbz") return cbzPreview(data, limit);
  if (ext === "cbt") return cbtPreview(data, limit);
  throw new Error("This comic format requires the desktop app.");
}

async function cbzPreview(data: Uint8Array, limit: number): Promise<ComicPreview> {
  const zip = await JSZip.loadAsync(data);
  const names = Object.values(zip.files)
    .filter((e) => !e.dir && PREVIEW_IMAGE.test(e.name))
    .map((e) => e.name)
    .sort((a, b) => collator.compare(a, b));
  if (names.length === 0) throw new Error("This comic contains no supported page images.");
  const first = zip.files[names[0]!]! as unknown as { _data?: { uncompressedSize?: number } };
  const declared = first._data?.uncompressedSize;
  if (typeof declared !== "number" || !(declared <= limit)) throw new Error("Comic page exceeds the preview memory limit.");
  const bytes = await inflateEntry(zip.files[names[0]!]!, (_, size) => {
    if (size > limit) throw new Error("Comic page exceeds the preview memory limit.");
  });
  return { blob: new Blob([bytes as Uint8Array<ArrayBuffer>], { type: typeOf(names[0]!) }), pages: names.length };
}


function cbtPreview(data: Uint8Array, limit: number): ComicPreview {
  const pages: { name: string; start: number; size: number }[] = [];
  for (let at = 0; at + 512 <= data.byteLength; ) {
    const header = data.subarray(at, at + 512);
    if (header.every((b) => b === 0)) break;
    const raw = header.subarray(0, 100);
    const nul = raw.indexOf(0);
    const name = new TextDecoder().decode(nul >= 0 ? raw.subarray(0, nul) : raw);
    const sizeText = new TextDecoder().decode(header.subarray(124, 136)).replace(/\0/g, "").trim();
    if (!/^[0-7]+$/.test(sizeText)) throw new Error("Unsupported comic archive entry.");
    const size = parseInt(sizeText, 8);
    const start = at + 512;
    if (start + size > data.byteLength) throw new Error("Incomplete comic archive.");
    const type = header[156];
    if ((type === 0 || type === 0x30) && PREVIEW_IMAGE.test(name)) pages.push({ name, start, size });
    at = start + Math.ceil(size / 512) * 512;
  }
  if (pages.length === 0) throw new Error("This comic contains no supported page images.");
  pages.sort((a, b) => collator.compare(a.name, b.name));
  const first = pages[0]!;
  if (first.size > limit) throw new Error("Comic page exceeds the preview memory limit.");
  return { blob: new Blob([data.slice(first.start, first.start + first.size)], { type: typeOf(first.name) }), pages: pages.length };
}
