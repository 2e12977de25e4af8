// The file-system service: every path is checked natively against the
// window's scopes and the run-time scope (what the user picked or dropped).
import { asBytes, toBase64 } from "./bytes";
import { invoke, invokeWithBody } from "./index";

export interface FileInfo {
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  size: number;
  /** Milliseconds since the epoch. */
  mtime: number | null;
  atime: number | null;
  readonly: boolean;
}

export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

/** Fails for a missing file, and for one outside the scopes ("forbidden path: …"). */
export const stat = (path: string): Promise<FileInfo> => invoke<FileInfo>("plugin:fs|stat", { path });

export const exists = (path: string): Promise<boolean> => invoke<boolean>("plugin:fs|exists", { path });

export const readFile = async (path: string): Promise<Uint8Array> => asBytes(await invoke("plugin:fs|read_file", { path }));

export const readTextFile = (path: string): Promise<string> => invoke<string>("plugin:fs|read_text_file", { path });

export const readDir = (path: string): Promise<DirEntry[]> => invoke<DirEntry[]>("plugin:fs|read_dir", { path });

// From this size on the bytes go as a request body: base64 inside the
// channel's JSON cost about a second for a 15 MB PDF.
export const BODY_WRITE_BYTES = 1 << 20;

/** Replaces the file atomically, or appends to it with {append: true}. */
export function writeFile(path: string, bytes: Uint8Array, options: { append?: boolean } = {}): Promise<void> {
  const append = { append: !!options.append };
  if (bytes.byteLength >= BODY_WRITE_BYTES) return invokeWithBody("plugin:fs|write_file", { path, options: append }, bytes);
  return invoke("plugin:fs|write_file", { path, data: toBase64(bytes), options: append }).then(() => undefined);
}

export function writeTextFile(path: string, text: string, options: { append?: boolean } = {}): Promise<void> {
  return invoke("plugin:fs|write_text_file", { path, data: text, options: { append: !!options.append } }).then(
    () => undefined,
  );
}

export const remove = (path: string, options: { recursive?: boolean } = {}): Promise<void> =>
  invoke("plugin:fs|remove", { path, options }).then(() => undefined);

export const mkdir = (path: string, options: { recursive?: boolean; mode?: number } = {}): Promise<void> =>
  invoke("plugin:fs|mkdir", { path, options }).then(() => undefined);

export const copyFile = (fromPath: string, toPath: string): Promise<void> =>
  invoke("plugin:fs|copy_file", { fromPath, toPath }).then(() => undefined);
