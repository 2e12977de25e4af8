// The input files the converter handles: ordinary page files, and files that
// stand for a native path whose bytes are read only when needed.

export interface InputFile {
  readonly name: string;
  readonly size: number;
  readonly type: string;
  readonly lastModified?: number;
  arrayBuffer(): Promise<ArrayBuffer>;
  /** The native path the file came from, when it has one. */
  readonly originalPath?: string;
  readonly pathBacked?: boolean;
  readonly actualSize?: number;
}

/** A native file by reference, not loaded (intermediate results between steps). */
export interface FileReference {
  readonly name: string;
  readonly path: string;
}

export type ConversionInput = InputFile | FileReference;

export const isFileReference = (file: ConversionInput): file is FileReference =>
  typeof (file as FileReference).path === "string" && typeof (file as InputFile).arrayBuffer !== "function";

/** The native path behind an input, when there is one. */
export function nativePathOf(file: ConversionInput, given?: string | null): string | null {
  if (isFileReference(file)) return file.path;
  return file.originalPath ?? given ?? null;
}

/** The lower-case text after the last "." of a name. */
export const extensionOf = (name: string): string => {
  const at = name.lastIndexOf(".");
  return at >= 0 ? name.slice(at + 1).toLowerCase() : "";
};

/** The name without its last extension. */
export const stemOf = (name: string): string => {
  const at = name.lastIndexOf(".");
  return at > 0 ? name.slice(0, at) : name;
};

/** The bytes of a page file (FileReader where a Blob lacks arrayBuffer). */
export function readBytes(file: Blob | InputFile): Promise<Uint8Array> {
  if (typeof (file as Blob).arrayBuffer === "function") return file.arrayBuffer().then((b) => new Uint8Array(b));
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error ?? new Error("The file could not be read"));
    reader.readAsArrayBuffer(file as Blob);
  });
}
