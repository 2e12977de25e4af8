import type { ButtonHTMLAttributes } from "react";
import { useLanguage } from "../i18n/LanguageProvider";
import "./components.css";

type CloseButtonProps = ButtonHTMLAttributes<HTMLButtonElement> & { "aria-label"?: string };

/** The round close button shared by the utility windows. */
export function CloseButton({ className, title, "aria-label": ariaLabel, ...rest }: CloseButtonProps) {
  const { t } = useLanguage();
  const fallback = t("Close");
  return (
    <button
      type="button"
      {...rest}
      className={className ? `app-close-button ${className}` : "app-close-button"}
      aria-label={ariaLabel ?? fallback}
      title={title ?? fallback}
    >
      <svg viewBox="0 0 16 16" width="16" height="16" aria-hidden="true">
        <path d="M4 4 L12 12 M12 4 L4 12" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" fill="none" />
      </svg>
    </button>
  );
}
