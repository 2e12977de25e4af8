// Where a local tool step reads and writes: the same two rules for every
// driver, so each one's clean-up knows exactly what it made.
import { type ConversionInput, type InputFile, isFileReference, readBytes } from "../converter/files";
import { conversionInvoke } from "../converter/session";

type Log = (line: string) => void;

export const writeOwnedTemp = (bytes: number[], extension: string): Promise<string> =>
  conversionInvoke<string>("write_temp_file", { fileBytes: bytes, extension });

/**
 * The step's input: the original path as it is, else an owned copy of the
 * page file's bytes (raw: archives such as EPUB are no text). `copy` is that
 * copy's path, for the clean-up.
 */
export async function stepInput(
  file: ConversionInput,
  originalPath: string | null,
  extension: string,
  log: Log,
): Promise<{ path: string; copy: string | null }> {
  const native = originalPath ?? (isFileReference(file) ? file.path : null);
  if (native) {
    log(`Using original file path: ${native}`);
    return { path: native, copy: null };
  }
  const copy = await writeOwnedTemp(Array.from(await readBytes(file as InputFile)), extension);
  return { path: copy, copy };
}

/**
 * The step's output: the given path (with `intoFolder`, a path whose last
 * part has no "." is a folder and gets `filename` in it), else a new empty
 * owned file with the extension. `created` is that file's path, removed when
 * the step fails.
 */
export async function stepOutput(
  outputPath: string | null,
  filename: string,
  extension: string,
  log: Log,
  { intoFolder = true }: { intoFolder?: boolean } = {},
): Promise<{ path: string; created: string | null }> {
  if (outputPath) {
    const last = outputPath.split(/[/\\]/).pop() ?? "";
    const path = !intoFolder || last.includes(".") ? outputPath : `${outputPath.replace(/[/\\]$/, "")}/${filename}`;
    log(`Using pre-selected output path: ${path}`);
    return { path, created: null };
  }
  const created = await writeOwnedTemp([], extension);
  log(`Created temporary output file: ${created}`);
  return { path: created, created };
}
