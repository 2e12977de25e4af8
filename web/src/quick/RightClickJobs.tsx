// The main window's view of right-click jobs running in worker windows:
// each job's bar and time left, with Cancel. It asks for the jobs already
// running when it mounts, so a job that began before the window opened is
// shown too, and follows "quick://progress" from then on.
import { useEffect, useState } from "react";
import { invoke, listen } from "../bridge";
import { formatDuration } from "../converter/progress";
import { useLanguage } from "../i18n/LanguageProvider";

export interface RunningQuickJob {
  label: string;
  title: string;
  done: number;
  total: number;
  fraction: number;
  secondsLeft: number | null;
}

export function RightClickJobs() {
  const { t } = useLanguage();
  const [jobs, setJobs] = useState<RunningQuickJob[]>([]);
  const [cancelling, setCancelling] = useState<Set<string>>(new Set());

  useEffect(() => {
    let live = true;
    let seen = false;
    const unlisten = listen<{ jobs?: RunningQuickJob[] }>("quick://progress", ({ payload }) => {
      seen = true;
      if (live) setJobs(payload?.jobs ?? []);
    });
    invoke<{ jobs?: RunningQuickJob[] }>("quick_progress_list", {})
      .then((answer) => {
        // An event that came meanwhile is newer than this answer.
        if (live && !seen) setJobs(answer?.jobs ?? []);
      })
      .catch((error) => console.error("Could not list the right-click jobs", error));
    return () => {
      live = false;
      void unlisten.then((stop) => stop());
    };
  }, []);

  useEffect(() => {
    setCancelling((current) => new Set([...current].filter((label) => jobs.some((job) => job.label === label))));
  }, [jobs]);

  if (jobs.length === 0) return null;
  const cancel = (label: string) => {
    setCancelling((current) => new Set(current).add(label));
    invoke("quick_cancel_job", { label }).catch((error) => console.error("Could not cancel the right-click job", error));
  };
  return (
    <section className="fixed inset-x-0 bottom-0 z-40 flex flex-col gap-1 border-t border-base-300 bg-base-200 px-4 py-2" data-testid="right-click-jobs">
      {jobs.map((job) => {
        const percent = Math.floor(job.fraction * 100);
        return (
          <div key={job.label} className="flex items-center gap-2 text-xs" data-testid="right-click-job" data-label={job.label}>
            <span className="w-1/3 truncate">{job.title}</span>
            <progress className="progress flex-1" value={percent} max={100} />
            <span data-testid="right-click-job-percent">
              {percent}% · {job.done}/{job.total}
            </span>
            {job.secondsLeft !== null && <span>{t("About {time} left", { time: formatDuration(job.secondsLeft) })}</span>}
            <button type="button" className="btn btn-xs" disabled={cancelling.has(job.label)} onClick={() => cancel(job.label)} data-testid="right-click-job-cancel">
              {cancelling.has(job.label) ? t("Cancelling…") : t("Cancel")}
            </button>
          </div>
        );
      })}
    </section>
  );
}
