// The option rows of the settings dialog's conversion section and advanced
// group, drawn from fields.ts.
import { ConversionSettingControl } from "../controls/ConversionSettingControl";
import { InlineSettingNumber } from "../controls/InlineSettingNumber";
import { clampToDuration, optionValueLabel, type SourceAwareOption } from "../controls/inheritedValues";
import type { CompressionControl } from "../controls/compression";
import type { ResizeSource } from "../controls/resizeState";
import { useLanguage } from "../i18n/LanguageProvider";
import { controlValue, fieldHidden, fieldView, type FieldView } from "./fields";

const CONTROL_KEYS = new Set(["r", "s", "ss", "resize", "ar", "ac"]);

export interface ConversionFieldsProps {
  options: readonly SourceAwareOption[];
  effective: Readonly<Record<string, unknown>>;
  args: readonly string[];
  control: CompressionControl | null;
  output: string;
  resize: { source: ResizeSource | null; batch: boolean };
  onEdit: (key: string, value: unknown) => void;
}

export function ConversionFields({ options, effective, args, control, output, resize, onEdit }: ConversionFieldsProps) {
  return (
    <div className="settings-fields flex flex-col gap-3">
      {options
        .filter((option) => !fieldHidden(option.key, control))
        .map((option) => (
          <FieldRow key={option.key} view={fieldView(option, effective, control, output)} effective={effective} args={args} resize={resize} onEdit={onEdit} />
        ))}
    </div>
  );
}

interface FieldRowProps {
  view: FieldView;
  effective: Readonly<Record<string, unknown>>;
  args: readonly string[];
  resize: ConversionFieldsProps["resize"];
  onEdit: (key: string, value: unknown) => void;
}

function FieldRow({ view, effective, args, resize, onEdit }: FieldRowProps) {
  const { t } = useLanguage();
  const { option } = view;
  const key = option.key;
  const description = t(option.description);

  if (key === "vf") {
    return (
      <label className="settings-field-row form-control gap-1" data-setting={key}>
        <span className="label-text text-xs">
          {description}
          {view.cropSuffix && ` ${t("(includes crop: {value}×{value2} at {value3},{value4})", view.cropSuffix)}`}
        </span>
        <input
          type="text"
          className="input input-bordered input-sm w-full"
          aria-label={description}
          value={view.current}
          placeholder={t(option.defaultLabel ?? "Auto")}
          onChange={(e) => onEdit(key, e.target.value)}
        />
      </label>
    );
  }

  let control;
  if (option.type === "dropdown" || CONTROL_KEYS.has(key)) {
    const custom = effective[key] === "Custom";
    control = (
      <ConversionSettingControl
        definition={option}
        value={custom ? "Custom" : controlValue(key, args, effective[key])}
        customValue={String(effective[`${key}_custom`] ?? "")}
        disabled={view.disabled}
        inlineMenu
        resize={key === "resize" && option.type === "text" ? resize : undefined}
        onChange={(value) => onEdit(key, value)}
        onCustomChange={(text) => onEdit(`${key}_custom`, text)}
      />
    );
  } else if (option.type === "slider") {
    const lossless = view.valueText === "Lossless";
    control = (
      <div className="flex items-center gap-2">
        <input
          type="range"
          className={`range range-xs flex-1 ${view.disabled ? "opacity-50" : ""}`}
          min={view.sliderMin}
          max={option.max}
          step={view.step}
          value={view.sliderValue}
          disabled={view.disabled}
          aria-label={description}
          aria-valuetext={view.valueText ? t(view.valueText) : undefined}
          title={view.valueText === "Auto" ? t("Auto") : undefined}
          onChange={(e) => {
            const n = Number(e.target.value);
            onEdit(key, n < (option.min ?? 0) ? "" : n);
          }}
        />
        {view.clearTitle && (
          <button type="button" className="btn btn-ghost btn-xs" title={t("Clear {value} to enable {value2} mode", view.clearTitle)} onClick={() => onEdit(key, "")}>
            ✕
          </button>
        )}
        <InlineSettingNumber
          settingKey={key}
          description={option.description}
          value={view.disabled && view.note ? String(option.default ?? "") : view.current || String(option.inheritedValue ?? option.default ?? "")}
          min={option.min}
          max={option.max}
          disabled={view.disabled}
          placeholder={lossless ? "Lossless" : "Auto"}
          onCommit={(n) => onEdit(key, n)}
          onClear={() => onEdit(key, "")}
        />
      </div>
    );
  } else if (option.type === "boolean") {
    const checked = effective[key] === true || effective[key] === "true" || (effective[key] === undefined && option.default === true);
    control = (
      <input
        id={`conversion-setting-${key}`}
        type="checkbox"
        className="checkbox checkbox-sm"
        aria-label={description}
        checked={checked}
        disabled={view.disabled}
        onChange={(e) => onEdit(key, e.target.checked)}
      />
    );
  } else if (option.type === "color") {
    control = (
      <input type="color" aria-label={description} value={String(effective[key] ?? option.default ?? "#ffffff")} disabled={view.disabled} onChange={(e) => onEdit(key, e.target.value)} />
    );
  } else {
    control = (
      <input
        type="text"
        className="input input-bordered input-sm w-full"
        aria-label={description}
        placeholder={t(option.defaultLabel ?? "Auto")}
        value={view.current}
        disabled={view.disabled}
        onChange={(e) => onEdit(key, e.target.value)}
        onBlur={(e) => {
          if ((key === "ss" || key === "t") && option.max !== undefined) {
            const held = clampToDuration(e.target.value, option.max);
            if (held !== e.target.value) onEdit(key, held);
          }
        }}
      />
    );
  }

  const hint = view.sourceHint;
  // The shared setting control draws its own label and warning.
  const ownLabel = !(option.type === "dropdown" || CONTROL_KEYS.has(key));
  return (
    <div className="settings-field-row form-control gap-1" data-setting={key}>
      {ownLabel && (
        <span className="label-text text-xs">
          {description}
          {view.note && <span className="ml-1 opacity-70">{t(view.note)}</span>}
        </span>
      )}
      <div className="flex min-w-0 flex-col gap-1">
        {ownLabel && option.warning && <span className="text-xs text-warning">{t(option.warning)}</span>}
        {control}
        {!ownLabel && view.note && <span className="text-xs opacity-70">{t(view.note)}</span>}
        {hint?.kind === "button" && (
          <button type="button" className="btn btn-link btn-xs self-start p-0" title={t("Reset to source value")} onClick={() => onEdit(key, hint.value)}>
            {t("Source: {value}", { value: optionValueLabel(key, hint.value) })}
          </button>
        )}
        {hint?.kind === "text" && (
          <span className="text-xs opacity-70">{t(hint.text, hint.value === undefined ? undefined : { value: optionValueLabel(key, hint.value) })}</span>
        )}
      </div>
    </div>
  );
}
