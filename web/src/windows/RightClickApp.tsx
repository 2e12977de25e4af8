import { useCallback, useEffect, useRef, useState } from "react";
import { currentWindow } from "../bridge/window";
import { UtilityWindow } from "../components/UtilityWindow";
import { LanguageProvider, useLanguage } from "../i18n/LanguageProvider";
import { connectShellMenu, failureText, getShellMenuStatus } from "../shellMenu/commands";
import type { MenuLabels } from "../shellMenu/build";
import type { ShellMenuStatus } from "../shellMenu/menuVisibility";
import { isSetupDone, shellMenuStatusText } from "../shellMenu/statusText";
import { useShellMenuLabels } from "../shellMenu/useShellMenuLabels";
import { ThemeChanger } from "../theme/ThemeChanger";

export const SETUP_POLL_MS = 3000;

export function RightClickContent() {
  const { t } = useLanguage();
  const labelsText = JSON.stringify(useShellMenuLabels());
  const labels = useRef<MenuLabels>(JSON.parse(labelsText) as MenuLabels);
  const [status, setStatus] = useState<ShellMenuStatus | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const mounted = useRef(true);

  const refresh = useCallback(async () => {
    try {
      const next = await getShellMenuStatus();
      if (!mounted.current) return;
      setStatus(next);
      setError("");
    } catch (failure) {
      if (mounted.current) setError(failureText(failure));
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    void refresh();
    const onFocus = () => void refresh();
    window.addEventListener("focus", onFocus);
    const timer = setInterval(onFocus, SETUP_POLL_MS);
    return () => {
      mounted.current = false;
      window.removeEventListener("focus", onFocus);
      clearInterval(timer);
    };
  }, [refresh]);

  const done = isSetupDone(status);
  const text = shellMenuStatusText(status);
  const close = () => void currentWindow().close().catch((e) => console.error(e));

  const primary = async () => {
    if (done) return close();
    await connectShellMenu(labels.current, { alive: () => mounted.current, setBusy, setError, setStatus });
  };

  return (
    <UtilityWindow>
      <ThemeChanger hidden />
      <img className="utility-logo" src="/app-icon.png" alt="Morvane" />
      <header>
        <h1>{status ? t(text.title) : t("Checking the right-click menu…")}</h1>
        {status && <p>{t(text.message)}</p>}
      </header>
      {error && (
        <p className="utility-error" role="alert">
          {error}
        </p>
      )}
      <div className="utility-actions">
        <button type="button" className="btn btn-primary" disabled={busy || !status} onClick={() => void primary()}>
          {busy ? t("Connecting…") : t(text.action)}
        </button>
        {!done && (
          <button type="button" className="btn" onClick={close}>
            {t("Not now")}
          </button>
        )}
      </div>
    </UtilityWindow>
  );
}

export default function RightClickApp() {
  return (
    <LanguageProvider>
      <RightClickContent />
    </LanguageProvider>
  );
}
