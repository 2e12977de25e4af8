// How native paths become the converter's input files: loaded into memory
// while the budget lasts, path-backed beyond it.
import { type InputFile, extensionOf, readBytes } from "./files";
import { baseName, host } from "./host";

const MIME: Readonly<Record<string, string>> = {
  mp3: "audio/mpeg", wav: "audio/wav", flac: "audio/flac", ogg: "audio/ogg", m4a: "audio/mp4", aac: "audio/aac", opus: "audio/opus",
  mp4: "video/mp4", mov: "video/quicktime", mkv: "video/x-matroska", webm: "video/webm", avi: "video/x-msvideo", gif: "image/gif",
  png: "image/png", jpg: "image/jpeg", jpeg: "image/jpeg", webp: "image/webp", svg: "image/svg+xml", bmp: "image/bmp", tiff: "image/tiff",
  pdf: "application/pdf", txt: "text/plain", md: "text/markdown", html: "text/html", json: "application/json",
};

export const getMimeType = (name: string): string => {
  const extension = extensionOf(name);
  return MIME[extension] ?? `application/${extension}`;
};

const MIB = 1048576;

/** A file for a native path whose bytes are read only when asked for, within the memory limit. */
export class PathBackedFile implements InputFile {
  readonly pathBacked = true;
  readonly type: string;
  constructor(
    readonly originalPath: string,
    readonly name: string,
    readonly actualSize: number,
    readonly lastModified: number,
    private readonly read: (path: string) => Promise<Uint8Array>,
  ) {
    this.type = getMimeType(name);
  }
  get size(): number {
    return this.actualSize;
  }
  async arrayBuffer(): Promise<ArrayBuffer> {
    const bytes = await this.read(this.originalPath);
    return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
  }
  /** The same file under another name. */
  renamed(name: string): PathBackedFile {
    return new PathBackedFile(this.originalPath, name, this.actualSize, this.lastModified, this.read);
  }
}

export interface IntakeDeps {
  readWithinLimit: (path: string) => Promise<Uint8Array>;
}

async function pathToFileWithin(path: string, budgetMB: number, deps: IntakeDeps): Promise<{ file: InputFile; costMB: number }> {
  const name = baseName(path);
  let size = NaN;
  let mtime = Date.now();
  try {
    const info = await host().stat(path);
    size = info.size;
    if (info.mtimeMs) mtime = info.mtimeMs;
  } catch (error) {
    console.error(`[DROPZONE] Error getting file size for ${path}:`, error);
  }
  const mb = size / MIB;
  if (Number.isFinite(size) && budgetMB > 0 && mb <= budgetMB) {
    console.log(`[DROPZONE] File ${name} (${mb.toFixed(2)} MB) will be loaded into memory`);
    try {
      const bytes = await host().readFile(path);
      const file = new File([bytes as Uint8Array<ArrayBuffer>], name, { type: getMimeType(name), lastModified: mtime });
      return { file, costMB: mb };
    } catch (error) {
      console.error(error);
    }
  } else {
    console.log(`[DROPZONE] File ${name} (${Number.isFinite(mb) ? mb.toFixed(2) : "?"} MB) will use path-based handling (not loaded into memory)`);
  }
  return { file: new PathBackedFile(path, name, Number.isFinite(size) ? size : 0, mtime, deps.readWithinLimit), costMB: 0 };
}

export async function pathToFile(path: string, budgetMB: number, deps: IntakeDeps): Promise<InputFile> {
  return (await pathToFileWithin(path, budgetMB, deps)).file;
}

/** The files in path order; the first ones are loaded until the budget is spent. */
export async function pathsToFiles(paths: readonly string[], budgetMB: number, deps: IntakeDeps): Promise<InputFile[]> {
  let budget = Math.max(0, Number.isFinite(budgetMB) ? budgetMB : 0);
  const files: InputFile[] = [];
  for (const path of paths) {
    const { file, costMB } = await pathToFileWithin(path, budget, deps);
    budget = Math.max(0, budget - costMB);
    files.push(file);
  }
  return files;
}

/** The signature of one delivery, to ignore the same files delivered twice. */
export const intakeSignature = (files: readonly InputFile[], paths: readonly string[]): string =>
  JSON.stringify(files.map((f, i) => [f.name, f.size, f.lastModified ?? 0, f.originalPath ?? paths[i] ?? null]));

/** Remembers drops, so the same set of paths within a second counts once. */
export function dropFilter(windowMs = 1000, now: () => number = Date.now) {
  let last: { key: string; at: number } | null = null;
  return (paths: readonly string[]): boolean => {
    const key = JSON.stringify([...paths].sort());
    const t = now();
    if (last && last.key === key && t - last.at < windowMs) return false;
    last = { key, at: t };
    return true;
  };
}

const stemAndExtension = (name: string) => {
  const at = name.lastIndexOf(".");
  return at > 0 ? { stem: name.slice(0, at), extension: name.slice(at + 1) } : { stem: name, extension: "" };
};

/**
 * Renames files so that no two outputs of a batch clash: a base that was used,
 * or that another base begins with followed by "-" (the separator of
 * numbered outputs: "name-page-2.png", "name-1.jpg"), gets " (2)", " (3)", ….
 * Other look-alikes ("name_gz", "name.old") cannot clash and keep their names.
 */
export function dedupeFileNames<F extends InputFile>(files: readonly F[]): (F | InputFile)[] {
  const known = files.map((f) => stemAndExtension(f.name).stem.toLowerCase());
  const used = new Set<string>();
  return files.map((file) => {
    const { stem, extension } = stemAndExtension(file.name);
    const lower = stem.toLowerCase();
    const prefixOfOther = [...known, ...used].some((other) => other !== lower && other.startsWith(`${lower}-`));
    let chosen = stem;
    if (used.has(lower) || prefixOfOther) {
      for (let n = 2; ; n++) {
        const candidate = `${stem} (${n})`;
        const key = candidate.toLowerCase();
        if (!used.has(key) && !known.includes(key)) {
          chosen = candidate;
          break;
        }
      }
    }
    used.add(chosen.toLowerCase());
    if (chosen === stem) return file;
    const name = extension ? `${chosen}.${extension}` : chosen;
    if (file instanceof PathBackedFile) return file.renamed(name);
    return renamedFile(file, name);
  });
}

function renamedFile(file: InputFile, name: string): InputFile {
  const base = file as unknown as Blob;
  const copy = new File([base], name, { type: file.type, lastModified: file.lastModified });
  if (file.originalPath) Object.defineProperty(copy, "originalPath", { value: file.originalPath });
  return copy as InputFile;
}

/** Sizes in B, KB, MB, GB with at most two decimals. */
export function formatFileSize(bytes: number): string {
  if (!(bytes > 0)) return "0 B";
  const units = ["B", "KB", "MB", "GB"];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${Number(value.toFixed(2))} ${units[unit]}`;
}

export { readBytes };
