// The page's one active conversion. Everything a conversion does in the page
// checks this session, so a cancel takes effect at the next checkpoint, and
// every native call carries its id so the native side can kill its children.
import { invoke } from "../bridge";

export interface ConversionSession {
  readonly id: string;
  readonly native: boolean;
  cancelled: boolean;
  readonly stoppers: Set<() => unknown>;
  stopping: Promise<void> | null;
  readonly controller: AbortController;
  cancel(): Promise<void>;
  finish(): Promise<void>;
}

let active: ConversionSession | null = null;

export const CANCELLED_MESSAGE = "Conversion cancelled";

export function cancelledError(): Error {
  if (typeof DOMException === "function") return new DOMException(CANCELLED_MESSAGE, "AbortError");
  const error = new Error(CANCELLED_MESSAGE);
  error.name = "AbortError";
  return error;
}

export const isCancellation = (error: unknown): boolean =>
  !!error && typeof error === "object" && (error as { name?: unknown }).name === "AbortError";

export const activeSession = (): ConversionSession | null => active;

function newId(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  bytes[6] = (bytes[6]! & 0x0f) | 0x40;
  bytes[8] = (bytes[8]! & 0x3f) | 0x80;
  const hex = [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

function makeSession(native: boolean): ConversionSession {
  const session: ConversionSession = {
    id: newId(),
    native,
    cancelled: false,
    stoppers: new Set(),
    stopping: null,
    controller: new AbortController(),
    cancel() {
      if (session.stopping) return session.stopping;
      session.cancelled = true;
      session.controller.abort(cancelledError());
      // Each stopper in its own microtask: one that throws only fails its own part.
      const parts: Promise<unknown>[] = [...session.stoppers].map((stop) => Promise.resolve().then(() => stop()));
      if (native) parts.push(invoke("cancel_conversion", { conversionId: session.id }));
      session.stopping = Promise.allSettled(parts).then((settled) => {
        const failed = settled.find((s): s is PromiseRejectedResult => s.status === "rejected");
        if (failed) throw failed.reason;
      });
      // The rejection is reported to cancel()'s caller and again by finish().
      session.stopping.catch(() => {});
      return session.stopping;
    },
    async finish() {
      try {
        if (session.stopping) await session.stopping;
        if (native) await invoke("finish_conversion", { conversionId: session.id });
      } finally {
        if (active === session) active = null;
        session.stoppers.clear();
      }
    },
  };
  return session;
}

/** Opens the window's one conversion; with native, registers it with the native job registry. */
export async function beginConversionSession(native: boolean): Promise<ConversionSession> {
  if (active) throw new Error("A conversion is already running");
  const session = makeSession(native);
  active = session;
  if (native) {
    try {
      await invoke("begin_conversion", { conversionId: session.id });
    } catch (error) {
      if (active === session) active = null;
      throw error;
    }
  }
  return session;
}

export function throwIfCancelled(): void {
  if (active?.cancelled) throw cancelledError();
}

/** Yields one task turn so the page stays responsive, then checks for a cancel. */
export async function checkpoint(): Promise<void> {
  if (!active) return;
  await new Promise<void>((resolve) => {
    if (typeof MessageChannel === "function") {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        channel.port1.close();
        channel.port2.close();
        resolve();
      };
      channel.port2.postMessage(null);
    } else {
      setTimeout(resolve, 0);
    }
  });
  throwIfCancelled();
}

/** Registers a stop action for the active session; answers the function that removes it. */
export function registerStopper(stop: () => unknown): () => void {
  const session = active;
  if (!session) return () => {};
  throwIfCancelled();
  session.stoppers.add(stop);
  return () => session.stoppers.delete(stop);
}

/** The owned temporary files a command's answer names: removed again when the answer comes after a cancel. */
const OWNED_ANSWERS: Record<string, (answer: unknown) => unknown[]> = {
  write_temp_file: (answer) => [answer],
  prepare_animated_image: (answer) => [answer],
  convert_cbr_archive: (answer) => [(answer as { tempFilePath?: unknown } | null)?.tempFilePath],
  render_pdf_pages: (answer) => (Array.isArray(answer) ? answer.map((page) => (page as { tempFilePath?: unknown } | null)?.tempFilePath) : []),
};

async function removeOwned(command: string, answer: unknown): Promise<void> {
  const paths = (OWNED_ANSWERS[command]?.(answer) ?? []).filter((p): p is string => typeof p === "string" && p.length > 0);
  for (const filePath of paths) await invoke("remove_owned_temp_file", { filePath }).catch((error) => console.error(error));
}

/**
 * Calls a native command under the active conversion. An answer that arrives
 * after a cancel is dropped in favour of the cancellation error; a file it
 * made is removed first, as nobody will hold its path.
 */
export async function conversionInvoke<T = unknown>(
  command: string,
  args: Record<string, unknown> = {},
  conversionId: string | null = null,
): Promise<T> {
  if (conversionId !== null) return invoke<T>(command, { ...args, conversionId });
  const session = active;
  throwIfCancelled();
  const answer = await invoke<T>(command, session ? { ...args, conversionId: session.id } : args);
  if (session?.cancelled || active?.cancelled) {
    await removeOwned(command, answer);
    throw cancelledError();
  }
  return answer;
}

export const conversionSignal = (): AbortSignal | undefined => active?.controller.signal;

/** Waits ms, as a stopper: a cancel during the wait ends it with the cancellation error. */
export function cancellableDelay(ms: number): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    let unregister = () => {};
    const timer = setTimeout(() => {
      unregister();
      resolve();
    }, ms);
    try {
      unregister = registerStopper(() => {
        clearTimeout(timer);
        reject(cancelledError());
      });
    } catch (error) {
      clearTimeout(timer);
      reject(error);
    }
  });
}

export interface WorkerLike {
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
  postMessage(message: unknown): void;
  terminate(): void;
}

// The conversion worker's script belongs to the format converters, which
// install their factory here; until then a start fails as a loading failure.
let createWorker: () => WorkerLike = () => {
  throw new Error("The conversion worker is not available");
};
let workerInstalled = false;

/** Sets how the conversion worker is made. */
export function setConversionWorkerFactory(factory: () => WorkerLike): void {
  createWorker = factory;
  workerInstalled = true;
}

/** Whether a factory was set in this page. */
export const conversionWorkerInstalled = (): boolean => workerInstalled;

class WorkerFailure extends Error {
  code?: string;
}

function startWorkerOnce(operation: string, payload: unknown, log: (text: string) => void): Promise<unknown> {
  throwIfCancelled();
  return new Promise<unknown>((resolve, reject) => {
    let ready = false;
    let worker: WorkerLike | null = null;
    let unregister = () => {};
    const end = () => {
      unregister();
      worker?.terminate();
    };
    try {
      worker = createWorker();
    } catch (error) {
      const failure = new WorkerFailure(
        `Conversion worker failed (${operation}, initializing): ${error instanceof Error ? error.message : String(error)}`,
      );
      failure.code = "WORKER_INITIALIZATION_FAILED";
      log(failure.message);
      reject(failure);
      return;
    }
    const w = worker;
    unregister = registerStopper(() => {
      w.terminate();
      reject(cancelledError());
    });
    w.onmessage = (event) => {
      const data = (event.data ?? {}) as Record<string, unknown>;
      if (data.ready) {
        ready = true;
        w.postMessage({ operation, payload });
        return;
      }
      if (data.log !== undefined) {
        log(String(data.log));
        return;
      }
      end();
      if (typeof data.error === "string" && data.error) reject(new Error(data.error));
      else resolve(data.result);
    };
    w.onerror = (event) => {
      end();
      const details = [
        event.message,
        event.filename ? `${event.filename}:${event.lineno || 0}` : "",
        event.error instanceof Error ? event.error.stack ?? "" : "",
      ].filter(Boolean);
      const text =
        `Conversion worker failed (${operation}, ${ready ? "running" : "initializing"})` +
        (details.length ? `: ${details.join("; ")}` : "");
      log(text);
      const failure = new WorkerFailure(text);
      if (!ready) failure.code = "WORKER_INITIALIZATION_FAILED";
      reject(failure);
    };
  });
}

/** Runs one operation on a fresh conversion worker; a worker that fails to load is tried up to three times. */
export async function runConversionWorker(
  operation: string,
  payload: unknown,
  log: (text: string) => void = () => {},
): Promise<unknown> {
  for (let start = 1; ; start++) {
    try {
      return await startWorkerOnce(operation, payload, log);
    } catch (error) {
      throwIfCancelled();
      if (start === 3 || (error as WorkerFailure).code !== "WORKER_INITIALIZATION_FAILED") throw error;
      log(`Conversion worker could not start (${operation}); trying a fresh worker.`);
      await cancellableDelay(start === 1 ? 50 : 150);
    }
  }
}
