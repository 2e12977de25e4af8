// The shell services the converter uses (files, dialogs, folders, the
// preferences store, the file manager), behind one small record so the
// conversion code names what it needs and not how the shell spells it.
// The default record goes through the shell's "plugin:…" commands.
import { invoke } from "../bridge";

export interface FileInfo {
  size: number;
  mtimeMs: number | null;
  isDirectory: boolean;
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface Host {
  stat(path: string): Promise<FileInfo>;
  exists(path: string): Promise<boolean>;
  readFile(path: string): Promise<Uint8Array>;
  /** Writes bytes; `append` adds to the end instead of replacing. */
  writeFile(path: string, bytes: Uint8Array, options?: { append?: boolean }): Promise<void>;
  remove(path: string): Promise<void>;
  copyFile(source: string, destination: string): Promise<void>;
  openFilesDialog(options: { title?: string; defaultPath?: string }): Promise<string[] | null>;
  saveFileDialog(options: { title: string; defaultPath?: string; filters?: DialogFilter[] }): Promise<string | null>;
  folderDialog(options: { title: string; defaultPath?: string }): Promise<string | null>;
  documentDir(): Promise<string>;
  homeDir(): Promise<string>;
  revealItemInDir(path: string): Promise<void>;
  /** A preference of settings.json, unwrapped from its {value}; undefined when unset. */
  setting(key: string): Promise<unknown>;
}

const pathList = (answer: unknown): string[] | null => {
  if (answer === null || answer === undefined) return null;
  return (Array.isArray(answer) ? answer : [answer]).map(String);
};

function toBytes(answer: unknown): Uint8Array {
  if (answer instanceof Uint8Array) return answer;
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (Array.isArray(answer)) return Uint8Array.from(answer as number[]);
  throw new Error("The file-system service answered no bytes");
}

export const shellHost: Host = {
  async stat(path) {
    const info = await invoke<{ size: number; mtime?: number | string | null; isDirectory?: boolean }>("plugin:fs|stat", { path });
    const mtime = info.mtime === null || info.mtime === undefined ? null : new Date(info.mtime).getTime();
    return { size: Number(info.size), mtimeMs: Number.isFinite(mtime) ? mtime : null, isDirectory: !!info.isDirectory };
  },
  exists: (path) => invoke<boolean>("plugin:fs|exists", { path }),
  readFile: async (path) => toBytes(await invoke("plugin:fs|read_file", { path })),
  writeFile: (path, bytes, options = {}) =>
    invoke("plugin:fs|write_file", { path, data: Array.from(bytes), options: { append: !!options.append } }).then(() => {}),
  remove: (path) => invoke("plugin:fs|remove", { path }).then(() => {}),
  copyFile: (fromPath, toPath) => invoke("plugin:fs|copy_file", { fromPath, toPath }).then(() => {}),
  openFilesDialog: async (options) =>
    pathList(await invoke("plugin:dialog|open", { options: { ...options, multiple: true, directory: false } })),
  saveFileDialog: async (options) => pathList(await invoke("plugin:dialog|save", { options }))?.[0] ?? null,
  folderDialog: async (options) =>
    pathList(await invoke("plugin:dialog|open", { options: { ...options, multiple: false, directory: true } }))?.[0] ?? null,
  documentDir: () => invoke<string>("plugin:path|resolve_directory", { directory: "Document" }),
  homeDir: () => invoke<string>("plugin:path|resolve_directory", { directory: "Home" }),
  revealItemInDir: (path) => invoke("plugin:opener|reveal_item_in_dir", { path }).then(() => {}),
  async setting(key) {
    const stored = await invoke<unknown>("plugin:store|get", { path: "settings.json", key });
    if (stored && typeof stored === "object" && "value" in (stored as object)) return (stored as { value: unknown }).value;
    return stored ?? undefined;
  },
};

let current: Host = shellHost;

export const host = (): Host => current;

/** Replaces the services (tests hand in the real file system of the test process). */
export function setHost(next: Host): void {
  current = next;
}

// ---- small path helpers (paths from the shell are absolute and use "/") ----

export const baseName = (path: string): string => path.split(/[/\\]/).pop() ?? path;

export function dirName(path: string): string {
  const at = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return at > 0 ? path.slice(0, at) : at === 0 ? "/" : "";
}

export const joinPath = (folder: string, name: string): string =>
  !folder ? name : folder.endsWith("/") ? `${folder}${name}` : `${folder}/${name}`;

export function splitExtension(name: string): { stem: string; extension: string } {
  const at = name.lastIndexOf(".");
  return at > 0 ? { stem: name.slice(0, at), extension: name.slice(at + 1) } : { stem: name, extension: "" };
}
