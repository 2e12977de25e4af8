// The Pandoc driver: one document step through the native tool runner, run in
// the input's folder so relative references resolve. A Word document turned
// into a text format keeps its pictures as separate files: Pandoc extracts
// them into an owned folder, the native side copies each one it references to
// an owned file with a stable name, the document is rewritten to those names,
// and the step answers a resource bundle. Media bytes never enter the page.
import { invoke, listen } from "../bridge";
import { config } from "../catalogue/formats";
import { isStandaloneByDefault } from "../conversion/applicability";
import { type ConversionInput, extensionOf } from "../converter/files";
import { host } from "../converter/host";
import { conversionInvoke } from "../converter/session";
import { listenToolLines, newLogId } from "../log/toolLines";
import { TOOL_EVENTS } from "../tools/records";
import { filterPandocArgs, hasPandocOption } from "./argumentWhitelists";
import type { ConversionOutput } from "./ffmpeg";
import { outputExtension, outputFileName, PANDOC_BUNDLE_KIND, type PandocBundleEntry } from "./pandocBundle";
import { stepInput, stepOutput } from "./stepFiles";

export const PANDOC_MISSING = "Pandoc is required for this conversion, please install it in the settings of the app.";
export const INVALID_MARKDOWN_SYNTAX = "Invalid Markdown syntax setting.";
export const RETAINED_MEDIA_FOLDER = "Pandoc output retained a reference to its temporary media directory";
export const MEDIA_ANCHOR_EXTENSION = "pandoc-media-anchor";
const MEDIA_COPIES_AT_ONCE = 16;

type Log = (line: string) => void;

const words = (text: string): ReadonlySet<string> => new Set(text.split(" "));

export type MediaStrategy = "embed" | "sidecar" | "native";

const EMBED_OUTPUTS = words("html slidy slideous dzslides revealjs s5");
const SIDECAR_OUTPUTS = words(
  "asciidoc asciidoctor commonmark commonmark_x docbook4 docbook docbook5 dokuwiki gfm haddock icml jats " +
    "jats_archiving jats_articleauthoring jats_publishing jira markdown md phpextra mmd markua mediawiki native ms " +
    "muse opendocument opml org txt rst textile texinfo tei zimwiki xwiki",
);

/** Where a Word document's pictures go for this output format. */
export function mediaStrategy(format: string): MediaStrategy {
  const lower = format.toLowerCase();
  return EMBED_OUTPUTS.has(lower) ? "embed" : SIDECAR_OUTPUTS.has(lower) ? "sidecar" : "native";
}

const MEDIA_TYPES: Readonly<Record<string, string>> = {
  avif: "image/avif",
  bmp: "image/bmp",
  emf: "image/emf",
  gif: "image/gif",
  jpeg: "image/jpeg",
  jpg: "image/jpeg",
  pdf: "application/pdf",
  png: "image/png",
  svg: "image/svg+xml",
  tif: "image/tiff",
  tiff: "image/tiff",
  webp: "image/webp",
  wmf: "image/wmf",
};

export const mediaTypeOf = (extension: string): string => MEDIA_TYPES[extension] ?? "application/octet-stream";

const lastSegment = (path: string): string => path.split(/[/\\]/).pop() ?? path;

/** The lower-case extension of a path's last segment when it is 1 to 12 letters or digits, else "bin". */
export function mediaExtension(path: string): string {
  const segment = lastSegment(path);
  const at = segment.lastIndexOf(".");
  const extension = at >= 0 ? segment.slice(at + 1) : "";
  return /^[A-Za-z0-9]{1,12}$/.test(extension) ? extension.toLowerCase() : "bin";
}

/** NFKD, runs outside [A-Za-z0-9._-] as "-", no "-" at the ends, at most 100 characters; the fallback when empty. */
export function safeName(text: string, fallback: string): string {
  const name = text
    .normalize("NFKD")
    .replace(/[^A-Za-z0-9._-]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, 100);
  return name || fallback;
}

const withoutExtension = (path: string): string => {
  const slash = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  const dot = path.lastIndexOf(".");
  return dot > slash ? path.slice(0, dot) : path;
};

export interface MediaFile {
  absolutePath: string; // as the walk joined it, "/" separators
  relativePath: string; // below the media folder, segments joined by "/"
}

export interface NamedMediaFile extends MediaFile {
  name: string; // the stable name the document will use
}

/**
 * Stable names for the extracted files, in the order of their relative
 * paths: "{document}-media-{resource}.{extension}", a later clash (ignoring
 * case) with "-2", "-3", … before the extension.
 */
export function nameMediaFiles(documentFileName: string, files: readonly MediaFile[]): NamedMediaFile[] {
  const documentPart = safeName(withoutExtension(documentFileName), "document");
  const taken = new Set<string>();
  return [...files]
    .sort((a, b) => (a.relativePath < b.relativePath ? -1 : a.relativePath > b.relativePath ? 1 : 0))
    .map((file) => {
      const extension = mediaExtension(file.relativePath);
      const resource = withoutExtension(file.relativePath).replace(/^media[/\\]/, "").replace(/[/\\]/g, "-");
      const stem = `${documentPart}-media-${safeName(resource, "resource")}`;
      let name = `${stem}.${extension}`;
      for (let n = 2; taken.has(name.toLowerCase()); n++) name = `${stem}-${n}.${extension}`;
      taken.add(name.toLowerCase());
      return { ...file, name };
    });
}

/** Every spelling under which the document may name the file, with and without its last extension. */
function referenceForms(file: MediaFile, mediaFolder: string): { full: string[]; bare: string[] } {
  const slash = (p: string) => p.replace(/\\/g, "/");
  const back = (p: string) => p.replace(/\//g, "\\");
  const absolute = file.absolutePath;
  const relative = file.relativePath;
  const absoluteSlash = slash(absolute);
  const full = [
    absolute,
    absoluteSlash,
    back(absolute),
    encodeURI(absoluteSlash),
    encodeURI(back(absolute)),
    `file://${absoluteSlash.startsWith("/") ? "" : "/"}${absoluteSlash}`,
    relative,
    slash(relative),
    back(relative),
    `./${slash(relative)}`,
    `${mediaFolder}/${relative}`,
  ];
  return { full, bare: full.map(withoutExtension) };
}

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

export interface RewriteResult {
  text: string;
  count: number; // replacements made
  referenced: NamedMediaFile[]; // files with at least one replacement, in naming order
}

/**
 * Points the document at the stable names: each file's spellings, longest
 * first in one pass (so a replaced name is never matched again, and
 * "media/rId2" never eats the start of "media/rId20.png"). Org links get
 * "./"; AsciiDoc's bare forms are also tried with "_" written "++_++". Fails
 * when the media folder is still named afterwards.
 */
export function rewriteMediaReferences(
  text: string,
  files: readonly NamedMediaFile[],
  mediaFolder: string,
  outputFormat: string,
): RewriteResult {
  const format = outputFormat.toLowerCase();
  const prefix = format === "org" ? "./" : "";
  const asciidoc = format === "asciidoc" || format === "asciidoctor";
  const replacements = new Map<string, { to: string; file: number }>();
  const add = (form: string, to: string, file: number) => {
    if (form && !replacements.has(form)) replacements.set(form, { to, file });
  };
  files.forEach((file, index) => {
    const { full, bare } = referenceForms(file, mediaFolder);
    const bareName = withoutExtension(file.name);
    full.forEach((form) => add(form, prefix + file.name, index));
    bare.forEach((form) => {
      add(form, prefix + bareName, index);
      if (asciidoc) add(form.replace(/_/g, "++_++"), prefix + bareName, index);
    });
  });
  const counts = new Array<number>(files.length).fill(0);
  let count = 0;
  let rewritten = text;
  if (replacements.size > 0) {
    const forms = [...replacements.keys()].sort((a, b) => b.length - a.length);
    const pattern = new RegExp(forms.map(escapeRegExp).join("|"), "g");
    rewritten = text.replace(pattern, (match) => {
      const hit = replacements.get(match)!;
      counts[hit.file]!++;
      count++;
      return hit.to;
    });
  }
  const folderSlash = mediaFolder.replace(/\\/g, "/");
  const folderLast = lastSegment(mediaFolder);
  const retained =
    [mediaFolder, folderSlash, encodeURI(mediaFolder), encodeURI(folderSlash)].some((form) => form && rewritten.includes(form)) ||
    (folderLast.includes(MEDIA_ANCHOR_EXTENSION) && rewritten.includes(folderLast));
  if (retained) throw new Error(RETAINED_MEDIA_FOLDER);
  return { text: rewritten, count, referenced: files.filter((_, i) => counts[i]! > 0) };
}

/** The tool's reason in a failure: the first line after the runner's non-zero exit text, else the whole message. */
export function pandocFailureDetail(message: string): string {
  const exit = /pandoc exited with code \d+: ([^\r\n]*)/.exec(message);
  return exit ? exit[1]! : message;
}

export const isPandocStartFailure = (message: string): boolean => message.trim().toLowerCase().startsWith("error calling pandoc:");

const ABSENT = /\benoent\b|not found|does not exist|no such file(?: or directory)?|os error 2/i;

const describe = (error: unknown): string =>
  error instanceof Error ? error.message : typeof error === "string" ? error : error ? String(error) : "Unknown error";

// ---- the installed Pandoc's version ----

export type PandocVersion = readonly number[];

/** The version in `pandoc --version`'s first line, or null when it names none. */
export function parsePandocVersion(text: string): PandocVersion | null {
  const match = /^\s*pandoc(?:\.exe)?\s+v?(\d+(?:\.\d+)*)/i.exec(text.split(/\r?\n/)[0] ?? "");
  return match ? match[1]!.split(".").map(Number) : null;
}

/** Whether `version` is at least `wanted`; an unknown version counts as new. */
export function atLeast(version: PandocVersion | null, wanted: PandocVersion): boolean {
  if (!version) return true;
  for (let i = 0; i < Math.max(version.length, wanted.length); i++) {
    const have = version[i] ?? 0;
    const want = wanted[i] ?? 0;
    if (have !== want) return have > want;
  }
  return true;
}

// One query per program: the saved location, or the one the runner finds.
const versions = new Map<boolean, Promise<PandocVersion | null>>();

// Another Pandoc found, saved or installed: its version is read afresh.
let watching = false;
function forgetOnToolChanges(): void {
  if (watching) return;
  watching = true;
  listen(TOOL_EVENTS.changed, () => versions.clear()).catch(() => {
    watching = false;
  });
}

function installedVersion(manualToolPath: string): Promise<PandocVersion | null> {
  forgetOnToolChanges();
  const key = manualToolPath !== "";
  let answer = versions.get(key);
  if (!answer) {
    answer = conversionInvoke<string>("call_local_tool", { tool: "pandoc", args: ["--version"], manualToolPath, workingDir: null }).then(
      (text) => parsePandocVersion(text ?? ""),
    );
    versions.set(key, answer);
    // A failed query is asked again next time (the tool may be installed meanwhile).
    answer.catch(() => versions.delete(key));
  }
  return answer;
}

/** Forgets the versions read so far (after the user saved another location, and in tests). */
export function forgetPandocVersions(): void {
  versions.clear();
  watching = false;
}

// ---- the command line ----

export interface PandocArgsRequest {
  inputExtension: string;
  inputFormat: string; // Pandoc's name
  target: string; // the catalogue's output format, lower case
  pandocOutput: string; // Pandoc's name after the Markdown syntax choice
  userArgs: readonly string[]; // filtered, "--markdown_syntax" taken out
  mediaFolder: string | null; // sidecar Word documents only
  version: PandocVersion | null;
  log: Log;
}

const optionName = (arg: string): string | null => {
  const match = /^--([^=]+)/.exec(arg);
  return match ? match[1]! : null;
};

/** Options this Pandoc lacks, written as its own equivalent: "--self-contained" below 2.19, "--epub-chapter-level" below 3.0. */
function forInstalledVersion(args: readonly string[], version: PandocVersion | null): string[] {
  const embed = atLeast(version, [2, 19]);
  const split = atLeast(version, [3, 0]);
  return args.map((arg) => {
    const name = optionName(arg);
    if (name === "embed-resources" && !embed) return arg.replace("--embed-resources", "--self-contained");
    if (name === "split-level" && !split) return arg.replace("--split-level", "--epub-chapter-level");
    return arg;
  });
}

/** The extra arguments, the user's, and Pandoc's output format for one step. */
export function planPandocArgs(request: PandocArgsRequest): { extra: string[]; user: string[]; pandocOutput: string } {
  const { inputFormat, target, version, log } = request;
  let user = [...request.userArgs];
  const extra: string[] = [];
  const has = (name: string) => hasPandocOption([...extra, ...user], name);
  let pandocOutput = request.pandocOutput;

  if (inputFormat === "docx") {
    const kept: string[] = [];
    let dropped = false;
    for (let i = 0; i < user.length; i++) {
      if (user[i] === "--extract-media") {
        dropped = true;
        i++;
      } else if (user[i]!.startsWith("--extract-media=")) dropped = true;
      else kept.push(user[i]!);
    }
    if (dropped) log("Using an isolated temporary directory instead of the requested Pandoc extract-media path");
    user = kept;
    const strategy = mediaStrategy(target);
    if (strategy === "sidecar" && request.mediaFolder) extra.push(`--extract-media=${request.mediaFolder}`);
    if (strategy === "embed") {
      if (!has("standalone")) extra.push("--standalone");
      if (!has("embed-resources") && !has("self-contained")) extra.push("--embed-resources");
      // Only the document's own pictures: nothing fetched, no other file read.
      if (!has("sandbox")) extra.push("--sandbox");
    }
    if (!has("wrap")) extra.push("--wrap=preserve");
  }
  if (isStandaloneByDefault(target) && !has("standalone")) extra.push("--standalone");
  if (request.inputExtension.startsWith("epub") && target === "pdf") {
    if (!has("pdf-engine")) extra.push("--pdf-engine=pdflatex");
    if (!has("split-level") && atLeast(version, [3, 0])) extra.push("--split-level=1");
    pandocOutput = "latex";
  }
  return { extra: forInstalledVersion(extra, version), user: forInstalledVersion(user, version), pandocOutput };
}

/** Takes "--markdown_syntax" and its value out of the filtered arguments. */
function takeMarkdownSyntax(args: readonly string[]): { args: string[]; syntax: string } {
  const rest: string[] = [];
  let syntax = "";
  for (let i = 0; i < args.length; i++) {
    const arg = args[i]!;
    if (arg === "--markdown_syntax") {
      const value = args[i + 1];
      if (value === undefined || value.startsWith("-")) throw new Error(INVALID_MARKDOWN_SYNTAX);
      syntax = value;
      i++;
    } else if (arg.startsWith("--markdown_syntax=")) {
      syntax = arg.slice("--markdown_syntax=".length);
    } else {
      rest.push(arg);
    }
  }
  return { args: rest, syntax };
}

async function savedPandocLocation(): Promise<string> {
  try {
    const value = await host().setting("pandoc_install_location");
    return typeof value === "string" ? value : "";
  } catch {
    return "";
  }
}

const writeTemp = (bytes: number[], extension: string): Promise<string> =>
  conversionInvoke<string>("write_temp_file", { fileBytes: bytes, extension });

/** The folder a path lies in; null when it has no separator or only a leading one. */
function workingFolder(path: string): string | null {
  const at = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return at > 0 ? path.slice(0, at) : null;
}

// ---- the sidecar media ----

/** Every file below the folder (a missing folder is empty); links are not followed. */
async function listMediaFiles(folder: string): Promise<MediaFile[]> {
  const found: MediaFile[] = [];
  const walk = async (dir: string, relative: string, top: boolean) => {
    let entries;
    try {
      entries = await host().readDir(dir);
    } catch (error) {
      if (top && ABSENT.test(describe(error))) return;
      throw error;
    }
    for (const entry of entries) {
      const path = `${dir}/${entry.name}`;
      const rel = relative ? `${relative}/${entry.name}` : entry.name;
      if (entry.isSymlink) continue;
      if (entry.isDirectory) await walk(path, rel, false);
      else if (entry.isFile) found.push({ absolutePath: path, relativePath: rel });
    }
  };
  await walk(folder, "", true);
  return found;
}

async function collectSidecarMedia(
  document: string,
  documentFileName: string,
  mediaFolder: string,
  outputFormat: string,
  log: Log,
): Promise<PandocBundleEntry[]> {
  const files = nameMediaFiles(documentFileName, await listMediaFiles(mediaFolder));
  if (files.length === 0) return [];
  let text: string;
  try {
    text = new TextDecoder("utf-8", { fatal: true }).decode(await host().readFile(document));
  } catch (error) {
    if (error instanceof TypeError) throw new Error("Pandoc sidecar output was not valid UTF-8 text");
    throw error;
  }
  const rewrite = rewriteMediaReferences(text, files, mediaFolder, outputFormat);
  const entries: PandocBundleEntry[] = [];
  try {
    // A few copies in flight at once: each is two round trips to the native side.
    const copyOne = async (file: NamedMediaFile, index: number) => {
      const extension = mediaExtension(file.relativePath);
      const copy = await writeTemp([], extension);
      entries[index] = {
        tempFilePath: copy,
        filename: file.name,
        bundleKind: PANDOC_BUNDLE_KIND,
        artifactRole: "auxiliary",
        auxiliary: true,
        role: "resource",
        referencedBy: documentFileName,
        mediaType: mediaTypeOf(extension),
        sourceRelativePath: file.relativePath,
      };
      await conversionInvoke("copy_file_preserving_resources", { source: file.absolutePath, destination: copy });
      log(`Created Pandoc media sidecar: ${file.name}`);
    };
    let next = 0;
    let failure: { error: unknown } | null = null;
    const lane = async () => {
      while (!failure && next < rewrite.referenced.length) {
        const index = next++;
        try {
          await copyOne(rewrite.referenced[index]!, index);
        } catch (error) {
          failure ??= { error };
        }
      }
    };
    await Promise.all(Array.from({ length: Math.min(MEDIA_COPIES_AT_ONCE, rewrite.referenced.length) }, lane));
    if (failure) throw (failure as { error: unknown }).error;
    if (rewrite.count > 0) {
      await host().writeFile(document, new TextEncoder().encode(rewrite.text));
      log(`Rewrote ${rewrite.count} Pandoc media reference(s) to stable relative filenames`);
    }
  } catch (error) {
    for (const entry of entries.filter(Boolean)) {
      try {
        await invoke("remove_owned_temp_file", { filePath: entry.tempFilePath });
        log(`Cleaned up incomplete Pandoc media output: ${entry.tempFilePath}`);
      } catch (cleanup) {
        log(`Warning: Could not clean up incomplete Pandoc media output ${entry.tempFilePath}: ${describe(cleanup)}`);
      }
    }
    throw error;
  }
  return entries;
}

// ---- clean-up ----

interface TemporaryPath {
  path: string;
  folder: boolean;
}

async function removeTemporary(paths: readonly TemporaryPath[], log: Log): Promise<void> {
  const seen = new Set<string>();
  for (const { path, folder } of paths) {
    if (!path || seen.has(path)) continue;
    seen.add(path);
    try {
      // Plain invoke: the clean-up must also run after a cancel.
      if (folder) await host().remove(path, { recursive: true });
      else if ((await invoke<boolean>("remove_owned_temp_file", { filePath: path })) === false) {
        log(`Pandoc temporary path was already absent: ${path}`);
        continue;
      }
      log(`Cleaned up Pandoc temporary ${folder ? "directory" : "file"}: ${path}`);
    } catch (error) {
      const reason = describe(error);
      if (ABSENT.test(reason)) log(`Pandoc temporary path was already absent: ${path}`);
      else log(`Warning: Could not clean up Pandoc temporary file ${path}: ${reason}`);
    }
  }
}

/**
 * Converts one document step with Pandoc. Answers the output record, or a
 * resource bundle (the document, then its media files) when a Word
 * document's pictures became separate files. Fails with the missing-Pandoc
 * sentence when the tool could not start, else "Pandoc conversion failed: "
 * and the tool's reason; the format and setting checks fail before any file
 * is made, with their own sentences.
 */
export async function pandoc_local(
  file: ConversionInput,
  outputFormat: string,
  _engineOptions: unknown,
  log: Log,
  args: readonly string[],
  originalPath: string | null = null,
  outputPath: string | null = null,
): Promise<ConversionOutput | PandocBundleEntry[]> {
  const target = outputFormat.toLowerCase();
  const inputExtension = extensionOf(file.name);
  const filename = outputFileName(file.name, target);
  const inputFormat = config.formatMap[inputExtension];
  if (!inputFormat) throw new Error(`Unsupported input extension: ${inputExtension}`);
  let pandocOutput = config.formatMap[target];
  if (!pandocOutput) throw new Error(`Unsupported output format: ${outputFormat}`);

  const markdown = takeMarkdownSyntax(filterPandocArgs([...args], log));
  if (target === "md" || target === "markdown") {
    if (!["", "standard", "html"].includes(markdown.syntax)) throw new Error(INVALID_MARKDOWN_SYNTAX);
    pandocOutput = markdown.syntax === "html" ? "markdown" : "gfm-raw_html";
  }
  log(`Local Pandoc: converting ${file.name} -> ${filename}`);
  log(`Using inputFormat=${JSON.stringify(inputFormat)} outputFormat=${JSON.stringify(pandocOutput)}`);

  const temporary: TemporaryPath[] = [];
  const onFailure: TemporaryPath[] = [];
  let succeeded = false;
  let unlisten: (() => void) | null = null;
  try {
    // Raw bytes for every format: EPUB and ODT are archives, not text.
    const source = await stepInput(file, originalPath, inputExtension, log);
    const input = source.path;
    if (source.copy) temporary.push({ path: source.copy, folder: false });
    const written = await stepOutput(outputPath, filename, outputExtension(target), log);
    const output = written.path;
    if (written.created) onFailure.push({ path: written.created, folder: false });

    let mediaFolder: string | null = null;
    if (inputFormat === "docx" && mediaStrategy(target) === "sidecar") {
      const anchor = await writeTemp([], MEDIA_ANCHOR_EXTENSION);
      mediaFolder = `${anchor}.d`;
      temporary.push({ path: mediaFolder, folder: true }, { path: anchor, folder: false });
    }

    const manualToolPath = await savedPandocLocation();
    const version = await installedVersion(manualToolPath);
    const plan = planPandocArgs({
      inputExtension,
      inputFormat,
      target,
      pandocOutput,
      userArgs: markdown.args,
      mediaFolder,
      version,
      log,
    });
    const command = [input, "-f", inputFormat, "-t", plan.pandocOutput, ...plan.extra, ...plan.user, "-o", output];
    const workingDir = workingFolder(input);
    log(`Local Pandoc arguments: ${command.join(" ")}`);
    log(`Working directory: ${workingDir ?? ""}`);

    // This run's lines only: other runs of the batch print at the same time.
    const logId = newLogId();
    unlisten = await listenToolLines(logId, log);
    const stdout = await conversionInvoke<string>("call_local_tool", {
      tool: "pandoc",
      args: command,
      manualToolPath,
      workingDir,
      logId,
    });
    log("Local Pandoc process returned successfully");

    let media: PandocBundleEntry[] = [];
    if (mediaFolder) {
      media = await collectSidecarMedia(output, filename, mediaFolder, target, log);
      onFailure.push(...media.map((m) => ({ path: m.tempFilePath!, folder: false })));
    }
    log(stdout ? stdout : "Local Pandoc finished successfully");
    succeeded = true;
    if (media.length === 0) return { tempFilePath: output, filename };
    const primary: PandocBundleEntry = {
      tempFilePath: output,
      filename,
      bundleKind: PANDOC_BUNDLE_KIND,
      artifactRole: "primary",
      auxiliary: false,
      role: "primary",
    };
    return [primary, ...media];
  } catch (error) {
    const message = describe(error);
    if (isPandocStartFailure(message)) {
      log(message);
      throw new Error(PANDOC_MISSING);
    }
    log(`Pandoc conversion failed: ${message}`);
    throw new Error(`Pandoc conversion failed: ${pandocFailureDetail(message)}`);
  } finally {
    unlisten?.();
    await removeTemporary(succeeded ? temporary : [...temporary, ...onFailure], log);
  }
}
