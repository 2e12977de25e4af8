// Putting converted files where the user wants them. Only a file the user
// picked in a save dialog may be replaced (and never a source of the
// conversion); everywhere else the native side places the output under the
// first free "name (n).ext", so an existing file is never touched. Every
// placement is the staged native commit: a failed write leaves the old file
// as it was.
import { invoke } from "../bridge";
import type { ConversionOutput } from "../drivers/ffmpeg";
import {
  isPandocBundleDownload,
  producesPandocBundle,
  savePandocBundle,
  type BundleDestination,
  type PandocBundleDownload,
  type SavedPandocBundle,
} from "../drivers/pandocBundle";
import { type InputFile, extensionOf, readBytes, stemOf } from "./files";
import { takeHeldBytes } from "./heldBytes";
import { baseName, dirName, host, joinPath, preference, splitExtension } from "./host";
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

/** Where one conversion's outputs go. */
export type SaveTarget =
  /** A folder from a folder dialog, under free names. */
  | { kind: "folder"; folder: string }
  /** The file picked in a save dialog; `replaceable` is false when it is one of the sources. */
  | { kind: "file"; path: string; replaceable: boolean };

/** Where one output went. */
export type CommitPlace = { replace: string } | { besideSource: string; fileName: string } | { folder: string; fileName: string };

/** The place of one output of `count` for the target; `name` is the output's own file name. */
export function commitPlace(target: SaveTarget, name: string, count: number): CommitPlace {
  switch (target.kind) {
    case "folder":
      return { folder: target.folder, fileName: name };
    case "file":
      if (count === 1 && target.replaceable) return { replace: target.path };
      return { besideSource: target.path, fileName: count === 1 ? baseName(target.path) : name };
  }
}

/**
 * Stages a page result in an owned temporary file when needed and commits the
 * output to its place under the active conversion. Answers the final path.
 */
async function commitOutput(output: ConversionOutput, place: CommitPlace, log: Log): Promise<string> {
  let staged = output.tempFilePath ?? null;
  let madeHere = false;
  if (!staged && output.blob) {
    const extension = extensionOf("replace" in place ? place.replace : place.fileName) || null;
    staged = await conversionInvoke<string>("write_temp_file", { fileBytes: [], extension });
    madeHere = true;
  }
  if (!staged) throw new Error("No valid source found for saving");
  try {
    if (madeHere) await writeBlobInChunks(host(), staged, output.blob!);
    if ("replace" in place) {
      const notice = await conversionInvoke<string | null>("commit_conversion_output", { source: staged, destination: place.replace });
      if (notice) log(notice);
      return place.replace;
    }
    const placed = await conversionInvoke<{ path: string }>("commit_conversion_output_to_free_name", { source: staged, ...place });
    return placed.path;
  } finally {
    if (madeHere) await invoke("remove_owned_temp_file", { filePath: staged }).catch((e) => console.error(e));
  }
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
  // Bytes still in hand are written as they are, the same chunks without reading the blob.
  const held = takeHeldBytes(blob);
  for (let offset = 0; offset < blob.size; offset += chunkSize) {
    const bytes = held ? held.subarray(offset, offset + chunkSize) : await readBytes(blob.slice(offset, offset + chunkSize));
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
 * Commits one output or a list to the target. Answers the saved outputs with
 * their final paths and names (a list for a list).
 */
export async function saveConversionOutputs(
  outputs: ConversionOutput | ConversionOutput[],
  target: SaveTarget,
  log: Log,
): Promise<ConversionOutput | ConversionOutput[]> {
  const list = Array.isArray(outputs) ? outputs : [outputs];
  const saved: ConversionOutput[] = [];
  for (const output of list) {
    throwIfCancelled();
    if (!output.tempFilePath && !output.url && !output.blob) throw new Error("Conversion did not return a file to save");
    const name = baseName(output.filename || (target.kind === "file" ? target.path : ""));
    const path = await commitOutput(output, commitPlace(target, name, list.length), log);
    saved.push({ ...output, tempFilePath: path, filename: baseName(path) });
  }
  return Array.isArray(outputs) ? saved : saved[0]!;
}

/** Where a bundle of the target goes: the folder, or the folder of the source or picked file. */
export function bundleDestination(target: SaveTarget): BundleDestination {
  switch (target.kind) {
    case "folder":
      return { folder: target.folder };
    case "file":
      return { besideSource: target.path };
  }
}

const outputFilesLine = (saved: SavedPandocBundle) =>
  `Saved ${saved.savedPaths.length} output file${saved.savedPaths.length === 1 ? "" : "s"} to: ${saved.destinationDirectory}`;

/** Saves a bundle into the conversion's destination (after a cancellation check) and logs where it went. */
export async function saveBundleToTarget(download: PandocBundleDownload, target: SaveTarget, log: Log): Promise<SavedPandocBundle> {
  throwIfCancelled();
  const saved = await savePandocBundle(download, bundleDestination(target));
  log(outputFilesLine(saved));
  return saved;
}

// ---- dialogs and the default folder ----

/** The answers the default folder is made of; each is a round trip to the native side. */
export interface SaveFolderReads {
  documents: string;
  home: string;
  useLast: boolean;
  exportLocation: string;
}

/** Asks for everything `defaultSaveFolder` reads, all at once. */
export async function readSaveFolder(): Promise<SaveFolderReads> {
  const [documents, home, useLast, exportLocation] = await Promise.all([
    host().documentDir().catch(() => ""),
    host().homeDir().catch(() => ""),
    preference("use_last_opened_location"),
    preference("default_export_location"),
  ]);
  return { documents, home, useLast, exportLocation };
}

/** The default folder from its answers and what the window knows now. */
export function pickSaveFolder({ documents, home, useLast, exportLocation }: SaveFolderReads, state: SaveState): string {
  const folder = documents || home || "";
  if (useLast && state.inputPaths.length > 0) return dirName(state.inputPaths[0]!);
  if (useLast && state.lastSaveFolder) return state.lastSaveFolder;
  return exportLocation || folder;
}

export async function defaultSaveFolder(state: SaveState): Promise<string> {
  return pickSaveFolder(await readSaveFolder(), state);
}

/** What `chooseSaveLocationFirst` reads before it may ask: started early, it costs no wait of its own. */
export interface SaveChoiceReads {
  autoSave: Promise<boolean>;
  folder: Promise<SaveFolderReads>;
}

/** Starts the reads of `chooseSaveLocationFirst`; nothing is asked or shown. */
export function readSaveChoice(): SaveChoiceReads {
  const reads = { autoSave: preference("auto_save_on_convert"), folder: readSaveFolder() };
  // Heard by the caller, or not at all when the start stops before it.
  reads.autoSave.catch(() => {});
  reads.folder.catch(() => {});
  return reads;
}

export const saveExtension = (format: string): string => (format.toLowerCase().startsWith("epub") ? "epub" : format.toLowerCase());

/** Where the outputs go (null: keep the results temporary), or a cancelled dialog. */
export type SaveLocation = { target: SaveTarget | null } | "cancelled";

/**
 * Decides where the outputs go before converting. With automatic saving on,
 * or with an input too large to hold in memory, the user is asked first: one
 * file with a save-file dialog, several (or a document with its pictures)
 * with a folder dialog. A failure to ask converts without a destination.
 */
export async function chooseSaveLocationFirst(
  files: readonly InputFile[],
  format: string,
  state: SaveState,
  memoryLimitBytes: number,
  log: Log,
  reads: SaveChoiceReads | null = null,
): Promise<SaveLocation> {
  try {
    // The proposal is read along with the flag, in the same round trip: a
    // conversion that asks first then waits for one answer, not two.
    const { autoSave: autoSaveRead, folder: proposal } = reads ?? readSaveChoice();
    const autoSave = await autoSaveRead;
    const large = files.some((f) => f.size > memoryLimitBytes || f.pathBacked);
    if (!autoSave && !large) return { target: null };
    if (!autoSave) log("Large file detected - choosing save location before conversion to avoid creating large temporary files");
    const folder = pickSaveFolder(await proposal, state);
    const target = format.toLowerCase();
    const bundles = files.some((f) => producesPandocBundle(f, target));
    if (files.length === 1 && !["md", "mmd", "markdown"].includes(target) && !bundles) {
      const extension = saveExtension(target);
      const path = await host().saveFileDialog({
        title: "Choose where to save converted file",
        defaultPath: joinPath(folder, `${stemOf(files[0]!.name)}.${extension}`),
        filters: [{ name: extension.toUpperCase(), extensions: [extension] }],
      });
      if (!path) return "cancelled";
      state.lastSaveFolder = dirName(path);
      state.lastSavedFile = path;
      return { target: { kind: "file", path, replaceable: !state.inputPaths.includes(path) } };
    }
    const chosen = await host().folderDialog({
      title: bundles ? "Choose where to save the converted file and its resources" : "Choose where to save converted files",
      defaultPath: folder,
    });
    if (!chosen) return "cancelled";
    state.lastSaveFolder = chosen;
    state.lastSavedFile = null;
    return { target: { kind: "folder", folder: chosen } };
  } catch (error) {
    console.error(error);
    return { target: null };
  }
}

export interface SaveOutcome {
  saved: boolean;
  /** A sentence for the user, or null. */
  message: string | null;
}

/** One result of the main window: a converted file, or a document with its pictures. */
export type ConversionResultItem = ConversionOutput | PandocBundleDownload;

/** The name a result shows: a bundle's is its document's. */
export const resultName = (result: ConversionResultItem): string => result.filename;

/**
 * One result of several into the folder under a free name. A native file the
 * commit could not place is copied under the first name not taken yet.
 */
async function saveIntoFolder(result: ConversionOutput, folder: string, log: Log): Promise<string> {
  const fileName = baseName(result.filename);
  try {
    return await commitOutput(result, { folder, fileName }, log);
  } catch (error) {
    if (!result.tempFilePath) throw error;
    log(`Trying direct copy for ${fileName}...`);
    const { stem, extension } = splitExtension(fileName);
    for (let n = 0; ; n++) {
      const path = joinPath(folder, n === 0 ? fileName : `${stem} (${n})${extension ? `.${extension}` : ""}`);
      const taken = await host().stat(path).then(() => true, () => false);
      if (taken) continue;
      await host().copyFile(result.tempFilePath, path);
      return path;
    }
  }
}

/** The Save button: a file dialog for one result, a folder dialog for several or for documents with pictures. */
export async function saveResults(results: readonly ConversionResultItem[], state: SaveState, log: Log): Promise<SaveOutcome> {
  if (results.length === 0) return { saved: false, message: null };
  try {
    if (results.every(isPandocBundleDownload)) {
      const one = results.length === 1;
      const folder = await host().folderDialog({
        title: one ? "Select folder to save the converted file and its resources" : "Select folder to save converted files and their resources",
        defaultPath: await defaultSaveFolder(state),
      });
      if (!folder) return { saved: false, message: null };
      state.lastSaveFolder = folder;
      for (const bundle of results) {
        const saved = await savePandocBundle(bundle, folder);
        log(outputFilesLine(saved));
        if (one) state.lastSaveFolder = saved.destinationDirectory;
      }
      state.lastSavedFile = null;
      state.saved = true;
      return { saved: true, message: null };
    }
    if (results.length === 1) {
      const result = results[0]! as ConversionOutput;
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
        const target: SaveTarget = { kind: "file", path, replaceable: !state.inputPaths.includes(path) };
        const place = commitPlace(target, result.filename, 1);
        let saved: string;
        try {
          saved = await commitOutput(result, place, log);
          log(`File saved successfully to: ${saved}`);
        } catch (error) {
          // Only a native file over the picked path can be copied another way.
          if (!result.tempFilePath || !("replace" in place)) throw error;
          log(`Error with file operation: ${describeError(error)}`);
          log("Trying direct copy method...");
          await host().copyFile(result.tempFilePath, place.replace);
          saved = place.replace;
          log("File saved successfully using direct copy");
        }
        state.lastSavedFile = saved;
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
    let count = 0;
    let failures = 0;
    for (const result of results) {
      try {
        if (isPandocBundleDownload(result)) {
          const saved = await savePandocBundle(result, folder);
          log(`Saved ${saved.savedPaths.length} output files to: ${saved.destinationDirectory}`);
        } else log(`Saved: ${await saveIntoFolder(result, folder, log)}`);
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
