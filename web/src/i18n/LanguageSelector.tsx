import { useEffect, useId } from "react";
import { useLanguage } from "./LanguageProvider";
import { SUPPORTED_LANGUAGES } from "./languages";

interface LanguageSelectorProps {
  inDialog?: boolean;
  bordered?: boolean;
}

/** The drop-down of the language preference; only a dialog's selector shows while one is open. */
export function LanguageSelector({ inDialog = false, bordered = false }: LanguageSelectorProps) {
  const { t, preference, chooseLanguage, ready, saveError, registerDialogSelector, dialogSelectorCount } =
    useLanguage();
  const id = useId();
  useEffect(() => (inDialog ? registerDialogSelector() : undefined), [inDialog, registerDialogSelector]);

  if (!inDialog && dialogSelectorCount > 0) return null;

  const label = t("Language");
  return (
    <div className={bordered ? "language-selector flex w-full flex-col gap-1" : "language-selector inline-flex flex-col gap-1"}>
      <label htmlFor={id} className="flex items-center gap-2">
        <LanguageIcon />
        <span className="sr-only">{label}</span>
        <select
          id={id}
          aria-label={label}
          className={bordered ? "select select-bordered select-sm w-full" : "select select-ghost select-xs rounded-full"}
          value={preference}
          disabled={!ready}
          onChange={(event) => chooseLanguage(event.target.value)}
        >
          <option value="system">{t("System default")}</option>
          {SUPPORTED_LANGUAGES.map(({ code, name }) => (
            <option key={code} value={code} lang={code}>
              {name}
            </option>
          ))}
        </select>
      </label>
      {saveError && (
        <p role="status" className="text-xs text-warning">
          {t("Language changed. Your preference could not be saved.")}
        </p>
      )}
    </div>
  );
}

function LanguageIcon() {
  return (
    <svg viewBox="0 0 24 24" width="16" height="16" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round">
      <circle cx="12" cy="12" r="9" />
      <path d="M3 12h18M12 3a14 14 0 0 1 0 18M12 3a14 14 0 0 0 0 18" />
    </svg>
  );
}
