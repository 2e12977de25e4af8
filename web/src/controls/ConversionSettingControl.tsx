// One conversion setting as the user sees it: a slider with a typed number,
// a drop-down (with a custom value where the option takes one), the resize
// editor, a check box or a text field. Empty means automatic.
import { useState } from "react";
import { useLanguage } from "../i18n/LanguageProvider";
import { clampToDuration, type SourceAwareOption } from "./inheritedValues";
import { InlineSettingNumber } from "./InlineSettingNumber";
import { ResizeSetting } from "./ResizeSetting";
import type { ResizeSource } from "./resizeState";
import { CUSTOM, dropdownEntries, dropdownSelection, numberPlaceholder, shownValue, sliderPosition } from "./settingControl";
import { SettingDropdown } from "./SettingDropdown";

import type { SettingValue } from "./settingControl";
export type { SettingValue };

export interface ConversionSettingControlProps {
  definition: SourceAwareOption;
  value: SettingValue;
  customValue?: string;
  onChange: (value: SettingValue) => void;
  onCustomChange?: (value: string) => void;
  compact?: boolean;
  inlineMenu?: boolean;
  disabled?: boolean;
  resize?: { source?: ResizeSource | null; batch?: boolean };
}

export function ConversionSettingControl({
  definition,
  value,
  customValue = "",
  onChange,
  onCustomChange,
  compact = false,
  inlineMenu = false,
  disabled = false,
  resize,
}: ConversionSettingControlProps) {
  const { t } = useLanguage();
  const text = typeof value === "string" ? value : "";
  const description = t(definition.description);
  const off = disabled || !!definition.readonly;
  // The few labels the control makes itself are translated; option values stay as they are.
  const label = (entry: string) =>
    entry === "Auto" ? t("Auto") : entry === CUSTOM ? t("Custom") : entry === "Same as source" ? t("Same as source") : t(entry);

  let body;
  if (definition.type === "slider") {
    body = (
      <div className="flex items-center gap-2">
        <input
          type="range"
          className="range range-xs flex-1"
          min={definition.min}
          max={definition.max}
          step={definition.step ?? 1}
          value={sliderPosition(definition, text)}
          aria-label={t("{description} slider", { description })}
          disabled={off}
          onChange={(e) => onChange(e.target.value)}
        />
        <InlineSettingNumber
          settingKey={definition.key}
          description={definition.description}
          value={shownValue(definition, text)}
          min={definition.min}
          max={definition.max}
          disabled={off}
          placeholder={numberPlaceholder(definition)}
          onCommit={(n) => onChange(String(n))}
          onClear={() => onChange("")}
        />
      </div>
    );
  } else if (definition.type === "dropdown") {
    const entries = dropdownEntries(definition).map((e) => ({ ...e, label: label(e.label) }));
    const selection = text === CUSTOM ? CUSTOM : dropdownSelection(definition, text);
    body = (
      <>
        {inlineMenu ? (
          <SettingDropdown label={description} value={selection} options={entries} disabled={off} onChange={onChange} />
        ) : (
          <select className="select select-bordered select-xs w-full" aria-label={description} value={selection} disabled={off} onChange={(e) => onChange(e.target.value)}>
            {entries.map((entry) => (
              <option key={entry.value} value={entry.value}>
                {entry.label}
              </option>
            ))}
          </select>
        )}
        {text === CUSTOM && (
          <input
            type="text"
            className="input input-bordered input-xs mt-1 w-full"
            placeholder={t("Enter custom value")}
            aria-label={t("{description} custom value", { description })}
            value={customValue}
            disabled={off}
            onChange={(e) => onCustomChange?.(e.target.value)}
          />
        )}
      </>
    );
  } else if (definition.type === "boolean") {
    body = (
      <input type="checkbox" className="checkbox checkbox-xs" aria-label={description} checked={value === true || value === "true"} disabled={off} onChange={(e) => onChange(e.target.checked)} />
    );
  } else if (definition.key === "resize") {
    body = <ResizeSetting id={`setting-${definition.key}`} value={text} onChange={onChange} disabled={off} source={resize?.source} batch={resize?.batch} />;
  } else {
    body = <TimeSettingInput settingKey={definition.key} description={description} shown={text} max={definition.max} disabled={off} onChange={onChange} />;
  }

  return (
    <div className={`form-control ${compact ? "gap-0" : "gap-1"}`} data-setting={definition.key}>
      {definition.key !== "resize" && <span className="label-text text-xs">{description}</span>}
      {body}
      {definition.warning && !compact && <span className="text-xs text-warning">{t(definition.warning)}</span>}
    </div>
  );
}

export interface TimeSettingInputProps {
  settingKey: string;
  description: string;
  shown: string;
  max?: number;
  disabled?: boolean;
  onChange: (value: string) => void;
}

/** A text setting; start and duration are held within the source's length when it is left. */
export function TimeSettingInput({ settingKey, description, shown, max, disabled, onChange }: TimeSettingInputProps) {
  const [draft, setDraft] = useState<string | null>(null);
  const timed = settingKey === "ss" || settingKey === "t";
  return (
    <input
      type="text"
      className="input input-bordered input-xs w-full"
      aria-label={description}
      value={draft ?? shown}
      disabled={disabled}
      onChange={(e) => setDraft(e.target.value)}
      onBlur={() => {
        if (draft === null) return;
        const next = timed && max !== undefined ? clampToDuration(draft, max) : draft;
        setDraft(null);
        if (next !== shown) onChange(next);
      }}
      onKeyDown={(e) => {
        if (e.key === "Enter") e.currentTarget.blur();
      }}
    />
  );
}
