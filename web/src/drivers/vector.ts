// The vector driver: SVG and SVGZ rendered or rewritten, raster images traced
// into SVG, all by the native converter under the conversion's id, so a
// cancel stops it with the helper it runs in.
import { invoke } from "../bridge";
import { type ConversionInput, extensionOf, stemOf } from "../converter/files";
import { conversionInvoke } from "../converter/session";
import type { ConversionOutput } from "./ffmpeg";
import { cleanupLocalTemporaryPaths } from "./localCleanup";
import { stepInput, writeOwnedTemp } from "./stepFiles";

type Log = (line: string) => void;

const messageOf = (error: unknown): string =>
  error instanceof Error ? error.message : typeof error === "string" ? error : String(error);

/**
 * Converts one step natively. The output is always a new owned temporary
 * file (the native side writes nowhere else); the input copy of a page file
 * is removed afterwards, the output when the step failed.
 */
export async function vector_local(
  file: ConversionInput,
  outputFormat: string,
  engineOptions: unknown,
  log: Log,
  args: readonly string[],
  originalPath: string | null = null,
  _outputPath: string | null = null,
): Promise<ConversionOutput> {
  // The live preview traces under a conversion id of its own, beside the window's session.
  const ownId = (engineOptions as { conversionId?: unknown } | null)?.conversionId;
  const conversionId = typeof ownId === "string" ? ownId : null;
  const format = outputFormat.toLowerCase();
  const filename = `${stemOf(file.name)}.${format}`;
  let inputCopy: string | null = null;
  let output: string | null = null;
  let succeeded = false;
  try {
    const source = await stepInput(file, originalPath, extensionOf(file.name), log);
    inputCopy = source.copy;
    output = await writeOwnedTemp([], format);
    log(`Native vector conversion: ${file.name} -> ${filename}`);
    await conversionInvoke<null>("convert_vector_graphic", {
      inputPath: source.path,
      outputPath: output,
      outputFormat: format,
      extraArgs: [...args],
    }, conversionId);
    log("Native vector conversion finished");
    succeeded = true;
    return { tempFilePath: output, filename };
  } catch (error) {
    const message = messageOf(error);
    log(`Vector conversion failed: ${message}`);
    throw error instanceof Error ? error : new Error(message);
  } finally {
    // Plain invoke: the clean-up must also run after a cancel.
    await cleanupLocalTemporaryPaths(
      { always: [inputCopy], outputs: [output], succeeded, preserve: [originalPath] },
      log,
      (path) => invoke("remove_owned_temp_file", { filePath: path }),
    );
  }
}
