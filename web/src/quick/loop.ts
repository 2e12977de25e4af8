// The worker page's job loop: takes the jobs the native queue holds for this
// window and runs them one after another, busy from the first take until a
// take comes back empty.
import { invoke, listen } from "../bridge";
import { promptQuick } from "./messages";
import { runQuickJob, type QuickContext, type QuickJobObserver, type QuickJobOutcome, type SessionHolder } from "./job";
import type { DefaultArgsFor } from "./runner";
import type { QuickJob } from "./types";

export interface QuickLoop {
  /** Resolves when the drain running now (if any) has ended. */
  idle(): Promise<void>;
}

let started: QuickLoop | null = null;

const text = (error: unknown): string =>
  error && typeof (error as { message?: unknown }).message === "string" ? (error as Error).message : String(error);

/** A second call in the same page does nothing (and answers the first loop). */
export async function startQuickJobLoop(
  context: { current: QuickContext },
  defaultArgsFor: DefaultArgsFor,
  observer: QuickJobObserver = {},
): Promise<QuickLoop> {
  if (started) return started;
  let running = false;
  let again = false;
  let draining: Promise<void> = Promise.resolve();
  const holder: SessionHolder = { current: null };

  const runOne = async (job: QuickJob): Promise<QuickJobOutcome> => {
    observer.onJobStart?.(job);
    let outcome: QuickJobOutcome;
    try {
      outcome = await runQuickJob(job, context.current, defaultArgsFor, holder, observer);
    } catch (error) {
      console.error("Right-click job failed", error);
      const { t } = context.current;
      const title = job.action.action === "compress" ? t("Couldn't compress this file") : t("Couldn't convert this file");
      await promptQuick(title, text(error), [t("Close")]);
      outcome = { job, error: text(error) };
    }
    observer.onJobComplete?.(outcome);
    return outcome;
  };

  const drain = (): void => {
    again = true;
    if (running) return;
    running = true;
    invoke("quick_set_busy", { busy: true }).catch(() => {});
    draining = (async () => {
      try {
        while (again) {
          again = false;
          let jobs: QuickJob[] = [];
          try {
            jobs = (await invoke<QuickJob[]>("take_quick_jobs")) ?? [];
          } catch (error) {
            console.error("Could not take right-click jobs", error);
          }
          for (const job of jobs) await runOne(job);
          if (jobs.length > 0) again = true;
        }
      } finally {
        running = false;
        invoke("quick_set_busy", { busy: false }).catch(() => {});
      }
    })();
  };

  const loop: QuickLoop = { idle: () => draining };
  started = loop;
  await listen("quick://jobs", () => drain()).catch((e) => console.error(e));
  await listen("quick://cancel", () => {
    holder.current?.cancel().catch((e) => console.error(e));
  }).catch((e) => console.error(e));
  drain();
  return loop;
}

/** Forgets the started loop; for tests only (the page keeps one for its life). */
export function resetQuickLoopForTests(): void {
  started = null;
}
