// The page images of a comic archive, in reading order. CBZ through JSZip,
// plain CBT through our own strict TAR parser; both hold the same budgets so
// a small archive cannot expand into the page's whole memory.
import JSZip from "jszip";
import { checkpoint, throwIfCancelled } from "../converter/session";
import { inflateEntry } from "../zip/inflateEntry";
import { extractLibarchive } from "./libarchive";

export interface ComicPage {
  name: string;
  data: Uint8Array;
  ext: string;
}

export type Log = (line: string) => void;

export const PAGE_EXTENSIONS: ReadonlySet<string> = new Set(["jpg", "jpeg", "png", "gif", "bmp", "webp", "tif", "tiff", "avif"]);

export const COMIC_LIMITS = {
  block: 512,
  entries: 100_000,
  metadataBytes: 8 * 1024 * 1024,
  paxRecords: 16_384,
  imageBytes: 512 * 1024 * 1024,
} as const;

/** The TAR is valid but needs a more capable reader than ours. */
export class CbtArchiveCompatibilityError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "CbtArchiveCompatibilityError";
  }
}

const extensionOfPath = (path: string): string => {
  const last = path.split("/").pop() ?? path;
  const at = last.lastIndexOf(".");
  return at >= 0 ? last.slice(at + 1).toLowerCase() : "";
};
const lastComponent = (path: string): string => path.split("/").pop() ?? path;

/**
 * Whether an archive member is a page: a picture by its extension, and not
 * the resource-fork copy ("__MACOSX/…", "._name") that a Mac's archiver
 * writes beside every file under the same extension.
 */
export function isPagePath(path: string): boolean {
  const parts = path.replace(/\\/g, "/").split("/");
  if (parts.some((part) => part === "__MACOSX")) return false;
  if ((parts[parts.length - 1] ?? "").startsWith("._")) return false;
  return PAGE_EXTENSIONS.has(extensionOfPath(path));
}

const COMPRESSED_SIGNATURES: readonly (readonly number[])[] = [
  [0x1f, 0x8b],
  [0x42, 0x5a, 0x68],
  [0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00],
  [0x28, 0xb5, 0x2f, 0xfd],
  [0x1f, 0x9d],
  [0x4c, 0x5a, 0x49, 0x50],
];

export const hasCompressedSignature = (bytes: Uint8Array): boolean =>
  COMPRESSED_SIGNATURES.some((sig) => sig.every((b, i) => bytes[i] === b));

// ---- CBZ ----

export interface CbzLimits {
  entries?: number;
  imageBytes?: number;
}

const cbzCollator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

/**
 * The pages of a CBZ. The entry count is checked before anything inflates and
 * the image bytes are counted as they come out of the inflater, so a header
 * that lies about its sizes is stopped at the budget, not after it.
 */
export async function extractCbz(bytes: Uint8Array, name = "comic.cbz", limits: CbzLimits = {}): Promise<ComicPage[]> {
  const maxEntries = limits.entries ?? COMIC_LIMITS.entries;
  const maxImageBytes = limits.imageBytes ?? COMIC_LIMITS.imageBytes;
  const zip = await JSZip.loadAsync(bytes);
  const entries = Object.values(zip.files);
  if (entries.length > maxEntries) throw new Error(`${name} contains too many ZIP entries`);
  const paths = entries.filter((e) => !e.dir && isPagePath(e.name)).map((e) => e.name);
  paths.sort((a, b) => cbzCollator.compare(a, b));
  let total = 0;
  const pages: ComicPage[] = [];
  for (const path of paths) {
    await checkpoint();
    const data = await inflateWithin(zip.files[path]!, () => maxImageBytes - total, name);
    total += data.byteLength;
    pages.push({ name: lastComponent(path), data, ext: extensionOfPath(path) });
  }
  return pages;
}

function inflateWithin(entry: JSZip.JSZipObject, room: () => number, name: string): Promise<Uint8Array> {
  return inflateEntry(entry, (_, size) => {
    if (size > room()) throw new Error(`${name} contains too much extracted image data`);
    throwIfCancelled();
  });
}

// ---- CBT ----

const strictUtf8 = new TextDecoder("utf-8", { fatal: true });
const isZeroBlock = (bytes: Uint8Array, at: number): boolean => {
  for (let i = at; i < at + 512; i++) if (bytes[i] !== 0) return false;
  return true;
};

function cString(bytes: Uint8Array, at: number, length: number): Uint8Array {
  const field = bytes.subarray(at, at + length);
  const nul = field.indexOf(0);
  return nul >= 0 ? field.subarray(0, nul) : field;
}

/** Natural order: digit runs compare as numbers, the rest by code unit; ties by the original text. */
export function naturalCompare(a: string, b: string): number {
  const runs = (s: string) => s.toLowerCase().match(/\d+|\D+/g) ?? [];
  const ra = runs(a);
  const rb = runs(b);
  for (let i = 0; i < Math.min(ra.length, rb.length); i++) {
    const x = ra[i]!;
    const y = rb[i]!;
    const dx = /^\d/.test(x);
    const dy = /^\d/.test(y);
    if (dx && dy) {
      const sx = x.replace(/^0+/, "");
      const sy = y.replace(/^0+/, "");
      if (sx.length !== sy.length) return sx.length - sy.length;
      if (sx !== sy) return sx < sy ? -1 : 1;
      if (x.length !== y.length) return x.length - y.length;
    } else if (x !== y) {
      return x < y ? -1 : 1;
    }
  }
  if (ra.length !== rb.length) return ra.length - rb.length;
  return a < b ? -1 : a > b ? 1 : 0;
}

interface PaxAttributes {
  path?: string;
  linkpath?: string;
  size?: string;
  sparse?: boolean;
}

/**
 * The pages of an uncompressed ustar/GNU/PAX archive. Every header is checked
 * (checksum, numeric fields, padding, end blocks); anything we do not read
 * fails with a sentence naming the archive, and what a fuller reader could
 * read throws CbtArchiveCompatibilityError.
 */
export function parseCbt(bytes: Uint8Array, name = "comic.cbt", imageLimit: number = COMIC_LIMITS.imageBytes): ComicPage[] {
  const fail = (text: string): never => {
    throw new Error(`${name} ${text}`);
  };
  if (bytes.byteLength < 1536 || bytes.byteLength % 512 !== 0) fail("is not a complete block-aligned TAR archive");

  const decode = (raw: Uint8Array, what: string): string => {
    try {
      return strictUtf8.decode(raw);
    } catch {
      return fail(`has invalid UTF-8 in ${what}`);
    }
  };
  const numeric = (at: number, length: number, what: string): number => {
    const field = bytes.subarray(at, at + length);
    if (field[0]! & 0x80) {
      let value = field[0]! & 0x7f;
      for (let i = 1; i < length; i++) {
        value = value * 256 + field[i]!;
        if (!Number.isSafeInteger(value)) fail(`has an unsafe TAR ${what}`);
      }
      return value;
    }
    let text = "";
    for (const b of field) if (b !== 0) text += String.fromCharCode(b);
    text = text.trim();
    if (!/^[0-7]+$/.test(text)) fail(`has an invalid TAR ${what}`);
    const value = parseInt(text, 8);
    if (!Number.isSafeInteger(value)) fail(`has an unsafe TAR ${what}`);
    return value;
  };

  let offset = 0;
  let entries = 0;
  let metadata = 0;
  let paxRecords = 0;
  let ended = false;
  let longName: string | null = null;
  let longLink: string | null = null;
  let local: PaxAttributes | null = null;
  const global: PaxAttributes = {};
  const files = new Map<string, Uint8Array>();
  const pages: { path: string; data: Uint8Array | null; link: string | null }[] = [];
  let imageBytes = 0;
  const countImage = (size: number) => {
    imageBytes += size;
    if (imageBytes > imageLimit) fail("contains too much extracted image data");
  };

  while (offset + 512 <= bytes.byteLength) {
    if (isZeroBlock(bytes, offset)) {
      if (offset + 1024 > bytes.byteLength || !isZeroBlock(bytes, offset + 512)) fail("does not end with two zero TAR blocks");
      for (let i = offset + 1024; i < bytes.byteLength; i++) if (bytes[i] !== 0) fail("has non-zero data after its TAR end blocks");
      ended = true;
      break;
    }
    entries += 1;
    if (entries > COMIC_LIMITS.entries) fail("contains too many TAR entries");

    const header = bytes.subarray(offset, offset + 512);
    const checksumText = String.fromCharCode(...header.subarray(148, 156)).replace(/\0/g, "").trim();
    const stored = /^[0-7]+$/.test(checksumText) ? parseInt(checksumText, 8) : -1;
    let unsigned = 0;
    let signed = 0;
    for (let i = 0; i < 512; i++) {
      const b = i >= 148 && i < 156 ? 0x20 : header[i]!;
      unsigned += b;
      signed += b > 127 ? b - 256 : b;
    }
    if (stored !== unsigned && stored !== signed) fail("has a bad TAR header checksum");

    const type = String.fromCharCode(header[156]!);
    const metaType = "KLxXg".includes(type);
    // Metadata headers' own names are never used: a PAX header for a binary
    // path carries that path's raw bytes in its name too.
    let headerName = metaType ? "" : decode(cString(header, 0, 100), "a TAR header");
    const ustar = header[257] === 0x75 && header[258] === 0x73 && header[259] === 0x74 && header[260] === 0x61 && header[261] === 0x72 && header[262] === 0;
    if (ustar && !metaType) {
      const prefix = decode(cString(header, 345, 155), "a TAR header");
      if (prefix) headerName = `${prefix}/${headerName}`;
    }
    if (type === "S") fail("contains an unsupported GNU sparse TAR member");
    const attributes: PaxAttributes = metaType ? {} : { ...global, ...(local ?? {}) };
    if (!metaType && attributes.sparse) fail("contains unsupported GNU sparse TAR metadata");
    let size: number;
    if (!metaType && attributes.size !== undefined) {
      if (!/^\d+$/.test(attributes.size)) fail("has an invalid TAR PAX member size");
      size = Number(attributes.size);
      if (!Number.isSafeInteger(size)) fail("has an unsafe TAR PAX member size");
    } else {
      size = numeric(offset + 124, 12, "member size");
    }
    const dataStart = offset + 512;
    const padded = Math.ceil(size / 512) * 512;
    const displayPath = attributes.path ?? longName ?? (headerName || "(unnamed)");
    if (dataStart + padded > bytes.byteLength) fail(`has a truncated TAR member ${displayPath}`);
    for (let i = dataStart + size; i < dataStart + padded; i++) if (bytes[i] !== 0) fail(`has non-zero TAR member padding for ${displayPath}`);
    const data = bytes.subarray(dataStart, dataStart + size);
    offset = dataStart + padded;

    if (type === "L" || type === "K") {
      const what = type === "L" ? "long name" : "long link";
      metadata += size;
      if (metadata > COMIC_LIMITS.metadataBytes) fail("contains too much TAR extended metadata");
      if (size === 0 || data[size - 1] !== 0) fail(`has an unterminated TAR ${what}`);
      const value = data.subarray(0, size - 1);
      if (value.includes(0)) fail(`has an invalid TAR ${what}`);
      const text = decode(value, `its TAR ${what}`);
      if (type === "L") longName = text;
      else longLink = text;
      continue;
    }
    if (type === "x" || type === "X" || type === "g") {
      metadata += size;
      if (metadata > COMIC_LIMITS.metadataBytes) fail("contains too much TAR extended metadata");
      const parsed = parsePax(data, name, fail, () => {
        paxRecords += 1;
        if (paxRecords > COMIC_LIMITS.paxRecords) fail("contains too many TAR PAX records");
      });
      if (type === "g") Object.assign(global, parsed);
      else local = parsed;
      continue;
    }

    const memberName = attributes.path ?? longName ?? headerName;
    if (!memberName || memberName.includes("\0")) fail("has an invalid TAR member name");
    if (type === "\0" || type === " " || type === "0" || type === "7") {
      const copy = data.slice();
      files.set(memberName, copy);
      if (isPagePath(memberName)) {
        countImage(copy.byteLength);
        pages.push({ path: memberName, data: copy, link: null });
      }
    } else if (type === "1") {
      const target = attributes.linkpath ?? longLink ?? decode(cString(header, 157, 100), "a TAR header");
      if (!target) fail("has an invalid TAR hard-link target");
      if (isPagePath(memberName)) pages.push({ path: memberName, data: null, link: target });
      else files.set(memberName, files.get(target) ?? new Uint8Array());
    }
    longName = null;
    longLink = null;
    local = null;
  }
  if (!ended) fail("is missing TAR end blocks");
  if (longName !== null || longLink !== null || local !== null) fail("ends with unapplied TAR metadata");

  const links = new Map(pages.filter((p) => p.link !== null).map((p) => [p.path, p.link!]));
  for (const page of pages) {
    if (page.data) continue;
    const seen = new Set<string>([page.path]);
    let target = page.link!;
    while (!files.has(target)) {
      const next = links.get(target);
      if (next === undefined) fail(`has an unresolved TAR hard link ${page.path}`);
      if (seen.has(target)) fail(`contains a cyclic TAR hard link ${page.path}`);
      seen.add(target);
      target = next!;
    }
    page.data = files.get(target)!;
    countImage(page.data.byteLength);
  }
  if (pages.length === 0) fail("contains no supported image members");
  pages.sort((a, b) => naturalCompare(a.path, b.path));
  return pages.map((p) => ({ name: lastComponent(p.path), data: p.data!, ext: extensionOfPath(p.path) }));
}

function parsePax(data: Uint8Array, name: string, fail: (text: string) => never, countRecord: () => void): PaxAttributes {
  const attributes: PaxAttributes = {};
  let at = 0;
  let records = 0;
  while (at < data.byteLength) {
    let cursor = at;
    while (cursor < data.byteLength && data[cursor]! >= 0x30 && data[cursor]! <= 0x39) cursor++;
    const digits = String.fromCharCode(...data.subarray(at, cursor));
    if (!digits || (digits.length > 1 && digits[0] === "0")) fail("has an invalid TAR PAX record length");
    const length = Number(digits);
    if (!Number.isSafeInteger(length) || length <= digits.length) fail("has an invalid TAR PAX record length");
    if (at + length > data.byteLength || data[at + length - 1] !== 0x0a) fail("has a truncated TAR PAX record");
    if (data[cursor] !== 0x20) fail("has an invalid TAR PAX record");
    const record = data.subarray(cursor + 1, at + length - 1);
    const eq = record.indexOf(0x3d);
    if (eq <= 0) fail("has an invalid TAR PAX attribute");
    const keyBytes = record.subarray(0, eq);
    if (keyBytes.some((b) => b > 0x7f)) fail("has non-ASCII bytes in its TAR PAX keyword");
    const key = String.fromCharCode(...keyBytes);
    const value = record.subarray(eq + 1);
    records += 1;
    if (records > COMIC_LIMITS.paxRecords) fail("contains too many TAR PAX records");
    countRecord();
    if (key === "hdrcharset" && String.fromCharCode(...value).toUpperCase() === "BINARY") {
      throw new CbtArchiveCompatibilityError(`${name} uses binary TAR PAX path encoding`);
    }
    if (key === "path" || key === "linkpath" || key === "size") {
      try {
        attributes[key] = strictUtf8.decode(value);
      } catch {
        fail(`has invalid UTF-8 in its TAR PAX ${key}`);
      }
    } else if (key.startsWith("GNU.sparse.")) {
      attributes.sparse = true;
    }
    at += length;
  }
  return attributes;
}

// ---- router ----

export interface ReadComicOptions {
  extension: string;
  fileBytes: Uint8Array;
  name?: string;
  log: Log;
}

/** Picks the reader for the extension: CBR and compressed or unusual CBT go to the libarchive worker. */
export async function readComicPages({ extension, fileBytes, name, log }: ReadComicOptions): Promise<ComicPage[]> {
  const worker = () => extractLibarchive(new File([fileBytes as Uint8Array<ArrayBuffer>], name ?? `comic.${extension.toLowerCase()}`), log);
  const ext = extension.toLowerCase();
  if (ext === "cbz") return extractCbz(fileBytes, name ?? "comic.cbz");
  if (ext === "cbt") {
    if (hasCompressedSignature(fileBytes)) {
      log("Reading compressed CBT pages with the bounded archive worker...");
      return worker();
    }
    log("Reading CBT pages with the in-process TAR parser...");
    try {
      return parseCbt(fileBytes, name ?? "comic.cbt");
    } catch (error) {
      if (error instanceof CbtArchiveCompatibilityError) {
        log(`This CBT needs compatibility decoding (${error.message}); trying the bounded archive worker...`);
        return worker();
      }
      throw error;
    }
  }
  return worker();
}
