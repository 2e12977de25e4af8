// The worker's own small window while a right-click job runs: hidden for a
// short job, shown (without taking focus) once the job has run a moment,
// with the job's bar, time left and Cancel. Closing it only hides it; the
// job goes on and stays visible from the main window.
import { useEffect, useSyncExternalStore } from "react";
import { currentWindow } from "../bridge/window";
import { formatDuration } from "../converter/progress";
import { useLanguage } from "../i18n/LanguageProvider";
import type { QuickProgress } from "./progress";

const WIDTH = 420;
const HEIGHT = 170;

export function QuickProgressWindow({ progress }: { progress: QuickProgress }) {
  const { t } = useLanguage();
  const view = useSyncExternalStore(progress.subscribe, progress.snapshot);
  const shown = !!view?.shown;
  const title = view?.title ?? "";

  useEffect(() => {
    if (!shown) return;
    const own = currentWindow();
    let live = true;
    let unlisten: (() => void) | null = null;
    void (async () => {
      try {
        await own.setTitle(title);
        await own.setSize(WIDTH, HEIGHT);
        await own.setResizable(false);
        await own.center();
        const guard = await own.onCloseRequested((close) => {
          close.preventDefault();
          void own.hide();
        });
        if (!live) return guard();
        unlisten = guard;
        await own.show();
      } catch (error) {
        console.error("Could not show the progress window", error);
      }
    })();
    return () => {
      live = false;
      unlisten?.();
      void own.hide().catch(() => {});
    };
  }, [shown, title]);

  if (!view || !shown) return null;
  const percent = Math.floor(view.fraction * 100);
  return (
    <main className="flex h-screen flex-col justify-center gap-2 p-4" data-testid="quick-progress">
      <h1 className="truncate text-sm font-semibold">{view.title}</h1>
      <progress className="progress w-full" value={percent} max={100} data-testid="quick-progress-bar" />
      <div className="flex justify-between text-xs">
        <span data-testid="quick-progress-percent">
          {percent}% · {view.done}/{view.total}
          {view.current ? ` · ${view.current}` : ""}
        </span>
        {view.secondsLeft !== null && <span>{t("About {time} left", { time: formatDuration(view.secondsLeft) })}</span>}
      </div>
      <button type="button" className="btn btn-sm self-end" disabled={view.cancelling} onClick={() => progress.cancel().catch((e: unknown) => console.error("Could not cancel the job", e))} data-testid="quick-progress-cancel">
        {view.cancelling ? t("Cancelling…") : t("Cancel")}
      </button>
    </main>
  );
}
