// The shell services the converter uses (files, dialogs, folders, the
// preferences store, the file manager), behind one small record so page
// tests can hand in their own file system. The default record is the
// bridge's clients.
import * as dialog from "../bridge/dialog";
import * as fs from "../bridge/fs";
import { invoke } from "../bridge";
import { revealItemInDir } from "../bridge/opener";
import { StoreClient } from "../bridge/store";
import { DEFAULT_PREFERENCES, SETTINGS_STORE_FILE, unwrapStored, type Preferences } from "../preferences/preferences";

export interface FileInfo {
  size: number;
  mtimeMs: number | null;
  isDirectory: boolean;
}

export type DialogFilter = dialog.DialogFilter;

export interface Host {
  stat(path: string): Promise<FileInfo>;
  readFile(path: string): Promise<Uint8Array>;
  /** Writes bytes; `append` adds to the end instead of replacing. */
  writeFile(path: string, bytes: Uint8Array, options?: { append?: boolean }): Promise<void>;
  /** `recursive` removes a folder with its contents (links are removed, never followed). */
  remove(path: string, options?: { recursive?: boolean }): Promise<void>;
  /** `mode` is the new folder's permission bits (0o755 when absent). */
  mkdir(path: string, options?: { recursive?: boolean; mode?: number }): Promise<void>;
  readDir(path: string): Promise<fs.DirEntry[]>;
  /** Copies a file; the shell refuses to replace one that was not picked in a save dialog. */
  copyFile(from: string, to: string): Promise<void>;
  /** The system temporary directory. */
  tempDir(): Promise<string>;
  openFilesDialog(options: { title?: string; defaultPath?: string }): Promise<string[] | null>;
  saveFileDialog(options: { title: string; defaultPath?: string; filters?: DialogFilter[] }): Promise<string | null>;
  folderDialog(options: { title: string; defaultPath?: string }): Promise<string | null>;
  documentDir(): Promise<string>;
  homeDir(): Promise<string>;
  revealItemInDir(path: string): Promise<void>;
  /** A key of settings.json, unwrapped from its {value}; undefined when unset. */
  setting(key: string): Promise<unknown>;
}

const settings = new StoreClient(SETTINGS_STORE_FILE);

export const shellHost: Host = {
  async stat(path) {
    const info = await fs.stat(path);
    return { size: info.size, mtimeMs: info.mtime, isDirectory: info.isDirectory };
  },
  readFile: fs.readFile,
  writeFile: fs.writeFile,
  remove: (path, options) => fs.remove(path, options),
  mkdir: (path, options) => fs.mkdir(path, options),
  readDir: fs.readDir,
  copyFile: fs.copyFile,
  tempDir: () => invoke<string>("plugin:path|resolve_directory", { directory: "Temp" }),
  openFilesDialog: (options) => dialog.open({ ...options, multiple: true, directory: false }),
  saveFileDialog: dialog.save,
  folderDialog: (options) => dialog.open({ ...options, multiple: false, directory: true }),
  documentDir: () => invoke<string>("plugin:path|resolve_directory", { directory: "Document" }),
  homeDir: () => invoke<string>("plugin:path|resolve_directory", { directory: "Home" }),
  revealItemInDir,
  setting: async (key) => unwrapStored(await settings.get(key)),
};

/**
 * Lets the user choose the export folder in the native folder dialog (the
 * main and settings windows). The native side records the answer where no
 * page can write and shows it in the preference default_export_location; a
 * folder put into that preference any other way is refused when saving.
 * Null when the user cancelled.
 */
export const chooseExportFolder = (options: { title?: string; defaultPath?: string } = {}): Promise<string | null> =>
  invoke<string | null>("choose_export_folder", options);

/** A preference, its default when unset, of another type or unreadable. */
export async function preference<K extends keyof Preferences>(key: K): Promise<Preferences[K]> {
  const fallback = DEFAULT_PREFERENCES[key];
  try {
    const value = await current.setting(key);
    return value !== undefined && typeof value === typeof fallback ? (value as Preferences[K]) : fallback;
  } catch {
    return fallback;
  }
}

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
