// A document converted with its pictures as separate files: the records that
// carry it from the Pandoc step to the next step or to the user's folder.
import { config } from "../catalogue/formats";
import { findConversionPath, MAX_ROUTE_STEPS } from "../catalogue/routes";
import { extensionOf, readBytes, stemOf } from "../converter/files";
import { host, type Host } from "../converter/host";
import { conversionInvoke } from "../converter/session";
import type { ConversionOutput } from "./ffmpeg";

export const PANDOC_BUNDLE_KIND = "pandoc-resource-bundle";
export const PANDOC_BUNDLE_DOWNLOAD_KIND = "pandoc-resource-bundle-download";

/** One file of a bundle: the document ("primary") or one of its media files ("auxiliary"). */
export interface PandocBundleEntry extends ConversionOutput {
  bundleKind: typeof PANDOC_BUNDLE_KIND;
  artifactRole: "primary" | "auxiliary";
  auxiliary: boolean;
  role: "primary" | "resource";
  /** Auxiliaries: the primary's filename. */
  referencedBy?: string;
  /** Auxiliaries: the media type by extension. */
  mediaType?: string;
  /** Auxiliaries: the path inside Pandoc's media folder. */
  sourceRelativePath?: string;
}

export interface PandocBundleDownload {
  downloadKind: typeof PANDOC_BUNDLE_DOWNLOAD_KIND;
  filename: string;
  artifacts: PandocBundleEntry[];
}

/** The file extension of an output format: "epub" for any epub variant. */
export const outputExtension = (format: string): string => {
  const lower = format.toLowerCase();
  return lower.startsWith("epub") ? "epub" : lower;
};

/** The name up to its last "." with the format's extension. */
export function outputFileName(name: string, format: string): string {
  const at = name.lastIndexOf(".");
  return `${at >= 0 ? name.slice(0, at) : ""}.${outputExtension(format)}`;
}

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null;

/** At least two entries of the bundle kind: exactly one primary, every other an auxiliary of it. */
export function isPandocResourceBundle(outputs: unknown): outputs is PandocBundleEntry[] {
  if (!Array.isArray(outputs) || outputs.length < 2) return false;
  if (!outputs.every((o) => isObject(o) && o.bundleKind === PANDOC_BUNDLE_KIND)) return false;
  const isPrimary = (o: Record<string, unknown>) => o.artifactRole === "primary" && o.auxiliary === false && o.role === "primary";
  const primaries = (outputs as Record<string, unknown>[]).filter(isPrimary);
  if (primaries.length !== 1) return false;
  const primary = primaries[0]!;
  return (outputs as Record<string, unknown>[]).every(
    (o) =>
      o === primary ||
      (o.artifactRole === "auxiliary" && o.auxiliary === true && o.role === "resource" && o.referencedBy === primary.filename),
  );
}

// ---- how Pandoc outputs keep their pictures ----

export type PandocMediaStrategy = "embed" | "sidecar" | "native";

const EMBED_FORMATS = new Set(["html", "slidy", "slideous", "dzslides", "revealjs", "s5"]);
const SIDECAR_FORMATS = new Set([
  "asciidoc", "asciidoctor", "commonmark", "commonmark_x", "docbook4", "docbook", "docbook5", "dokuwiki", "gfm", "haddock",
  "icml", "jats", "jats_archiving", "jats_articleauthoring", "jats_publishing", "jira", "markdown", "md", "phpextra", "mmd",
  "markua", "mediawiki", "native", "ms", "muse", "opendocument", "opml", "org", "txt", "rst", "textile", "texinfo", "tei",
  "zimwiki", "xwiki",
]);

/** Embedded in the document, written beside it as separate files, or left to the output format. */
export function pandocMediaStrategy(format: string): PandocMediaStrategy {
  const lower = format.toLowerCase();
  if (EMBED_FORMATS.has(lower)) return "embed";
  return SIDECAR_FORMATS.has(lower) ? "sidecar" : "native";
}

/**
 * Whether converting the file to the target gives a document with its
 * pictures as separate files: a sidecar target reached from a Word document,
 * directly or by a route whose last step starts from one.
 */
export function producesPandocBundle(file: { name: string }, target: string): boolean {
  const to = target.toLowerCase();
  if (pandocMediaStrategy(to) !== "sidecar") return false;
  const from = extensionOf(file.name);
  if ((config.formatMap as Record<string, string>)[from] === "docx") return true;
  const route = findConversionPath(from, to, config.fromToMappings, MAX_ROUTE_STEPS);
  const last = route?.[route.length - 1];
  return !!last && last.from === "docx" && last.to === to;
}

// ---- checks shared by every road a bundle takes ----

const flatten = (outputs: unknown): unknown[] => (Array.isArray(outputs) ? outputs.flat(Infinity as 1) : [outputs]);

/** A plain file name: not empty, not "." or "..", no "/", "\" or NUL. */
const isSafePlainName = (name: unknown): name is string =>
  typeof name === "string" && name !== "" && name !== "." && name !== ".." && !/[/\\\0]/.test(name);

function checkNames(entries: readonly ConversionOutput[]): void {
  const seen = new Set<string>();
  for (const entry of entries) {
    const name = entry.filename;
    if (!isSafePlainName(name)) throw new Error(`Unsafe Pandoc output filename: ${name || "(missing)"}`);
    const key = name.toLowerCase();
    if (seen.has(key)) throw new Error(`Duplicate Pandoc output filename: ${name}`);
    seen.add(key);
  }
}

/**
 * The download of a conversion's outputs: one document, or a bundle. A
 * single entry without a name takes `filename`. Refuses anything that is
 * not a well-formed bundle with safe, distinct names.
 */
export function pandocBundleDownload(outputs: unknown, filename: string): PandocBundleDownload {
  const list = flatten(outputs).filter((o) => o !== null && o !== undefined) as ConversionOutput[];
  if (list.length === 0) throw new Error("Pandoc resource output did not contain any files");
  let artifacts: PandocBundleEntry[];
  if (list.length === 1) {
    const only = list[0]!;
    artifacts = [{ ...only, filename: only.filename || filename } as PandocBundleEntry];
  } else {
    if (!isPandocResourceBundle(list)) {
      // Well formed but for whom the resources are: a resource of another document.
      const primary = list.find((o) => isObject(o) && o.artifactRole === "primary");
      const retargeted = list.map((o) => (o === primary || !isObject(o) ? o : { ...o, referencedBy: primary?.filename }));
      if (primary && isPandocResourceBundle(retargeted)) throw new Error("Pandoc output contains a resource for a different document");
      throw new Error("Invalid Pandoc output files");
    }
    artifacts = list as PandocBundleEntry[];
  }
  checkNames(artifacts);
  const primary = artifacts.find((a) => a.artifactRole === "primary") ?? artifacts[0]!;
  return { downloadKind: PANDOC_BUNDLE_DOWNLOAD_KIND, filename: primary.filename, artifacts };
}

export function isPandocBundleDownload(value: unknown): value is PandocBundleDownload {
  return isObject(value) && value.downloadKind === PANDOC_BUNDLE_DOWNLOAD_KIND && Array.isArray(value.artifacts) && value.artifacts.length > 0;
}

export function pandocBundleArtifacts(value: unknown): PandocBundleEntry[] {
  return isPandocBundleDownload(value) ? value.artifacts : [];
}

/** The part of names shared with the native side: NFKD, then runs of anything but [A-Za-z0-9._-] as "-". */
export function pandocSafeName(text: string, fallback: string): string {
  const safe = text
    .normalize("NFKD")
    .replace(/[^A-Za-z0-9._-]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, 100);
  return safe || fallback;
}

// ---- saving into the user's folder ----

/** Where a bundle goes: a folder, or the folder of a file the user handed over. */
export type BundleDestination = string | { folder: string } | { besideSource: string };

export interface SavedPandocBundle {
  destinationDirectory: string;
  savedPaths: string[];
  usedCollisionDirectory: boolean;
}

type Invoke = <T>(command: string, args: Record<string, unknown>) => Promise<T>;
const defaultInvoke: Invoke = (command, args) => conversionInvoke(command, args);

/**
 * Saves the document and its pictures together under their own names, as
 * new files: when any name is taken, all of them go into a new
 * "<document>-files" folder there instead. The native command does the
 * writing and checks names and places again; a page result without a
 * temporary file is first put into one (removed again afterwards).
 */
export async function savePandocBundle(
  download: unknown,
  folder: BundleDestination | null | undefined,
  { invoke = defaultInvoke }: { invoke?: Invoke } = {},
): Promise<SavedPandocBundle> {
  if (!isPandocBundleDownload(download)) throw new Error("Expected a Pandoc document and its resources");
  const place = typeof folder === "string" ? (folder ? { folder } : null) : folder ?? null;
  if (!place || !Object.values(place)[0]) throw new Error("A destination folder is required for the Pandoc output files");
  const artifacts = pandocBundleDownload(download.artifacts, download.filename).artifacts;
  const staged: string[] = [];
  try {
    const sources: string[] = [];
    for (const artifact of artifacts) {
      if (artifact.tempFilePath) {
        sources.push(artifact.tempFilePath);
        continue;
      }
      const bytes = await readEntry(artifact);
      const path = await invoke<string>("write_temp_file", { fileBytes: [], extension: extensionOf(artifact.filename) || null });
      staged.push(path);
      await host().writeFile(path, bytes);
      sources.push(path);
    }
    const primary = artifacts.find((a) => a.artifactRole === "primary") ?? artifacts[0]!;
    return await invoke<SavedPandocBundle>("commit_conversion_bundle", {
      sources,
      fileNames: artifacts.map((a) => a.filename),
      folderName: pandocSafeName(stemOf(primary.filename), "converted"),
      ...place,
    });
  } finally {
    for (const path of staged) await invoke("remove_owned_temp_file", { filePath: path }).catch((e) => console.error(e));
  }
}

/** The bytes of an entry: its temporary file, its blob or its URL. */
async function readEntry(entry: ConversionOutput): Promise<Uint8Array> {
  if (entry.tempFilePath) return host().readFile(entry.tempFilePath);
  if (entry.blob) return readBytes(entry.blob);
  if (entry.url) {
    const response = await fetch(entry.url);
    if (!response.ok) throw new Error(`Could not read Pandoc output URL (${response.status})`);
    return new Uint8Array(await response.arrayBuffer());
  }
  throw new Error(`Pandoc output file ${entry.filename || "(unnamed)"} has no readable content`);
}

// ---- a bundle as the input of a further step ----

export interface StagedPandocDocument {
  file: { name: string; path: string };
  originalFilePath: string;
  primary: PandocBundleEntry;
  auxiliaries: PandocBundleEntry[];
}

const lastSegment = (path: string) => path.split(/[/\\]/).pop() ?? path;
const withoutExtension = (name: string) => {
  const at = name.lastIndexOf(".");
  return at > 0 ? name.slice(0, at) : name;
};
const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/**
 * Runs `next` on the bundle's document rewritten to name its pictures by the
 * temporary files that hold them (all owned temporary files share one
 * folder, so plain names resolve). The rewritten copy is removed afterwards,
 * however `next` ends.
 */
export async function stagePandocBundle<T>(
  outputs: unknown,
  next: (staged: StagedPandocDocument) => Promise<T>,
  log: (line: string) => void,
  { fileSystem = host(), invoke = defaultInvoke }: { fileSystem?: Pick<Host, "readFile" | "writeFile">; invoke?: Invoke } = {},
): Promise<T> {
  if (!isPandocResourceBundle(outputs)) throw new Error("Invalid Pandoc output files");
  const primary = outputs.find((o) => o.artifactRole === "primary")!;
  const auxiliaries = outputs.filter((o) => o !== primary);
  const bytes = primary.tempFilePath ? await fileSystem.readFile(primary.tempFilePath) : await readEntry(primary);
  let text: string;
  try {
    text = new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    throw new Error("Pandoc sidecar output was not valid UTF-8 text");
  }
  const replacements = new Map<string, string>();
  for (const aux of auxiliaries) {
    if (!aux.filename || !aux.tempFilePath) throw new Error("A Pandoc resource is missing its filename or temporary path");
    const staged = lastSegment(aux.tempFilePath);
    replacements.set(aux.filename, staged);
    replacements.set(withoutExtension(aux.filename), withoutExtension(staged));
  }
  // One pass, longest first: a replacement is never rewritten again.
  const froms = [...replacements.keys()].filter(Boolean).sort((a, b) => b.length - a.length);
  if (froms.length) text = text.replace(new RegExp(froms.map(escapeRegExp).join("|"), "g"), (m) => replacements.get(m)!);
  const path = await invoke<string>("write_temp_file", { fileBytes: [], extension: extensionOf(primary.filename) || null });
  try {
    await fileSystem.writeFile(path, new TextEncoder().encode(text));
    log(`Staged Pandoc document: ${path}`);
    return await next({ file: { name: primary.filename, path }, originalFilePath: path, primary, auxiliaries });
  } finally {
    try {
      await invoke("remove_owned_temp_file", { filePath: path });
      log(`Cleaned up staged Pandoc document: ${path}`);
    } catch (error) {
      log(`Warning: Could not clean up staged Pandoc document ${path}: ${error instanceof Error ? error.message : String(error)}`);
    }
  }
}
