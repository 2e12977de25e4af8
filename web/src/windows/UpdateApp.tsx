// The software-update window: follows the native update record and lets the
// user install an offered update or retry a failed check.
import { useCallback, useEffect, useState } from "react";
import { errorText, invoke, listen } from "../bridge";
import { currentWindow } from "../bridge/window";
import { UtilityWindow } from "../components/UtilityWindow";
import { WindowRoot } from "../components/WindowRoot";
import { useLanguage } from "../i18n/LanguageProvider";
import {
  applySnapshot,
  headingFor,
  INITIAL_SNAPSHOT,
  isBusy,
  progressOf,
  progressText,
  shownPhase,
  type UpdateSnapshot,
} from "../updates/updateState";

// Looked up like every interface text, but the shipped tables hold none of
// these, so they show in English (held apart from the literal keys the
// tables must list).
const TEXT = {
  title: "Software update",
  running: "Morvane {version}",
  offered: "Version {version}",
  updateNow: "Update now. Morvane will install and reopen automatically.",
  reopening: "Morvane will reopen in a moment.",
  progress: "Download progress",
  install: "Update & restart",
} as const;

export const UPDATE_STATE_EVENT = "update://state";

export function UpdateContent() {
  const { t } = useLanguage();
  const [applied, setApplied] = useState(INITIAL_SNAPSHOT);
  const [commandError, setCommandError] = useState("");
  const [running, setRunning] = useState(false);

  const apply = useCallback((next: UpdateSnapshot) => setApplied((current) => applySnapshot(current, next)), []);

  useEffect(() => {
    let live = true;
    let unlisten: (() => void) | undefined;
    (async () => {
      try {
        const stop = await listen<UpdateSnapshot>(UPDATE_STATE_EVENT, ({ payload }) => live && apply(payload));
        if (!live) {
          stop();
          return;
        }
        unlisten = stop;
        const now = await invoke<UpdateSnapshot>("update_snapshot");
        if (live) apply(now);
      } catch (error) {
        if (live) setCommandError(errorText(error));
      }
    })();
    return () => {
      live = false;
      unlisten?.();
    };
  }, [apply]);

  useEffect(() => {
    currentWindow()
      .setTitle(t(TEXT.title))
      .catch((error) => console.error("Could not set the window title:", error));
  }, [t]);

  const runCommand = async (command: string, args: Record<string, unknown> = {}) => {
    setRunning(true);
    setCommandError("");
    try {
      await invoke(command, args);
    } catch (error) {
      setCommandError(errorText(error));
    } finally {
      setRunning(false);
    }
  };

  const snapshot = applied.snapshot;
  const phase = shownPhase(snapshot.phase);
  const busy = isBusy(phase, running);
  const heading = t(headingFor(phase));
  const alert = commandError || snapshot.error || "";
  const bar = progressOf(snapshot.downloaded ?? 0, snapshot.total);
  const close = () => void currentWindow().close().catch((error) => console.error(error));

  return (
    <UtilityWindow>
      <div className="flex flex-col items-center gap-3 text-center" data-testid="update-window" data-phase={phase}>
        <img src="/app-icon.png" alt="Morvane" width={64} height={64} />
        <h1 className="text-xl font-semibold">{heading}</h1>
        {phase === "current" ? (
          <p>{t(TEXT.running, { version: snapshot.currentVersion ?? "" })}</p>
        ) : (
          snapshot.latestVersion && <p>{t(TEXT.offered, { version: snapshot.latestVersion })}</p>
        )}
        {phase === "available" && <p>{t(TEXT.updateNow)}</p>}
        {phase === "installing" && <p>{t(TEXT.reopening)}</p>}
        {phase === "available" && snapshot.notes && (
          <p className="w-full whitespace-pre-wrap text-left text-sm" data-testid="update-notes">
            {snapshot.notes}
          </p>
        )}
        {phase === "downloading" || phase === "verifying" ? (
          <div className="flex w-full flex-col items-center gap-1">
            {bar ? (
              <progress className="progress w-full" aria-label={t(TEXT.progress)} max={bar.max} value={bar.value} />
            ) : (
              <progress className="progress w-full" aria-label={t(TEXT.progress)} />
            )}
            <span data-testid="update-progress">{progressText(snapshot.downloaded ?? 0, snapshot.total)}</span>
          </div>
        ) : (
          busy && <span className="loading loading-spinner" role="status" aria-label={heading} />
        )}
        {alert && (
          <p role="alert" className="text-error">
            {t(alert)}
          </p>
        )}
        {!busy && (
          <div className="flex gap-2">
            {phase === "available" && (
              <button type="button" className="btn btn-primary" onClick={() => void runCommand("install_update")}>
                {t(TEXT.install)}
              </button>
            )}
            {phase === "error" && (
              <button
                type="button"
                className="btn btn-primary"
                onClick={() => void runCommand("check_for_updates", { force: true })}
              >
                {t("Try again")}
              </button>
            )}
            <button type="button" className={phase === "current" ? "btn btn-primary" : "btn btn-ghost"} onClick={close}>
              {phase === "available" ? t("Later") : t("Done")}
            </button>
          </div>
        )}
      </div>
    </UtilityWindow>
  );
}

export default function UpdateApp() {
  return (
    <WindowRoot>
      <UpdateContent />
    </WindowRoot>
  );
}
