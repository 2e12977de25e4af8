// Archives our own readers do not take (CBR, compressed CBT), read by the
// libarchive worker: a fresh worker per attempt, every step raced against a
// timer, sizes checked from the listing before anything is extracted.
import * as Comlink from "comlink";
import { checkpoint, isCancellation, registerStopper, throwIfCancelled } from "../converter/session";
import { type ComicPage, isPagePath, type Log } from "./readers";

export const LIBARCHIVE_WORKER_URL = "/libarchive-worker-bundle.js";
const MIB = 1024 * 1024;

export interface LibarchiveOptions {
  phaseMs?: number;
  extractionMs?: number;
  overallMs?: number;
  attempts?: number;
  maxEntries?: number;
  maxBytes?: number;
  createWorker?: () => Worker;
  now?: () => number;
}

export class LibarchiveWorkerError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "LibarchiveWorkerError";
  }
}
export class LibarchiveArchiveLimitError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "LibarchiveArchiveLimitError";
  }
}

const positive = (v: number | undefined, fallback: number) => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : fallback);

/** The time limits for a file: 2 s per started MiB over 120 s, at most 150 s. */
export function libarchiveBudget(fileBytes: number, options: LibarchiveOptions = {}) {
  const grown = Math.min(150_000, 120_000 + 2_000 * Math.max(1, Math.ceil(fileBytes / MIB)));
  return {
    phaseMs: positive(options.phaseMs, 20_000),
    extractionMs: positive(options.extractionMs, grown),
    overallMs: positive(options.overallMs, grown),
    attempts: Math.max(1, Math.floor(positive(options.attempts, 2))), // a fraction still runs once
    maxEntries: positive(options.maxEntries, 100_000),
    maxBytes: positive(options.maxBytes, 512 * MIB),
  };
}

interface Entry {
  type?: unknown;
  size?: unknown;
  path?: unknown;
  fileName?: unknown;
  fileData?: unknown;
}
interface Client {
  open(file: File, done: () => void): Promise<void>;
  listFiles(): Promise<unknown>;
  extractFiles(): Promise<unknown>;
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));
const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

export async function extractLibarchive(file: File, log: Log, options: LibarchiveOptions = {}): Promise<ComicPage[]> {
  const budget = libarchiveBudget(file.size, options);
  const now = options.now ?? (() => Date.now());
  const createWorker = options.createWorker ?? (() => new Worker(LIBARCHIVE_WORKER_URL, { type: "module" }));
  const deadline = now() + budget.overallMs;
  let last: unknown = null;
  let tried = 0;
  for (let p = 1; p <= budget.attempts; p++) {
    throwIfCancelled();
    if (now() >= deadline) break;
    const left = budget.attempts - p + 1;
    const attemptDeadline = Math.min(deadline, now() + Math.max(1, Math.floor((deadline - now()) / left)));
    tried = p;
    try {
      return await attempt(file, budget, attemptDeadline, createWorker, now);
    } catch (error) {
      if (isCancellation(error)) throw error;
      if (error instanceof LibarchiveArchiveLimitError) throw error;
      last = error;
      if (p < budget.attempts && now() < deadline) log(`Archive worker attempt ${p}/${budget.attempts} failed; retrying with a fresh worker...`);
    }
  }
  throw new LibarchiveWorkerError(`Could not extract the archive after ${tried} worker attempt${tried === 1 ? "" : "s"}: ${messageOf(last ?? new Error("The archive worker exhausted its attempt time budget"))}`);
}

async function attempt(
  file: File,
  budget: ReturnType<typeof libarchiveBudget>,
  attemptDeadline: number,
  createWorker: () => Worker,
  now: () => number,
): Promise<ComicPage[]> {
  let worker: Worker;
  try {
    worker = createWorker();
  } catch {
    throw new Error("Could not create the archive worker");
  }
  let failWorker: (error: Error) => void = () => {};
  const broken = new Promise<never>((_, reject) => (failWorker = reject));
  broken.catch(() => {});
  worker.addEventListener("error", (event) => {
    const message = (event as ErrorEvent).message;
    failWorker(new Error(message ? `The archive worker failed: ${message}` : "The archive worker failed"));
  });
  worker.addEventListener("messageerror", () => failWorker(new Error("The archive worker returned an unreadable message")));
  const unregister = registerStopper(() => worker.terminate());
  const timers = new Set<ReturnType<typeof setTimeout>>();
  const step = <T>(name: string, limit: number, work: () => Promise<T>): Promise<T> => {
    const left = attemptDeadline - now();
    if (left <= 0) return Promise.reject(new Error("The archive worker exhausted its attempt time budget"));
    const ms = Math.min(limit, left);
    return new Promise<T>((resolve, reject) => {
      const timer = setTimeout(() => {
        reject(
          new Error(ms < limit ? `The archive worker exhausted its attempt time budget during ${name}` : `The archive worker did not finish ${name} within ${ms}ms`),
        );
      }, ms);
      timers.add(timer);
      Promise.race([work(), broken]).then(resolve, reject).finally(() => {
        clearTimeout(timer);
        timers.delete(timer);
      });
    });
  };
  try {
    const Reader = Comlink.wrap<new (ready: () => void) => Client>(worker);
    const client = await step("initialization", budget.phaseMs, async () => {
      let ready: () => void = () => {};
      const isReady = new Promise<void>((r) => (ready = r));
      const made = await new Reader(Comlink.proxy(() => ready()));
      await isReady;
      return made;
    });
    await step("archive opening", budget.phaseMs, async () => {
      let opened: () => void = () => {};
      const done = new Promise<void>((r) => (opened = r));
      await client.open(file, Comlink.proxy(() => opened()));
      await done;
    });
    const listed = await step("archive inspection", budget.extractionMs, () => client.listFiles());
    checkListing(listed, budget);
    const extracted = await step("archive extraction", budget.extractionMs, () => client.extractFiles());
    if (!Array.isArray(extracted)) throw new Error("The archive worker returned an invalid entry list");
    return pagesOf(extracted as Entry[]);
  } finally {
    for (const t of timers) clearTimeout(t);
    worker.terminate();
    unregister();
  }
}

export function checkListing(listed: unknown, budget: { maxEntries: number; maxBytes: number }): void {
  if (!Array.isArray(listed)) throw new Error("The archive worker returned an invalid metadata list");
  if (listed.length > budget.maxEntries) {
    throw new LibarchiveArchiveLimitError(`The archive contains too many entries (${listed.length} > ${budget.maxEntries})`);
  }
  // Every member counts, whatever its kind: the worker's extraction copies
  // out the size it reports for directories, links and entries of no known
  // kind (hard links) as well, and keeps every member's name in memory, which
  // a compressed archive can repeat far beyond its own size.
  let total = 0;
  for (const entry of listed as Entry[]) {
    const size = entry?.size;
    if (typeof size !== "number" || !Number.isSafeInteger(size) || size < 0) throw new LibarchiveArchiveLimitError("The archive contains an invalid expanded file size");
    total += size + (typeof entry.path === "string" ? entry.path.length : 0);
    if (total > budget.maxBytes) throw new LibarchiveArchiveLimitError(`The archive exceeds the expanded size limit (${budget.maxBytes} bytes)`);
  }
}

async function pagesOf(entries: Entry[]): Promise<ComicPage[]> {
  const ext = (name: string) => (name.includes(".") ? name.slice(name.lastIndexOf(".") + 1).toLowerCase() : "");
  const key = (e: Entry) => (typeof e.path === "string" && e.path ? `${e.path}${e.fileName}` : String(e.fileName));
  const pages = entries.filter((e) => e?.type === "FILE" && typeof e.fileName === "string" && isPagePath(key(e)));
  pages.sort((a, b) => collator.compare(key(a), key(b)));
  const out: ComicPage[] = [];
  for (const entry of pages) {
    await checkpoint();
    const data = entry.fileData;
    const bytes =
      data instanceof Uint8Array ? data : data instanceof ArrayBuffer ? new Uint8Array(data) : data instanceof Blob ? new Uint8Array(await data.arrayBuffer()) : new Uint8Array();
    out.push({ name: String(entry.fileName), data: bytes, ext: ext(String(entry.fileName)) });
  }
  return out;
}
