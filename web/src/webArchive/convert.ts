// The dispatcher's "webArchive" step: a saved page (.mht, .mhtml) to one HTML file.
import { hasNativeChannel } from "../bridge";
import { memoryLimit, readFileWithinMemoryLimit, type StepDriver } from "../converter/dispatcher";
import { type ConversionInput, type InputFile, isFileReference, nativePathOf, readBytes, stemOf } from "../converter/files";
import { checkpoint } from "../converter/session";
import { webArchiveToHtml } from "./inline";

type Log = (line: string) => void;

export interface WebArchiveOutput {
  blob: Blob;
  url: string;
  filename: string;
}

export async function convertWebArchive(
  file: ConversionInput,
  target: string,
  log: Log,
  originalPath: string | null,
): Promise<WebArchiveOutput> {
  if (target.toLowerCase() !== "html") throw new Error(`A web archive converts to ${target.toUpperCase()} by way of HTML`);
  const path = originalPath ?? nativePathOf(file);
  const bytes =
    hasNativeChannel() && path?.startsWith("/")
      ? await readFileWithinMemoryLimit(path)
      : isFileReference(file)
        ? await readFileWithinMemoryLimit(file.path)
        : await readBytes(file as InputFile);
  await checkpoint();
  // One text into the Blob: WebKit keeps a Blob of many pieces far larger.
  const html = webArchiveToHtml(bytes, log, { limitBytes: memoryLimit() });
  await checkpoint();
  const blob = new Blob([html], { type: "text/html;charset=utf-8" });
  return { blob, url: URL.createObjectURL(blob), filename: `${stemOf(file.name)}.html` };
}

export const webArchive_local: StepDriver = (file, format, _engine, log, _args, originalPath) =>
  convertWebArchive(file, format, log, originalPath);
