// A typed number for one setting: the draft is only committed when the
// field is left, so half-typed values never reach the arguments.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useLanguage } from "../i18n/LanguageProvider";
import { numberFieldWidth, parseSettingNumber } from "./settingControl";

export interface InlineSettingNumberProps {
  settingKey: string;
  description: string;
  value: string;
  min?: number;
  max?: number;
  disabled?: boolean;
  className?: string;
  onCommit: (value: number) => void;
  onClear: () => void;
  placeholder?: string;
  doubleClickToEdit?: boolean;
  children?: ReactNode;
}

export function InlineSettingNumber({
  settingKey,
  description,
  value,
  min,
  max,
  disabled,
  className = "",
  onCommit,
  onClear,
  placeholder = "Auto",
  doubleClickToEdit = false,
  children,
}: InlineSettingNumberProps) {
  const { t } = useLanguage();
  const [draft, setDraft] = useState<string | null>(null);
  const [editing, setEditing] = useState(!doubleClickToEdit);
  const input = useRef<HTMLInputElement>(null);
  const discard = useRef(false);

  // A new value from outside replaces a draft the user is not typing.
  useEffect(() => {
    if (document.activeElement !== input.current) setDraft(null);
  }, [settingKey, value, min, max, disabled]);

  useEffect(() => {
    if (editing && doubleClickToEdit) input.current?.select();
  }, [editing, doubleClickToEdit]);

  const leave = () => {
    const text = draft;
    setDraft(null);
    if (doubleClickToEdit) setEditing(false);
    if (discard.current || text === null) {
      discard.current = false;
      return;
    }
    const parsed = parseSettingNumber(text, min, max);
    if (parsed.kind === "clear") onClear();
    else if (parsed.kind === "number") onCommit(parsed.value);
  };

  if (!editing) {
    return (
      <button
        type="button"
        className={`btn btn-ghost btn-xs ${className}`}
        title={t("Double-click to edit")}
        disabled={disabled}
        onDoubleClick={() => setEditing(true)}
        onKeyDown={(e) => {
          if (e.key === "Enter" || e.key === "F2") {
            e.preventDefault();
            setEditing(true);
          }
        }}
      >
        {children ?? (value || t(placeholder))}
      </button>
    );
  }

  const shown = draft ?? value;
  const invalid = draft !== null && parseSettingNumber(draft, min, max).kind === "invalid";
  return (
    <input
      ref={input}
      type="text"
      inputMode="decimal"
      className={`input input-bordered input-xs ${invalid ? "input-error" : ""} ${className}`}
      style={{ width: numberFieldWidth([t(placeholder), shown]) }}
      aria-label={t("{description} value", { description: t(description) })}
      aria-invalid={invalid}
      data-setting-number={settingKey}
      placeholder={t(placeholder)}
      value={shown}
      disabled={disabled}
      autoFocus={doubleClickToEdit}
      onChange={(e) => setDraft(e.target.value)}
      onBlur={leave}
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          discard.current = true;
          e.currentTarget.blur();
        } else if (e.key === "Enter") e.currentTarget.blur();
      }}
    />
  );
}
