// The progress of the job a worker window converts: fed by the job's
// observer (files starting and ending, each file's log lines), shown by the
// worker's own small window once the job has run a moment, and published to
// the native side so the main window can show and cancel it too.
import { invoke } from "../bridge";
import { batchFraction, followConversion, secondsLeft, type RunProgress } from "../converter/progress";
import type { ConversionSession } from "../converter/session";
import type { QuickJobObserver } from "./job";
import { quickBaseName, type QuickJob } from "./types";

export interface QuickProgressView {
  title: string;
  done: number; // files finished, whatever their outcome
  total: number;
  fraction: number; // the whole job, 0..1
  secondsLeft: number | null;
  current: string | null; // base name of the file converting last started
  shown: boolean; // the job has run long enough to show its window
  cancelling: boolean;
}

export interface QuickProgressOptions {
  title: (job: QuickJob) => string;
  /** A job that ends sooner shows no window. */
  showAfterMs: number;
  now?: () => number;
  /** Sends the record out; null when the job ended. Failures are the sender's. */
  publish?: (view: QuickProgressView | null) => void;
  /** At most this often while nothing but a fraction changed. */
  publishEveryMs?: number;
}

export interface QuickProgress {
  readonly observer: QuickJobObserver;
  snapshot(): QuickProgressView | null;
  subscribe(listener: () => void): () => void;
  /** Cancels the running job's session (its tools' process groups with it); a failed cancel rejects and may be tried again. */
  cancel(): Promise<void>;
}

/** Sends a record to the native side, which relays it to the main window. */
export function publishQuickProgress(view: QuickProgressView | null): void {
  const args = view
    ? { title: view.title, done: view.done, total: view.total, fraction: view.fraction, secondsLeft: view.secondsLeft, running: true }
    : { title: "", done: 0, total: 0, fraction: 0, secondsLeft: null, running: false };
  invoke("quick_publish_progress", args).catch((e) => console.error("Could not publish the progress", e));
}

export function createQuickProgress(options: QuickProgressOptions): QuickProgress {
  const now = options.now ?? Date.now;
  const every = options.publishEveryMs ?? 500;
  const listeners = new Set<() => void>();
  let view: QuickProgressView | null = null;
  let session: ConversionSession | null = null;
  let startedAt = 0;
  let lastPublished = -Infinity;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const runs = new Map<string, RunProgress>();

  const notify = () => listeners.forEach((listener) => listener());
  const publish = (force: boolean) => {
    if (!options.publish) return;
    if (!force && now() - lastPublished < every) return;
    lastPublished = now();
    options.publish(view && { ...view });
  };
  const update = (force: boolean) => {
    if (!view) return;
    const fraction = batchFraction(view.total, view.done, [...runs.values()].map((r) => r.fraction));
    view = { ...view, fraction, secondsLeft: secondsLeft(fraction, now() - startedAt) };
    notify();
    publish(force);
  };
  const runOf = (path: string): RunProgress => {
    let run = runs.get(path);
    if (!run) runs.set(path, (run = followConversion()));
    return run;
  };

  const observer: QuickJobObserver = {
    onConversionStart({ job, items, session: running }) {
      if (timer) clearTimeout(timer);
      session = running;
      runs.clear();
      startedAt = now();
      view = { title: options.title(job), done: 0, total: items.length, fraction: 0, secondsLeft: null, current: null, shown: false, cancelling: false };
      timer = setTimeout(() => {
        timer = null;
        if (!view) return;
        view = { ...view, shown: true };
        notify();
      }, options.showAfterMs);
      notify();
      publish(true);
    },
    onArguments({ item, args }) {
      runs.set(item.path, followConversion(args));
    },
    onLog(line, item) {
      if (runOf(item.path).line(line) !== null) update(false);
    },
    onFile(path, status) {
      if (!view) return;
      if (status.status === "converting") {
        runOf(path);
        view = { ...view, current: quickBaseName(path) };
        update(true);
        return;
      }
      runs.delete(path);
      view = { ...view, done: Math.min(view.total, view.done + 1) };
      update(true);
    },
    onConversionEnd() {
      if (timer) clearTimeout(timer);
      timer = null;
      const had = view !== null;
      view = null;
      session = null;
      runs.clear();
      notify();
      if (had) publish(true);
    },
  };

  return {
    observer,
    snapshot: () => view,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    async cancel() {
      if (!view || !session || view.cancelling) return;
      const cancelling = session;
      view = { ...view, cancelling: true };
      notify();
      try {
        await cancelling.cancel();
      } catch (failure) {
        // The job still runs: its Cancel must work again, not stay "Cancelling…".
        if (view && session === cancelling) {
          view = { ...view, cancelling: false };
          notify();
        }
        throw failure;
      }
    },
  };
}
