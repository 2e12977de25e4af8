// Putting converted files where the user wants them. Automatic saving and
// saving into a folder never replace an existing file or a source: they
// take the first free "name (n).ext". Only a file the user picked in a save
// dialog may be replaced.
import { invoke } from "../bridge";
import type { ConversionOutput } from "../drivers/ffmpeg";
import { type InputFile, extensionOf, readBytes, stemOf } from "./files";
import { baseName, dirName, host, joinPath, splitExtension } from "./host";
import { conversionInvoke, throwIfCancelled } from "./session";

type Log = (line: string) => void;

/** What the main window remembers about saving. */
export interface SaveState {
  inputPaths: string[];
  lastSaveFolder: string | null;
  lastSavedFile: string | null;
  saved: boolean;
}

export const newSaveState = (): SaveState => ({ inputPaths: [], lastSaveFolder: null, lastSavedFile: null, saved: false });

/**
 * One conversion's saving plan: the file the user picked in a dialog (the
 * only path that may be replaced), the sources (never replaced), and the
 * names taken so far, so outputs saved side by side in a batch group cannot
 * pick the same free name.
 */
export interface SavePlan {
  chosenFile: string | null;
  sources: Set<string>;
  reserved: Set<string>;
}

let plan: SavePlan = { chosenFile: null, sources: new Set(), reserved: new Set() };

export function beginSavePlan(chosenFile: string | null, sources: readonly string[]): SavePlan {
  plan = { chosenFile, sources: new Set(sources), reserved: new Set() };
  return plan;
}

/** The first of "name.ext", "name (1).ext", "name (2).ext", … in the folder that is free. */
export async function clashFreePath(
  folder: string,
  name: string,
  taken: (path: string) => boolean = () => false,
): Promise<string> {
  const { stem, extension } = splitExtension(name);
  const dot = extension ? `.${extension}` : "";
  for (let n = 0; ; n++) {
    const candidate = joinPath(folder, n === 0 ? name : `${stem} (${n})${dot}`);
    if (!taken(candidate) && !(await host().exists(candidate))) return candidate;
  }
}

// Reservations run one at a time: the existence checks are asynchronous, and
// two outputs of one batch group must never both see the same name as free.
let reserving: Promise<unknown> = Promise.resolve();

function reserveFree(folder: string, name: string, current: SavePlan): Promise<string> {
  const next = reserving.then(async () => {
    const path = await clashFreePath(folder, name, (p) => current.reserved.has(p) || current.sources.has(p));
    current.reserved.add(path);
    return path;
  });
  reserving = next.catch(() => {});
  return next;
}

export async function writeBlobInChunks(
  io: { writeFile: (path: string, bytes: Uint8Array, options?: { append?: boolean }) => Promise<void>; remove: (path: string) => Promise<void> },
  path: string,
  blob: Blob,
  chunkSize = 8 * 1024 * 1024,
): Promise<void> {
  if (blob.size === 0) {
    await io.writeFile(path, new Uint8Array());
    return;
  }
  for (let offset = 0; offset < blob.size; offset += chunkSize) {
    const bytes = await readBytes(blob.slice(offset, offset + chunkSize));
    try {
      await io.writeFile(path, bytes, { append: offset > 0 });
    } catch (error) {
      if (offset > 0) await io.remove(path).catch(() => {});
      throw error;
    }
  }
}

export function describeError(error: unknown): string {
  if (error && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
    const { name, message } = error as { name?: string; message: string };
    return `${name && name !== "Error" ? `${name}: ` : ""}${message || "no message"}`;
  }
  if (error && typeof error === "object") {
    try {
      const json = JSON.stringify(error);
      if (json !== undefined) return json;
    } catch {
      // fall through to the text form
    }
  }
  return String(error);
}

/**
 * Commits one output or a list to the destination (a folder or a file).
 * Answers the saved outputs with their final paths and names.
 */
export async function saveConversionOutputs(
  outputs: ConversionOutput | ConversionOutput[],
  destination: string,
  log: Log,
  current: SavePlan = plan,
): Promise<ConversionOutput | ConversionOutput[]> {
  let isFolder = false;
  try {
    isFolder = (await host().stat(destination)).isDirectory;
  } catch {
    isFolder = false;
  }
  const list = Array.isArray(outputs) ? outputs : [outputs];
  const saved: ConversionOutput[] = [];
  for (const output of list) {
    throwIfCancelled();
    if (!output.tempFilePath && !output.url) throw new Error("Conversion did not return a file to save");
    const name = baseName(output.filename || destination);
    let target: string;
    if (isFolder) target = await reserveFree(destination, name, current);
    else if (list.length > 1) target = await reserveFree(dirName(destination), name, current);
    else if (destination === current.chosenFile && !current.sources.has(destination) && !current.reserved.has(destination)) {
      target = destination;
      current.reserved.add(target);
    } else target = await reserveFree(dirName(destination), baseName(destination), current);

    let staged = output.tempFilePath ?? null;
    let madeHere = false;
    if (!staged && output.blob) {
      staged = await conversionInvoke<string>("write_temp_file", { fileBytes: [], extension: extensionOf(name) || null });
      madeHere = true;
      await writeBlobInChunks(host(), staged, output.blob);
    }
    if (!staged) throw new Error("Conversion did not return a file to save");
    try {
      const notice = await conversionInvoke<string | null>("commit_conversion_output", { source: staged, destination: target });
      if (notice) log(notice);
    } finally {
      if (madeHere) await invoke("remove_owned_temp_file", { filePath: staged }).catch((e) => console.error(e));
    }
    saved.push({ ...output, tempFilePath: target, filename: baseName(target) });
  }
  return Array.isArray(outputs) ? saved : saved[0]!;
}

// ---- dialogs and the default folder ----

export async function defaultSaveFolder(state: SaveState): Promise<string> {
  let folder = "";
  for (const dir of [() => host().documentDir(), () => host().homeDir()]) {
    try {
      folder = (await dir()) || "";
    } catch {
      folder = "";
    }
    if (folder) break;
  }
  try {
    const useLast = (await host().setting("use_last_opened_location")) ?? true;
    const exportLocation = (await host().setting("default_export_location")) ?? "";
    if (useLast !== false && state.inputPaths.length > 0) return dirName(state.inputPaths[0]!);
    if (useLast !== false && state.lastSaveFolder) return state.lastSaveFolder;
    if (typeof exportLocation === "string" && exportLocation) return exportLocation;
  } catch {
    // unreadable preferences leave the Documents folder
  }
  return folder;
}

export const saveExtension = (format: string): string => (format.toLowerCase().startsWith("epub") ? "epub" : format.toLowerCase());

export type SaveLocation = { destination: string | null; chosenFile: string | null } | "cancelled";

/**
 * Asks for the destination before converting when automatic saving is on or a
 * file is too large to keep in memory. One file: a file dialog; several: a folder.
 */
export async function chooseSaveLocationFirst(
  files: readonly InputFile[],
  format: string,
  state: SaveState,
  memoryLimitBytes: number,
  log: Log,
): Promise<SaveLocation> {
  try {
    const autoSave = (await host().setting("auto_save_on_convert")) ?? true;
    const large = files.some((f) => f.size > memoryLimitBytes || f.pathBacked);
    if (autoSave === false && !large) return { destination: null, chosenFile: null };
    if (autoSave === false) log("Large file detected - choosing save location before conversion to avoid creating large temporary files");
    const folder = await defaultSaveFolder(state);
    const target = format.toLowerCase();
    if (files.length === 1 && !["md", "mmd", "markdown"].includes(target)) {
      const extension = saveExtension(target);
      const path = await host().saveFileDialog({
        title: "Choose where to save converted file",
        defaultPath: joinPath(folder, `${stemOf(files[0]!.name)}.${extension}`),
        filters: [{ name: extension.toUpperCase(), extensions: [extension] }],
      });
      if (!path) return "cancelled";
      state.lastSaveFolder = dirName(path);
      state.lastSavedFile = path;
      return { destination: path, chosenFile: path };
    }
    const chosen = await host().folderDialog({ title: "Choose where to save converted files", defaultPath: folder });
    if (!chosen) return "cancelled";
    state.lastSaveFolder = chosen;
    state.lastSavedFile = null;
    return { destination: chosen, chosenFile: null };
  } catch (error) {
    console.error(error);
    return { destination: null, chosenFile: null };
  }
}

export interface SaveOutcome {
  saved: boolean;
  /** A sentence for the user, or null. */
  message: string | null;
}

async function writeOutput(output: ConversionOutput, target: string): Promise<void> {
  if (output.tempFilePath) {
    // The staged commit: the old file stays as it was if the write fails.
    await invoke("commit_conversion_output", { source: output.tempFilePath, destination: target, conversionId: null });
  } else if (output.blob) {
    await writeBlobInChunks(host(), target, output.blob);
  } else {
    throw new Error("No valid source found for saving");
  }
}

/** The Save button. */
export async function saveResults(results: readonly ConversionOutput[], state: SaveState, log: Log): Promise<SaveOutcome> {
  if (results.length === 0) return { saved: false, message: null };
  try {
    if (results.length === 1) {
      const result = results[0]!;
      const extension = extensionOf(result.filename);
      const path = await host().saveFileDialog({
        title: "Save converted file",
        defaultPath: joinPath(await defaultSaveFolder(state), result.filename),
        filters: extension ? [{ name: extension.toUpperCase(), extensions: [extension] }] : [],
      });
      if (!path) return { saved: false, message: null };
      state.lastSaveFolder = dirName(path);
      state.lastSavedFile = path;
      try {
        if (result.tempFilePath) log(`Copying from ${result.tempFilePath} to ${path}...`);
        await writeOutput(result, path);
        log(`File saved successfully to: ${path}`);
        state.saved = true;
        return { saved: true, message: null };
      } catch (error) {
        log(`Error saving ${result.filename}: ${describeError(error)}`);
        return { saved: false, message: "Error saving file. Please try again." };
      }
    }
    const folder = await host().folderDialog({ title: "Select folder to save converted files", defaultPath: await defaultSaveFolder(state) });
    if (!folder) return { saved: false, message: null };
    state.lastSaveFolder = folder;
    const taken = new Set<string>();
    let count = 0;
    let failures = 0;
    for (const result of results) {
      try {
        const target = await clashFreePath(folder, result.filename, (p) => taken.has(p));
        taken.add(target);
        await writeOutput(result, target);
        log(`Saved: ${target}`);
        count++;
      } catch (error) {
        log(`Error saving ${result.filename}: ${describeError(error)}`);
        failures++;
      }
    }
    if (count > 0) log(`${count} files saved successfully to: ${folder}`);
    if (failures > 0) return { saved: false, message: `${failures} files failed to save. Check the log for details.` };
    state.lastSavedFile = null;
    state.saved = true;
    return { saved: true, message: null };
  } catch (error) {
    log(`Error saving files: ${describeError(error)}`);
    return { saved: false, message: "Error saving files. Please try again." };
  }
}

/** Shows the last saved file (else the folder) in the file manager. */
export async function revealSaved(state: SaveState, log: Log): Promise<string | null> {
  const target = state.lastSavedFile ?? state.lastSaveFolder;
  if (!target) return null;
  try {
    await host().revealItemInDir(target);
    log(`Opened folder: ${state.lastSaveFolder ?? dirName(target)}`);
    return null;
  } catch (error) {
    log(`Error opening folder: ${describeError(error)}`);
    return "Error opening folder. Please navigate to it manually.";
  }
}
