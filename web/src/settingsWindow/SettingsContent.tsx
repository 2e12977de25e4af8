// The settings window's page: what the main window published, shown by the
// standalone settings, with every edit sent back as an action and the close
// held until the pending work settled.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../bridge";
import { currentWindow } from "../bridge/window";
import { useLanguage } from "../i18n/LanguageProvider";
import { pendingPreferenceSaves } from "../preferences/usePreferences";
import type { SettingsAction } from "./payload";
import { QualitySettings, type QualitySettingsProps, type RemoteSettingsState } from "../settings/QualitySettings";
import { useSettingsSnapshot } from "./useSettingsSnapshot";
import { SettingsWindowFlow } from "./windowFlow";
import "./settingsWindow.css";

export function SettingsContent() {
  const { t, flushLanguage } = useLanguage();
  const { snapshot, error } = useSettingsSnapshot();
  const [syncError, setSyncError] = useState(false);
  const languageFlush = useRef(flushLanguage);
  languageFlush.current = flushLanguage;
  const flow = useRef<SettingsWindowFlow | null>(null);
  flow.current ??= new SettingsWindowFlow({
    sendAction: (action) => invoke("send_settings_action", { action }),
    pendingPreferenceSaves,
    flushLanguage: () => languageFlush.current(),
    closeWindow: () => currentWindow().close(),
    setSyncError,
  });

  useEffect(() => {
    let live = true;
    let stop: (() => void) | null = null;
    currentWindow()
      .onCloseRequested((request) => flow.current!.onCloseRequested(request))
      .then(
        (unlisten) => {
          if (live) stop = unlisten;
          else unlisten();
        },
        (failure) => console.error("Could not hold the window's close:", failure),
      );
    return () => {
      live = false;
      stop?.();
    };
  }, []);

  const send = useCallback((action: SettingsAction) => void flow.current!.send(action), []);
  const close = useCallback(() => flow.current!.flush(), []);

  if (!snapshot) return <p className="p-6">{error ? t("Couldn’t load settings.") : t("Loading settings…")}</p>;
  return (
    <>
      <QualitySettings {...(snapshot.props as QualitySettingsProps)} standalone remoteState={snapshot as RemoteSettingsState} onRemoteAction={send} onClose={close} />
      {syncError && (
        <p role="alert" className="settings-window-error">
          {t("Couldn’t sync settings. Please try again.")}
        </p>
      )}
    </>
  );
}
