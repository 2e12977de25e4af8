// What a PDF preview stage converts: a draft picture of the first page, and a
// one- to three-page sample of the document. Samples of page files are kept
// in a small cache, so moving a slider does not cut the PDF again.
import { PDFDocument } from "pdf-lib";
import { invoke } from "../bridge";
import { assertFileWithinMemoryLimit, memoryLimit } from "../converter/dispatcher";
import { type ConversionInput, type InputFile, nativePathOf, readBytes } from "../converter/files";
import { host } from "../converter/host";
import { pathToFile } from "../converter/intake";

export const PAGE_COUNT_SENTENCE = "A document preview must contain between one and three pages.";
export const NO_PAGES_SENTENCE = "This PDF has no pages to preview.";
const NOT_ON_PLATFORM = "not available on this platform";

const CACHE_FILES = 4;
const CACHE_BYTES = 16 * 1024 * 1024;

export interface PreparedPdfSource {
  file: ConversionInput;
  path: string | null;
  dispose: () => Promise<void>;
  // Of a page sample, when known: the pages it holds and the pages of the whole document.
  samplePages?: number;
  documentPages?: number;
}

export interface DraftOutput {
  filename: "draft.png";
  displayFormat: "png";
  draft: true;
  tempFilePath?: string;
  url?: string;
}

interface CachedSample {
  pages: number;
  file: InputFile;
  documentPages?: number;
}

/** Sampled PDFs of page files, least recently stored first. */
export class PdfSampleCache {
  private entries = new Map<object, CachedSample[]>();
  constructor(private readonly limitBytes: () => number) {}

  get(source: object, pages: number): InputFile | null {
    return this.entry(source, pages)?.file ?? null;
  }

  /** The whole document's page count stored with the sample, when it was given. */
  documentPages(source: object, pages: number): number | undefined {
    return this.entry(source, pages)?.documentPages;
  }

  private entry(source: object, pages: number): CachedSample | undefined {
    return this.entries.get(source)?.find((entry) => entry.pages === pages);
  }

  store(source: object, pages: number, file: InputFile, documentPages?: number): void {
    const limit = this.limitBytes();
    if (file.size > limit) return;
    const list = (this.entries.get(source) ?? []).filter((entry) => entry.pages !== pages);
    list.push({ pages, file, documentPages });
    this.entries.delete(source);
    this.entries.set(source, list);
    while (this.entries.size > CACHE_FILES || this.totalBytes() > limit) {
      const oldest = this.entries.keys().next().value as object;
      this.entries.delete(oldest);
    }
  }

  private totalBytes(): number {
    let total = 0;
    for (const list of this.entries.values()) for (const entry of list) total += entry.file.size;
    return total;
  }
}

export const pdfSampleCache = new PdfSampleCache(() => Math.min(CACHE_BYTES, memoryLimit() / 4));

/** True when the source's size is unknown or above the in-memory limit. */
export async function previewIsLarge(file: ConversionInput, path?: string | null): Promise<boolean> {
  let size: number;
  if (path) {
    try {
      size = (await host().stat(path)).size;
    } catch {
      return true;
    }
  } else {
    size = (file as InputFile).size;
  }
  return typeof size !== "number" || !Number.isFinite(size) || size < 0 || size > memoryLimit();
}

export interface DraftDeps {
  /** Renders a PDF's first page to PNG bytes with the page's own engine. */
  poster: (file: ConversionInput) => Promise<Blob>;
}

/** A picture of the first page: the native sampler's file for path-backed sources, else the engine's PNG. */
export async function pdfDraftPreview(file: ConversionInput, path: string | null, native: boolean, deps: DraftDeps): Promise<DraftOutput> {
  const draft = { filename: "draft.png", displayFormat: "png", draft: true } as const;
  if (native && path) {
    const tempFilePath = await invoke<string>("sample_pdf_preview", { filePath: path, pages: 1, poster: true });
    return { ...draft, tempFilePath };
  }
  const png = await deps.poster(file);
  return { ...draft, url: URL.createObjectURL(png) };
}

const keep = async () => {};

/** The source a page stage converts: the document itself, or its first `pages` pages. */
export async function preparePdfPreviewSource(
  file: ConversionInput,
  path: string | null,
  native: boolean,
  pages?: number | null,
  cache: PdfSampleCache = pdfSampleCache,
): Promise<PreparedPdfSource> {
  if (pages === undefined || pages === null) return { file, path, dispose: keep };
  if (!Number.isInteger(pages) || pages < 1 || pages > 3) throw new Error(PAGE_COUNT_SENTENCE);
  const nativePath = nativePathOf(file, path);
  if (native && nativePath && (await previewIsLarge(file, nativePath))) {
    try {
      const sample = await invoke<string>("sample_pdf_preview", { filePath: nativePath, pages, poster: false });
      const sampled = await pathToFile(sample, 0, { readWithinLimit: (p) => host().readFile(p) });
      return {
        file: sampled,
        path: sample,
        dispose: async () => {
          await invoke("remove_owned_temp_file", { filePath: sample }).catch((error) => console.error(error));
        },
      };
    } catch (error) {
      if (!String((error as Error)?.message ?? error).includes(NOT_ON_PLATFORM)) throw error;
    }
  }
  await assertFileWithinMemoryLimit(file, path);
  if (!nativePath) {
    const cached = cache.get(file, pages);
    const documentPages = cache.documentPages(file, pages);
    if (cached) return { file: cached, path: null, dispose: keep, ...(documentPages ? { documentPages, samplePages: Math.min(pages, documentPages) } : {}) };
  }
  const bytes = nativePath ? await host().readFile(nativePath) : await readBytes(file as InputFile);
  const source = await PDFDocument.load(bytes, { ignoreEncryption: false });
  const count = source.getPageCount();
  if (count === 0) throw new Error(NO_PAGES_SENTENCE);
  const sample = await PDFDocument.create();
  const copied = await sample.copyPages(source, Array.from({ length: Math.min(pages, count) }, (_, i) => i));
  for (const page of copied) sample.addPage(page);
  const out = await sample.save();
  const result = new File([out as Uint8Array<ArrayBuffer>], file.name, { type: "application/pdf" });
  if (!nativePath) cache.store(file, pages, result, count);
  return { file: result, path: null, dispose: keep, samplePages: copied.length, documentPages: count };
}
