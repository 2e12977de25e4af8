// The page's subtitle converter: one subtitle file into another subtitle
// format or into transcripts, entirely in the page.
import { hasNativeChannel } from "../bridge";
import { readFileWithinMemoryLimit, type ConversionOutput, type Log, type StepDriver } from "../converter/dispatcher";
import { extensionOf, isFileReference, readBytes, stemOf, type ConversionInput, type InputFile } from "../converter/files";
import { checkpoint } from "../converter/session";
import { isSubtitleFormatName, SUBTITLE_FORMATS } from "./model";
import { decodeSubtitleText, parseSubtitles } from "./parse";
import { subtitleDocuments, type DocumentOptions } from "./documents";
import { writeSubtitles } from "./write";

// Subtitle files and plain text never show times.
const NOT_DOCUMENT_TARGETS = new Set<string>([...SUBTITLE_FORMATS, "txt", "plain"]);

/** Whether the target shows times, so the main window offers "Include timestamps". */
export const isSubtitleDocumentTarget = (format: string): boolean => !!format && !NOT_DOCUMENT_TARGETS.has(format.toLowerCase());

const isAbsolute = (path: string) => path.startsWith("/") || path.startsWith("\\") || /^[A-Za-z]:/.test(path);

async function inputBytes(file: ConversionInput, originalPath: string | null): Promise<Uint8Array> {
  const path = originalPath ?? (isFileReference(file) ? file.path : (file as InputFile).originalPath ?? null);
  if (hasNativeChannel() && path && isAbsolute(path)) return readFileWithinMemoryLimit(path);
  if (isFileReference(file)) throw new Error("The subtitle file cannot be read");
  return readBytes(file);
}

/** Whether the arguments switch the times off ("-subtitle-timestamps" "false"). */
function timestampsWanted(args: readonly string[]): boolean {
  for (let i = 0; i < args.length - 1; i++) if (args[i] === "-subtitle-timestamps" && args[i + 1] === "false") return false;
  return true;
}

/** One subtitle file to the target: a blob output, or one per page for multi-page images. */
export async function convertSubtitles(
  file: ConversionInput,
  target: string,
  log: Log,
  originalPath: string | null,
  args: readonly string[],
  options: DocumentOptions = {},
): Promise<ConversionOutput | ConversionOutput[]> {
  const ext = extensionOf(file.name);
  const bytes = await inputBytes(file, originalPath);
  await checkpoint();
  const cues = parseSubtitles(decodeSubtitleText(bytes), ext, { preserveStyles: true });
  log(`Converting ${cues.length} subtitle cues from ${ext.toUpperCase()} to ${target.toUpperCase()}`);
  const title = stemOf(file.name);
  if (!isSubtitleFormatName(target)) {
    const documents = await subtitleDocuments(cues, target, title, timestampsWanted(args), options);
    await checkpoint();
    const outputs = documents.map(({ blob, filename }) => ({ blob, filename, url: URL.createObjectURL(blob) }));
    return outputs.length === 1 ? outputs[0]! : outputs;
  }
  const text = writeSubtitles(cues, target);
  await checkpoint();
  const blob = new Blob([text], { type: target === "vtt" ? "text/vtt;charset=utf-8" : "text/plain;charset=utf-8" });
  return { blob, url: URL.createObjectURL(blob), filename: `${title}.${target}` };
}

/** The dispatcher's step driver. */
export const subtitle_local: StepDriver = (file, format, _engine, log, args, originalPath) =>
  convertSubtitles(file, format, log, originalPath, args);
