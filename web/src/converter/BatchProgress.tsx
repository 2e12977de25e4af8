// The progress bar under the input area: subscribed to the batch's progress
// on its own, so each new percentage renders this bar and nothing else.
import { useSyncExternalStore } from "react";
import { useLanguage } from "../i18n/LanguageProvider";
import { formatDuration, type ProgressStore } from "./progress";

/** Shown while converting and the percentage is between 0 and 100 (both excluded). */
export function BatchProgress({ store, converting }: { store: ProgressStore; converting: boolean }) {
  const { t } = useLanguage();
  const { percent, secondsLeft } = useSyncExternalStore(store.subscribe, store.get);
  if (!converting || percent <= 0 || percent >= 100) return null;
  return (
    <div className="flex flex-col gap-1" data-testid="progress">
      <progress className="progress w-full" value={percent} max={100} />
      <div className="flex justify-between text-xs">
        <span data-testid="progress-percent">{Math.floor(percent)}%</span>
        {secondsLeft !== null && <span data-testid="progress-left">{t("About {time} left", { time: formatDuration(secondsLeft) })}</span>}
      </div>
    </div>
  );
}
