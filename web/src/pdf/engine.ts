// The page's PDF engine (pdf.js): loading it, its one shared worker, and
// documents and pages that are always cleaned up, also on a cancel. The
// previews use the same worker through acquirePdfWorker.
import type * as PdfjsModule from "pdfjs-dist";
import type { DocumentInitParameters, PDFDocumentLoadingTask, PDFDocumentProxy, PDFPageProxy } from "pdfjs-dist/types/src/display/api";
import { cancelledError, checkpoint, registerStopper, throwIfCancelled } from "../converter/session";
import { PDF_CMAP_URL, PDF_STANDARD_FONT_URL, pdfWorkerUrl } from "./assets";

export { PDF_ASSET_BASE, pdfWorkerUrl } from "./assets";

export type PdfEngine = typeof PdfjsModule;
export type PdfDocument = PDFDocumentProxy;
export type PdfPage = PDFPageProxy;
type PdfWorker = InstanceType<PdfEngine["PDFWorker"]>;
export type PdfLoadOptions = Partial<DocumentInitParameters>;

export const PDF_WORKER_IDLE_MS = 30_000;

let engine: Promise<PdfEngine> | null = null;

/**
 * The engine, loaded once. Page tests run under Node, where only the legacy
 * build works; the window gets the modern build.
 */
export function loadPdfEngine(): Promise<PdfEngine> {
  engine ??= (
    import.meta.env.MODE === "test"
      ? (import("pdfjs-dist/legacy/build/pdf.mjs") as unknown as Promise<PdfEngine>)
      : import("pdfjs-dist")
  ).then(
    (pdfjs) => {
      // Where pdf.js starts a worker of its own (a document loaded without ours), it is the shipped one too.
      if (import.meta.env.MODE !== "test" && !pdfjs.GlobalWorkerOptions.workerSrc) pdfjs.GlobalWorkerOptions.workerSrc = pdfWorkerUrl(pdfjs.version);
      return pdfjs;
    },
    (error) => {
      engine = null;
      throw error;
    },
  );
  return engine;
}


/**
 * Options every load uses: no eval of font programs (the page's policy forbids
 * it and a hostile font must not reach a code generator), and the shipped
 * character maps and standard fonts where the page can fetch them.
 */
export function basePdfLoadOptions(): PdfLoadOptions {
  const inWindow = typeof window !== "undefined" && typeof location !== "undefined" && location.protocol !== "file:" && import.meta.env.MODE !== "test";
  return {
    isEvalSupported: false,
    // Errors only: pdf.js's warnings (substituted fonts and the like) reach no user.
    verbosity: 0,
    ...(inWindow
      ? { cMapUrl: PDF_CMAP_URL, cMapPacked: true, standardFontDataUrl: PDF_STANDARD_FONT_URL }
      : {}),
  };
}

// ---- the shared worker ----

interface SharedWorker {
  worker: Promise<PdfWorker>;
  users: number;
  timer: ReturnType<typeof setTimeout> | null;
}

const sharedWorkers = new WeakMap<PdfEngine, SharedWorker>();

export interface AcquiredPdfWorker {
  /** Absent outside a window or where the engine cannot run a worker: pdf.js then parses on its own. */
  worker?: PdfWorker;
  release(): void;
}

/** Starts the module worker and answers once it said it is ready; a script that fails to load rejects. */
function startWorker(pdfjs: PdfEngine): Promise<PdfWorker> {
  return new Promise<PdfWorker>((resolve, reject) => {
    const raw = new Worker(pdfWorkerUrl(pdfjs.version), { type: "module" });
    const done = () => {
      raw.removeEventListener("message", onMessage);
      raw.removeEventListener("error", onError);
    };
    const onMessage = (event: MessageEvent) => {
      const data = event.data as { action?: string } | null;
      if (data?.action !== "ready") return;
      done();
      try {
        const worker = new pdfjs.PDFWorker({ port: raw as unknown as null });
        // pdf.js does not end a worker it was handed; ours ends with it.
        const destroy = worker.destroy.bind(worker);
        worker.destroy = () => {
          destroy();
          raw.terminate();
        };
        resolve(worker);
      } catch (error) {
        raw.terminate();
        reject(error);
      }
    };
    const onError = (event: ErrorEvent) => {
      done();
      raw.terminate();
      reject(new Error(`The PDF engine's worker could not start${event.message ? `: ${event.message}` : ""}`));
    };
    raw.addEventListener("message", onMessage);
    raw.addEventListener("error", onError);
  });
}

/**
 * One worker per engine, shared by every document. Each acquisition counts a
 * user and cancels a pending shutdown; `release` counts once per acquisition;
 * 30 s after the last user left the worker is destroyed unless acquired again.
 * A worker that fails to start is forgotten and its failure passed on.
 */
export async function acquirePdfWorker(pdfjs: PdfEngine): Promise<AcquiredPdfWorker> {
  if (typeof window === "undefined" || typeof Worker === "undefined" || typeof pdfjs.PDFWorker !== "function") {
    return { release() {} };
  }
  let shared = sharedWorkers.get(pdfjs);
  if (!shared) {
    const created: SharedWorker = { worker: startWorker(pdfjs), users: 0, timer: null };
    created.worker.catch(() => {
      if (sharedWorkers.get(pdfjs) === created) sharedWorkers.delete(pdfjs);
    });
    sharedWorkers.set(pdfjs, created);
    shared = created;
  }
  const entry = shared;
  if (entry.timer) clearTimeout(entry.timer);
  entry.timer = null;
  entry.users++;
  let released = false;
  const release = () => {
    if (released) return;
    released = true;
    entry.users--;
    if (entry.users > 0) return;
    entry.timer = setTimeout(() => {
      entry.timer = null;
      if (entry.users > 0 || sharedWorkers.get(pdfjs) !== entry) return;
      sharedWorkers.delete(pdfjs);
      entry.worker.then((w) => w.destroy(), () => {});
    }, PDF_WORKER_IDLE_MS);
  };
  try {
    return { worker: await entry.worker, release };
  } catch (error) {
    release();
    throw error;
  }
}

// ---- documents and pages ----

const settleQuietly = async (work: () => unknown): Promise<unknown> => {
  try {
    await work();
    return null;
  } catch (error) {
    return error ?? new Error("PDF clean-up failed");
  }
};

/**
 * Loads a document from bytes on the shared worker, runs `use` on it, and
 * always destroys it. A cancel destroys the loading task at once. The
 * function's error goes before a clean-up error.
 */
export async function withPdfDocument<T>(
  bytes: Uint8Array,
  use: (document: PdfDocument) => Promise<T> | T,
  pdfjs?: PdfEngine,
  options: PdfLoadOptions = {},
): Promise<T> {
  await checkpoint();
  const lib = pdfjs ?? (await loadPdfEngine());
  const acquired = await acquirePdfWorker(lib);
  let task: PDFDocumentLoadingTask | null = null;
  let document: PdfDocument | null = null;
  let aborted = false;
  let unregister = () => {};
  let failure: unknown = null;
  let result: T | undefined;
  try {
    throwIfCancelled();
    // pdf.js takes ownership of the buffer it is given; the caller keeps its own.
    task = lib.getDocument({
      ...options,
      ...basePdfLoadOptions(),
      data: bytes.slice(),
      ...(acquired.worker ? { worker: acquired.worker } : {}),
    });
    const loading = task;
    let cancelRun: (error: unknown) => void = () => {};
    const cancelled = new Promise<never>((_, reject) => {
      cancelRun = reject;
    });
    cancelled.catch(() => {});
    unregister = registerStopper(() => {
      aborted = true;
      cancelRun(cancelledError());
      return loading.destroy();
    });
    document = await Promise.race([loading.promise, cancelled]);
    throwIfCancelled();
    result = await Promise.race([Promise.resolve().then(() => use(document!)), cancelled]);
  } catch (error) {
    failure = error;
  }
  unregister();
  let cleanup: unknown = null;
  if (aborted && task) {
    const loading = task;
    cleanup = await settleQuietly(() => loading.destroy());
  } else if (document) {
    const loaded = document;
    cleanup = await settleQuietly(async () => {
      await loaded.cleanup();
      await loaded.destroy();
    });
  } else if (task) {
    const loading = task;
    cleanup = await settleQuietly(() => loading.destroy());
  }
  acquired.release();
  if (failure) throw failure;
  if (cleanup) throw cleanup;
  return result as T;
}

/** Gets one page, runs `use` on it, and always cleans the page up; `use`'s error goes first. */
export async function withPdfPage<T>(document: PdfDocument, pageNumber: number, use: (page: PdfPage) => Promise<T> | T): Promise<T> {
  await checkpoint();
  const page = await document.getPage(pageNumber);
  let failure: unknown = null;
  let result: T | undefined;
  try {
    throwIfCancelled();
    result = await use(page);
  } catch (error) {
    failure = error;
  }
  let cleanup: unknown = null;
  try {
    page.cleanup();
  } catch (error) {
    cleanup = error;
  }
  if (failure) throw failure;
  if (cleanup) throw cleanup;
  return result as T;
}

export const MIN_DPI = 72;
export const MAX_DPI = 600;

export interface PdfRenderOptions {
  scale?: number;
  page?: number;
  transparent?: boolean;
  retainNativePaths?: boolean;
}

/**
 * Takes "-density N" and "-page N" out of a step's arguments: the render
 * scale (DPI / 72) and page, and the arguments ImageMagick gets for each page
 * (the density first, then everything else in order).
 */
export function pdfRenderOptions(
  args: readonly string[],
  defaultDpi = 300,
): { renderOptions: { scale: number; page?: number }; imageArgs: string[] } {
  let dpi = defaultDpi;
  let page: number | undefined;
  const rest: string[] = [];
  for (let i = 0; i < args.length; i++) {
    const arg = args[i]!;
    if (arg === "-density") {
      const value = Number(args[++i]);
      if (!Number.isFinite(value) || value < MIN_DPI || value > MAX_DPI) throw new Error("PDF resolution must be between 72 and 600 DPI");
      dpi = value;
    } else if (arg === "-page") {
      const text = args[++i] ?? "";
      const value = Number(text);
      if (!text.trim() || !Number.isSafeInteger(value) || value < 1) throw new Error("PDF page must be a positive whole number");
      page = value;
    } else {
      rest.push(arg);
    }
  }
  return {
    renderOptions: page === undefined ? { scale: dpi / 72 } : { scale: dpi / 72, page },
    imageArgs: ["-units", "PixelsPerInch", "-density", String(dpi), ...rest],
  };
}
