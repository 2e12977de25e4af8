// The main window's settings button and its open error line. Drawn into
// `host` when the main window gives one, else in place.
import { createPortal } from "react-dom";
import { useLanguage } from "../i18n/LanguageProvider";

export function SettingsButton({ host, onOpen, error }: { host?: Element | null; onOpen: () => void; error: boolean }) {
  const { t } = useLanguage();
  const button = (
    <button type="button" className="converter-settings-button btn btn-base-100 p-0" aria-label={t("Open conversion settings")} title={t("Open conversion settings")} data-testid="settings-button" onClick={onOpen}>
      <svg viewBox="0 0 24 24" width="20" height="20" fill="none" stroke="currentColor" strokeWidth="1.8" aria-hidden="true">
        <circle cx="12" cy="12" r="3" />
        <path d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z" />
      </svg>
    </button>
  );
  return (
    <>
      {host ? createPortal(button, host) : button}
      {error && (
        <p role="alert" className="text-xs text-error" data-testid="settings-open-error">
          {t("Couldn’t open settings. Please try again.")}
        </p>
      )}
    </>
  );
}
