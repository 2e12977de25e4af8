import { useLanguage } from "../i18n/LanguageProvider";
import type { InstallProgress } from "./records";
import { ACTIVE_PHASES, progressPercent, progressText } from "./toolLabels";

/** One tool's install progress: a text by phase and, while working, a thin bar. */
export function ToolProgressLine({ progress }: { progress: InstallProgress | null | undefined }) {
  const { t } = useLanguage();
  if (!progress) return null;
  const text = progressText(progress);
  const working = ACTIVE_PHASES.has(progress.phase);
  const determinate = progress.phase === "downloading" && progress.size > 0;
  return (
    <div className="flex flex-col gap-1" role="status" aria-live="polite" data-testid={`tool-progress-${progress.tool}`}>
      {text && <span className={`text-xs ${text.error ? "text-error" : "opacity-80"}`}>{t(text.key, text.values)}</span>}
      {working &&
        (determinate ? (
          <progress className="progress progress-primary h-1 w-full" value={progressPercent(progress)} max={100} />
        ) : (
          <progress className="progress progress-primary h-1 w-full" />
        ))}
    </div>
  );
}
