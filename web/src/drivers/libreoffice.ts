// The LibreOffice driver: one document step as one headless soffice run with
// a profile of its own and an output folder of its own, both made for the
// run and removed after it, so a LibreOffice the user has open (or another
// step) never shares a lock, a first-start dialog or a result folder with it.
import { type ConversionInput, extensionOf, stemOf } from "../converter/files";
import { baseName, host, joinPath } from "../converter/host";
import { conversionInvoke } from "../converter/session";
import { listenToolLines, newLogId } from "../log/toolLines";
import { filterArgsForTool } from "./argumentWhitelists";
import type { ConversionOutput } from "./ffmpeg";
import { cleanupLocalTemporaryPaths } from "./localCleanup";
import { stepInput, stepOutput } from "./stepFiles";

type Log = (line: string) => void;

export const LIBREOFFICE_MISSING = "LibreOffice is required for this conversion, please install it in the settings of the app.";

// The native side lets a tool write only into the program's own temporary
// entries ("vessa-temp-*"), so the work folders carry that prefix too.
export const LIBREOFFICE_FOLDER_PREFIX = "vessa-temp-morvane-libreoffice-profile-";

/** The import filter a PDF input needs for each target; other targets take none. */
export const PDF_IMPORT_FILTERS: Readonly<Record<string, string>> = {
  doc: "writer_pdf_import",
  docx: "writer_pdf_import",
  html: "writer_pdf_import",
  odt: "writer_pdf_import",
  rtf: "writer_pdf_import",
  txt: "writer_pdf_import",
  ppt: "impress_pdf_import",
  pptx: "impress_pdf_import",
};

const CONVERSION_TARGETS: Readonly<Record<string, string>> = {
  txt: "txt:Text (encoded):UTF8",
  csv: "csv:Text - txt - csv (StarCalc):44,34,76,1,",
};

/** What "--convert-to" receives: UTF-8 text and comma-separated CSV, any other format as it is. */
export const libreOfficeConversionTarget = (format: string): string => CONVERSION_TARGETS[format] ?? format;

/** A random folder suffix; the time and random base-36 digits where randomUUID is missing. */
export function randomFolderSuffix(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const digits = [...crypto.getRandomValues(new Uint8Array(12))].map((b) => (b % 36).toString(36)).join("");
  return `${Date.now().toString(36)}-${digits}`;
}

/** "-env:UserInstallation=file://…" with each path segment URI-encoded; the path must be absolute. */
export function libreOfficeProfileArgument(path: string): string {
  if (!path) throw new Error("LibreOffice profile path is required");
  if (!path.startsWith("/")) throw new Error(`LibreOffice profile path must be absolute: ${path}`);
  return `-env:UserInstallation=file://${path.split("/").map(encodeURIComponent).join("/")}`;
}

const isFlag = (arg: string | undefined) => arg !== undefined && arg.startsWith("-");

/**
 * The step's settings for LibreOffice: the user's input filter taken out, the
 * rest through the LibreOffice whitelist, and the filter a PDF input needs
 * (or else the user's own) put in front.
 */
export function libreOfficeFilterArgs(args: readonly string[], inputExtension: string, format: string, log: Log): string[] {
  let remembered: string | null = null;
  const rest: string[] = [];
  for (let i = 0; i < args.length; i++) {
    const arg = args[i]!;
    const match = /^--?infilter(?:=(.*))?$/s.exec(arg);
    if (!match) {
      rest.push(arg);
      continue;
    }
    if (match[1] !== undefined) remembered = match[1] || null;
    else if (i + 1 < args.length && !isFlag(args[i + 1])) remembered = args[++i]!;
  }
  const settings = filterArgsForTool(rest, "libreoffice", log);
  const pdfFilter = inputExtension === "pdf" ? PDF_IMPORT_FILTERS[format] : undefined;
  if (pdfFilter) {
    if (remembered && remembered !== pdfFilter) log(`Replacing incompatible LibreOffice input filter ${remembered} with ${pdfFilter}`);
    return [`--infilter=${pdfFilter}`, ...settings];
  }
  return remembered ? [`--infilter=${remembered}`, ...settings] : settings;
}

/** Where LibreOffice writes its result: the input's last segment, its final extension replaced by the format. */
export function expectedLibreOfficeOutput(folder: string, inputPath: string, format: string): string {
  return joinPath(folder, `${baseName(inputPath).replace(/\.[A-Za-z0-9_]+$/, "")}.${format}`);
}

const messageOf = (error: unknown): string => {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  const message = (error as { message?: unknown } | null | undefined)?.message;
  return typeof message === "string" ? message : error === null || error === undefined ? "" : String(error);
};

/**
 * Only the runner's own start failure ("Error calling libreoffice: Could not
 * start …", any case) or a failure without any text means LibreOffice is not
 * there; a LibreOffice that started and failed reports its own reason.
 */
export function isLibreOfficeMissingError(error: unknown): boolean {
  const message = messageOf(error).trim();
  if (!message || message === "undefined") return true;
  const lower = message.toLowerCase();
  const prefix = "error calling libreoffice:";
  return lower.startsWith(prefix) && lower.slice(prefix.length).trimStart().startsWith("could not start ");
}

async function savedLibreOfficeLocation(): Promise<string> {
  try {
    const value = await host().setting("libreoffice_install_location");
    return typeof value === "string" ? value : "";
  } catch {
    return "";
  }
}

async function isWrittenFile(path: string): Promise<boolean> {
  try {
    return !(await host().stat(path)).isDirectory;
  } catch {
    return false;
  }
}

/** LibreOffice ran, but the step cannot go on; the reason is already the whole sentence's tail. */
class ConversionFailure extends Error {}

/**
 * Converts one step with LibreOffice. Answers {tempFilePath, filename}; fails
 * with the missing-LibreOffice sentence, or "LibreOffice conversion failed: "
 * and the reason. Whatever happens, the run's profile and output folders and
 * its input copy are gone when it returns.
 */
export async function libreoffice_local(
  file: ConversionInput,
  outputFormat: string,
  _engineOptions: unknown,
  log: Log,
  args: readonly string[],
  originalPath: string | null = null,
  outputPath: string | null = null,
): Promise<ConversionOutput> {
  const format = outputFormat.toLowerCase();
  const filename = `${stemOf(file.name)}.${format}`;
  if (originalPath) log(`Original file path: ${originalPath}`);
  log(`Local LibreOffice: converting ${file.name} -> ${filename}`);

  let inputCopy: string | null = null;
  let createdOutput: string | null = null;
  let profile: string | null = null;
  let outputFolder: string | null = null;
  let output: string | null = null;
  let succeeded = false;
  let unlisten: (() => void) | null = null;
  try {
    const manualToolPath = await savedLibreOfficeLocation();
    const source = await stepInput(file, originalPath, extensionOf(file.name), log);
    const input = source.path;
    inputCopy = source.copy;
    // A given output is the file itself here, never a folder.
    const target = await stepOutput(outputPath, filename, format, log, { intoFolder: false });
    output = target.path;
    createdOutput = target.created;

    const temp = await host().tempDir();
    profile = joinPath(temp, LIBREOFFICE_FOLDER_PREFIX + randomFolderSuffix());
    const profileArgument = libreOfficeProfileArgument(profile);
    await host().mkdir(profile, { recursive: true, mode: 0o700 });
    log(`Created isolated LibreOffice profile: ${profile}`);

    const settings = libreOfficeFilterArgs(args, extensionOf(input), format, log);
    outputFolder = joinPath(temp, LIBREOFFICE_FOLDER_PREFIX + randomFolderSuffix());
    await host().mkdir(outputFolder, { recursive: true, mode: 0o700 });
    const command = [
      profileArgument,
      "--headless",
      "--norestore",
      "--nolockcheck",
      ...settings,
      "--convert-to",
      libreOfficeConversionTarget(format),
      input,
      "--outdir",
      outputFolder,
    ];
    // LibreOffice names its result after the "--convert-to" extension, so
    // both use the one lower-case spelling.
    const expected = expectedLibreOfficeOutput(outputFolder, input, format);
    log(`Expected output file will be at: ${expected}`);
    log(`Local LibreOffice command: soffice ${command.join(" ")}`);

    // This run's own lines: the last one is LibreOffice's reason when it
    // exits 0 without writing anything (a document it could not load).
    const logId = newLogId();
    let lastLine = "";
    unlisten = await listenToolLines(logId, (line) => {
      log(line);
      if (line.trim()) lastLine = line.trim();
    });
    const answer = await conversionInvoke<string>("call_local_tool", {
      tool: "libreoffice",
      args: command,
      manualToolPath,
      workingDir: null,
      logId,
    });
    log(answer ? answer : "Local LibreOffice finished successfully");
    unlisten();
    unlisten = null;

    if (!(await isWrittenFile(expected))) throw new ConversionFailure(lastLine || `LibreOffice wrote no file at ${expected}`);
    await conversionInvoke("commit_conversion_output", { source: expected, destination: output });
    succeeded = true;
    return { tempFilePath: output, filename };
  } catch (error) {
    if (!(error instanceof ConversionFailure) && isLibreOfficeMissingError(error)) {
      log(messageOf(error) || "Unknown error");
      throw new Error(LIBREOFFICE_MISSING);
    }
    throw new Error(`LibreOffice conversion failed: ${messageOf(error) || "Unknown error"}`);
  } finally {
    unlisten?.();
    await cleanupLocalTemporaryPaths(
      {
        always: [profile && { path: profile, recursive: true }, inputCopy, outputFolder && { path: outputFolder, recursive: true }],
        outputs: [createdOutput],
        succeeded,
        preserve: [originalPath, outputPath, succeeded ? output : null],
      },
      log,
    );
  }
}
