// The resize editor: long edge, width, height or a box, in pixels or percent.
// It reports the resize text only when that text changes.
import { useEffect, useRef, useState } from "react";
import { useLanguage } from "../i18n/LanguageProvider";
import {
  resizeStateFromValue,
  resizeValueFromState,
  setBoxSide,
  switchResizeMode,
  type ResizeMode,
  type ResizeSource,
  type ResizeState,
} from "./resizeState";

export interface ResizeSettingProps {
  id: string;
  value: string;
  onChange: (value: string) => void;
  disabled?: boolean;
  source?: ResizeSource | null;
  batch?: boolean;
}

const PIXELS = /^\d{0,5}$/;
const PERCENT = /^[\d.]{0,6}$/;

export function ResizeSetting({ id, value, onChange, disabled, source = null, batch = false }: ResizeSettingProps) {
  const { t } = useLanguage();
  const context = { source, batch };
  const [state, setState] = useState<ResizeState>(() => resizeStateFromValue(value, context));
  const reported = useRef(value);
  const root = useRef<HTMLFieldSetElement>(null);
  const sourceKey = source ? `${source.width}x${source.height}` : "";

  useEffect(() => {
    const focused = !!root.current && root.current.contains(document.activeElement);
    if (value !== reported.current && !focused) {
      reported.current = value;
      setState(resizeStateFromValue(value, context));
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [value]);

  useEffect(() => {
    reported.current = value;
    setState(resizeStateFromValue(value, context));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sourceKey]);

  const update = (next: ResizeState) => {
    setState(next);
    const text = resizeValueFromState(next, context);
    if (text !== reported.current) {
      reported.current = text;
      onChange(text);
    }
  };

  const box = state.mode === "box";
  const percent = state.unit === "percent" && !box;
  const field = (name: "value" | "width" | "height", label: string) => (
    <input
      id={`${id}-${name}`}
      type="text"
      inputMode="numeric"
      className="input input-bordered input-xs w-20"
      aria-label={label}
      value={state[name]}
      disabled={disabled || !state.enabled}
      onChange={(e) => {
        const text = e.target.value;
        if (!(percent && name === "value" ? PERCENT : PIXELS).test(text)) return;
        update(name === "value" ? { ...state, value: text } : setBoxSide(state, name, text, context));
      }}
    />
  );
  const modes: [ResizeMode, string][] = [
    ["long", t("Long edge")],
    ["width", t("Width")],
    ["height", t("Height")],
    ["box", t("Width × Height")],
  ];

  return (
    <fieldset ref={root} className="flex flex-col gap-1" data-setting="resize">
      <label className="label cursor-pointer justify-start gap-2 py-0">
        <input
          type="checkbox"
          className="checkbox checkbox-xs"
          checked={state.enabled}
          disabled={disabled}
          onChange={(e) => update({ ...state, enabled: e.target.checked })}
        />
        <span className="label-text text-xs">{t("Resize to fit")}</span>
      </label>
      <div className="flex flex-wrap items-center gap-1">
        <select
          className="select select-bordered select-xs"
          aria-label={t("Image size")}
          value={state.mode}
          disabled={disabled || !state.enabled}
          onChange={(e) => update(switchResizeMode(state, e.target.value as ResizeMode, context))}
        >
          {modes.map(([mode, label]) => (
            <option key={mode} value={mode}>
              {label}
            </option>
          ))}
        </select>
        {box ? (
          <>
            {field("width", t("Width"))}
            <button
              type="button"
              className={`btn btn-xs ${state.lock ? "btn-active" : "btn-ghost"}`}
              aria-pressed={state.lock}
              title={t("Keep aspect ratio")}
              aria-label={t("Keep aspect ratio")}
              disabled={disabled || !state.enabled}
              onClick={() => update(state.lock ? { ...state, lock: false } : setBoxSide({ ...state, lock: true }, "width", state.width, context))}
            >
              {state.lock ? "🔒" : "🔓"}
            </button>
            {field("height", t("Height"))}
          </>
        ) : (
          field("value", modes.find(([m]) => m === state.mode)![1])
        )}
        <select
          className="select select-bordered select-xs"
          aria-label={t("Unit")}
          value={percent ? "percent" : "pixels"}
          disabled={disabled || !state.enabled || box}
          onChange={(e) =>
            update(e.target.value === "percent" ? { ...state, unit: "percent", value: "100" } : switchResizeMode(state, state.mode, context))
          }
        >
          <option value="pixels">px</option>
          <option value="percent">%</option>
        </select>
      </div>
      {box && !state.lock && <p className="text-xs opacity-70">{t("Cropped from the center to fill this exact size")}</p>}
    </fieldset>
  );
}
