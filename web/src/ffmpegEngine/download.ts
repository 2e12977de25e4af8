// Fetching the engine's core files from the program's own origin. A cut
// transfer resumes where it stopped; only network failures are retried.

export const ENGINE_DOWNLOAD_FAILED =
  "Could not download the conversion engine. Check your internet connection and try again.";

const ATTEMPTS = 8;
const longestWait = 4000;
const firstWait = 500;

/** The wait before attempt n + 1: 0.5, 1, 2, then 4 s. */
export const retryDelay = (attempt: number): number => Math.min(longestWait, firstWait * 2 ** (attempt - 1));

class HttpFailure extends Error {}

const isAbort = (error: unknown, signal?: AbortSignal): boolean =>
  !!signal?.aborted || (!!error && typeof error === "object" && (error as { name?: unknown }).name === "AbortError");

function abortReason(signal: AbortSignal): unknown {
  if (signal.reason !== undefined) return signal.reason;
  const error = new Error("The download was aborted");
  error.name = "AbortError";
  return error;
}

function wait(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    if (signal?.aborted) {
      reject(abortReason(signal));
      return;
    }
    const onAbort = () => {
      clearTimeout(timer);
      reject(abortReason(signal!));
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener("abort", onAbort);
      resolve();
    }, ms);
    signal?.addEventListener("abort", onAbort, { once: true });
  });
}

/**
 * The file at url as a Blob of mimeType. Received chunks survive a failed
 * attempt, and the next one asks for the rest by a Range request; a server
 * that answers that with the whole file starts it over. An HTTP error fails at
 * once; an abort is re-thrown as it came; after `attempts` network failures
 * the error is ENGINE_DOWNLOAD_FAILED with the last failure as its cause.
 */
export async function downloadEngineFile(
  url: string,
  mimeType: string,
  signal?: AbortSignal,
  attempts = ATTEMPTS,
): Promise<Blob> {
  let chunks: BlobPart[] = [];
  let received = 0;
  for (let attempt = 1; ; attempt++) {
    try {
      const resuming = received > 0;
      const response = await fetch(url, {
        signal,
        headers: resuming ? { Range: `bytes=${received}-` } : undefined,
      });
      if (!response.ok) throw new HttpFailure(`Could not load conversion engine (${response.status})`);
      if (resuming) {
        const range = response.headers.get("Content-Range") ?? "";
        if (response.status !== 206 || !range.startsWith(`bytes ${received}-`)) {
          chunks = [];
          received = 0;
        }
      }
      const reader = response.body?.getReader();
      if (!reader) {
        const whole = await response.arrayBuffer();
        chunks.push(whole);
        received += whole.byteLength;
        return new Blob(chunks, { type: mimeType });
      }
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        chunks.push(value as Uint8Array<ArrayBuffer>);
        received += value.byteLength;
      }
      return new Blob(chunks, { type: mimeType });
    } catch (error) {
      if (error instanceof HttpFailure) throw error;
      if (isAbort(error, signal)) throw signal?.aborted ? abortReason(signal) : error;
      if (attempt >= attempts) throw new Error(ENGINE_DOWNLOAD_FAILED, { cause: error });
      await wait(retryDelay(attempt), signal);
    }
  }
}
