// Opens the tool-setup window and calls onClose when it has gone.
import { useEffect, useRef, useState } from "react";
import { errorText, invoke, listen } from "../bridge";
import { useLanguage } from "../i18n/LanguageProvider";
import { TOOL_EVENTS } from "./records";

export interface ToolSetupOpenerProps {
  firstRun: boolean;
  autoInstall: boolean;
  onClose: () => void;
}

export function ToolSetupOpener({ firstRun, autoInstall, onClose }: ToolSetupOpenerProps) {
  const { t } = useLanguage();
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const [attempt, setAttempt] = useState(0);
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    let superseded = false;
    let unlisten: (() => void) | null = null;
    setFailed(false);
    void (async () => {
      try {
        const stop = await listen(TOOL_EVENTS.setupClosed, () => {
          if (!superseded) closeRef.current();
        });
        if (superseded) return stop();
        unlisten = stop;
        await invoke("open_tool_setup", { firstRun, autoInstall });
      } catch (error) {
        console.error("Could not open tool setup:", errorText(error));
        if (!superseded) setFailed(true);
      }
    })();
    return () => {
      superseded = true;
      unlisten?.();
    };
  }, [firstRun, autoInstall, attempt]);

  if (!failed) return null;
  return (
    <div role="alert" className="alert alert-error text-sm" data-testid="setup-open-failed">
      <span>{t("Couldn't open setup.")}</span>
      <button type="button" className="link" onClick={() => setAttempt((n) => n + 1)}>
        {t("Try again")}
      </button>
    </div>
  );
}
