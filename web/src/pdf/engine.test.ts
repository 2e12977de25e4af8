// The engine's shared worker and its document life cycle. jsdom has no
// Worker: a stand-in that says "ready" as pdf.js's worker script does lets
// the sharing and the idle shutdown run; the documents are real (pdf.js's
// own in-process worker under Node).
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { beginConversionSession } from "../converter/session";
import { acquirePdfWorker, loadPdfEngine, PDF_WORKER_IDLE_MS, pdfWorkerUrl, withPdfDocument, withPdfPage, type PdfEngine } from "./engine";
import { makePdf } from "./pdfFixtures.testkit";

class StandInWorker extends EventTarget {
  static made: StandInWorker[] = [];
  static failNext = false;
  terminated = false;
  constructor(
    readonly url: string,
    readonly options: WorkerOptions,
  ) {
    super();
    StandInWorker.made.push(this);
    const fail = StandInWorker.failNext;
    StandInWorker.failNext = false;
    queueMicrotask(() => {
      if (fail) this.dispatchEvent(Object.assign(new Event("error"), { message: "404" }));
      else this.dispatchEvent(Object.assign(new Event("message"), { data: { sourceName: "worker", targetName: "main", action: "ready" } }));
    });
  }
  postMessage() {}
  terminate() {
    this.terminated = true;
  }
}

/** An engine whose PDFWorker wraps the port it is given, counting destroys. */
function engineStandIn(): PdfEngine & { destroyed: number } {
  const engine = {
    version: "4.8.69",
    destroyed: 0,
    PDFWorker: class {
      constructor(readonly params: { port: StandInWorker }) {}
      destroy() {
        engine.destroyed++;
      }
    },
  };
  return engine as unknown as PdfEngine & { destroyed: number };
}

describe("acquirePdfWorker", () => {
  beforeEach(() => {
    StandInWorker.made = [];
    vi.stubGlobal("Worker", StandInWorker);
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it("starts the shipped worker script as a module worker keyed by the engine's version", async () => {
    const engine = engineStandIn();
    const a = await acquirePdfWorker(engine);
    expect(StandInWorker.made.map((w) => [w.url, w.options.type])).toEqual([["/pdfjs/pdf.worker.mjs?pdfjs=4.8.69", "module"]]);
    expect(pdfWorkerUrl("1.2 beta")).toBe("/pdfjs/pdf.worker.mjs?pdfjs=1.2%20beta");
    a.release();
  });

  it("shares one worker per engine and destroys it 30 s after the last release unless acquired again", async () => {
    const engine = engineStandIn();
    const a = await acquirePdfWorker(engine);
    const b = await acquirePdfWorker(engine);
    expect(b.worker).toBe(a.worker);
    expect(StandInWorker.made).toHaveLength(1);
    a.release();
    a.release(); // once per acquisition: b still holds it
    await vi.advanceTimersByTimeAsync(PDF_WORKER_IDLE_MS * 2);
    expect(engine.destroyed).toBe(0);
    b.release();
    await vi.advanceTimersByTimeAsync(PDF_WORKER_IDLE_MS - 1);
    const c = await acquirePdfWorker(engine);
    expect(c.worker).toBe(a.worker);
    c.release();
    await vi.advanceTimersByTimeAsync(PDF_WORKER_IDLE_MS - 1);
    expect(engine.destroyed).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(engine.destroyed).toBe(1);
    expect(StandInWorker.made[0]!.terminated).toBe(true);
    // The next use starts a fresh one; another engine has its own.
    const d = await acquirePdfWorker(engine);
    const other = await acquirePdfWorker(engineStandIn());
    expect(StandInWorker.made).toHaveLength(3);
    expect(d.worker).not.toBe(a.worker);
    expect(other.worker).not.toBe(d.worker);
  });

  it("forgets a worker that failed to start and passes the failure on", async () => {
    const engine = engineStandIn();
    StandInWorker.failNext = true;
    await expect(acquirePdfWorker(engine)).rejects.toThrow("The PDF engine's worker could not start: 404");
    expect(StandInWorker.made[0]!.terminated).toBe(true);
    const next = await acquirePdfWorker(engine);
    expect(next.worker).toBeDefined();
    expect(StandInWorker.made).toHaveLength(2);
  });

  it("answers only a release where there is no Worker", async () => {
    vi.unstubAllGlobals();
    const acquired = await acquirePdfWorker(engineStandIn());
    expect(acquired.worker).toBeUndefined();
    expect(() => acquired.release()).not.toThrow();
  });
});

describe("withPdfDocument and withPdfPage", () => {
  it("loads with eval off, answers the function's result and destroys the document", async () => {
    const pdfjs = await loadPdfEngine();
    const asked: Record<string, unknown>[] = [];
    const recording = { ...pdfjs, getDocument: (params: never) => (asked.push(params), pdfjs.getDocument(params)) } as PdfEngine;
    const bytes = await makePdf([{ lines: ["a"] }, { lines: ["b"] }]);
    let kept: { destroyed?: boolean; loadingTask: { destroyed: boolean } } | null = null;
    const pages = await withPdfDocument(bytes, async (doc) => {
      kept = doc as never;
      return doc.numPages;
    }, recording, { isEvalSupported: true } as never);
    expect(pages).toBe(2);
    // Even a caller that asks for eval does not get it.
    expect(asked[0]).toMatchObject({ isEvalSupported: false });
    // The caller's bytes are its own: pdf.js got a copy.
    expect(bytes.byteLength).toBeGreaterThan(0);
    expect(kept!.loadingTask.destroyed).toBe(true);
  });

  it("puts the function's error before a clean-up error and still destroys", async () => {
    const bytes = await makePdf([{ lines: ["a"] }]);
    let task: { destroyed: boolean } | null = null;
    await expect(
      withPdfDocument(bytes, async (doc) => {
        task = doc.loadingTask as never;
        await withPdfPage(doc, 1, () => {
          throw new Error("inner failure");
        });
      }),
    ).rejects.toThrow("inner failure");
    expect(task!.destroyed).toBe(true);
  });

  it("stops a page loop at the next page after a cancel", async () => {
    const session = await beginConversionSession(false);
    const bytes = await makePdf(Array.from({ length: 5 }, () => ({ lines: ["p"] })));
    const visited: number[] = [];
    try {
      const run = withPdfDocument(bytes, async (doc) => {
        for (let p = 1; p <= doc.numPages; p++) {
          await withPdfPage(doc, p, async () => {
            visited.push(p);
            if (p === 2) void session.cancel();
          });
        }
      });
      await expect(run).rejects.toMatchObject({ name: "AbortError" });
      expect(visited).toEqual([1, 2]);
    } finally {
      await session.finish();
    }
  });

  it("stops at once on a cancel and destroys the loading task", async () => {
    const session = await beginConversionSession(false);
    const bytes = await makePdf([{ lines: ["a"] }]);
    let task: { destroyed: boolean } | null = null;
    try {
      const run = withPdfDocument(bytes, async (doc) => {
        task = doc.loadingTask as never;
        void session.cancel();
        await new Promise(() => {});
      });
      await expect(run).rejects.toMatchObject({ name: "AbortError" });
      expect(task!.destroyed).toBe(true);
    } finally {
      await session.finish();
    }
  });
});
