// The last step of a first run: the main window's size, previewed beside setup.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../bridge";
import { StoreClient } from "../bridge/store";
import { useLanguage } from "../i18n/LanguageProvider";
import { textKey } from "../i18n/translate";
import { RightClickMenuSettings } from "../shellMenu/RightClickMenuSettings";
import { useRightClick } from "../shellMenu/useRightClick";
import { createPreviewChain, isPreviewPreset } from "./previewChain";

const OPTIONS = [
  { id: "small-square", title: textKey("Small square"), caption: textKey("Recommended"), wide: false, large: false },
  { id: "original", title: textKey("Wide"), caption: textKey("The classic layout"), wide: true, large: false },
  { id: "square", title: textKey("Large square"), caption: textKey("More room for previews"), wide: false, large: true },
] as const;

/** The remembered preset, "small-square" when there is none or it cannot be read. */
async function rememberedPreset(): Promise<string> {
  try {
    const store = await StoreClient.load("window-state.json");
    const preset = await store.get("preset");
    return typeof preset === "string" && preset ? preset : "small-square";
  } catch {
    return "small-square";
  }
}

export function WindowSizeStep({ onDone }: { onDone: (closeApp: boolean) => void }) {
  const { t } = useLanguage();
  const [selection, setSelection] = useState<string | null>(null);
  const [opening, setOpening] = useState(false);
  const [failed, setFailed] = useState(false);
  const [retry, setRetry] = useState(0);
  const picked = useRef(false);
  const [preview] = useState(() => createPreviewChain((preset) => invoke("preview_setup_window", { preset })));

  useEffect(() => {
    let live = true;
    void rememberedPreset().then((preset) => {
      if (live && !picked.current) setSelection(preset);
    });
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    if (!isPreviewPreset(selection)) return;
    let live = true;
    setOpening(true);
    setFailed(false);
    void preview(selection).then((outcome) => {
      if (!live || outcome === "superseded") return;
      setOpening(false);
      setFailed(outcome === "failed");
    });
    return () => {
      live = false;
    };
  }, [selection, retry, preview]);

  const choose = useCallback((id: string) => {
    picked.current = true;
    setSelection(id);
  }, []);

  return (
    <div className="flex flex-col gap-4" data-testid="window-size-step">
      <h2 className="text-xl font-semibold">{t("You’re ready")}</h2>
      <p className="text-sm">{t("Choose your window. Try a size to see it beside setup.")}</p>
      <div role="radiogroup" aria-label={t("Window size")} className="flex flex-wrap items-end justify-center gap-3">
        {OPTIONS.map((option) => {
          const checked = selection === option.id;
          return (
            <label key={option.id} className={`flex cursor-pointer flex-col items-center gap-1 rounded-box border p-2 ${checked ? "border-primary" : "border-base-300"}`}>
              <input type="radio" className="sr-only" name="setup-window-size" value={option.id} checked={checked} onChange={() => choose(option.id)} />
              <WindowSizeIcon wide={option.wide} large={option.large} />
              <span className="font-medium">{t(option.title)}</span>
              <span className="text-xs opacity-70">{t(option.caption)}</span>
              <span aria-hidden="true" className="h-4 text-primary">
                {checked ? "✓" : ""}
              </span>
            </label>
          );
        })}
      </div>
      <p className="text-sm" role="status" data-testid="window-size-status">
        {failed ? (
          <>
            {t("Couldn’t preview that window size.")}{" "}
            <button type="button" className="link" onClick={() => setRetry((n) => n + 1)}>
              {t("Try again")}
            </button>
          </>
        ) : opening ? (
          t("Opening your window…")
        ) : (
          t("You can resize it any time. We’ll remember your choice.")
        )}
      </p>
      <RightClickSetupSection />
      <button type="button" className="btn btn-primary self-end" disabled={opening || failed} onClick={() => onDone(false)} data-testid="window-size-done">
        {t("Done")}
      </button>
    </div>
  );
}

/** The right-click menu at the end of set-up: connected on arrival, its status re-read on focus. */
function RightClickSetupSection() {
  const { t } = useLanguage();
  const { status, busy, error, enable } = useRightClick();
  return (
    <div className="flex flex-col gap-2" data-testid="setup-right-click">
      <RightClickMenuSettings title={textKey("Or just right click any file")} menuSwitch={false} />
      {status?.platform === "linux" && (
        <p className="text-sm opacity-80">{t("In Files (Nautilus), open Scripts → Morvane. Dolphin and Nemo show conversion actions in the right-click menu.")}</p>
      )}
      {status && !status.supported && status.reason !== "development_build" && (
        <p className="text-sm">{t("Right-click converting isn't available on this computer yet.")}</p>
      )}
      {error && (
        <p role="alert" className="text-sm text-error">
          {t("Couldn’t set up the right-click menu.")}{" "}
          <button type="button" className="link" disabled={busy} onClick={() => void enable()}>
            {t("Try again")}
          </button>
        </p>
      )}
    </div>
  );
}

/** A sketch of the main window at one size: outline, three dots, drop area, format, settings and convert. */
export function WindowSizeIcon({ wide, large }: { wide: boolean; large: boolean }) {
  const [w, h] = wide ? [126, 49] : large ? [72, 72] : [60, 60];
  const pad = 4;
  const bar = 8;
  const body = h - bar - pad * 2;
  const drop = wide ? { x: pad, y: bar + pad, w: (w - pad * 3) / 2, h: body } : { x: pad, y: bar + pad, w: w - pad * 2, h: body * 0.55 };
  const side = wide ? { x: drop.x + drop.w + pad, y: drop.y, w: drop.w } : { x: pad, y: drop.y + drop.h + 2, w: w - pad * 2 };
  const row = wide ? body / 4 : (body - drop.h - 2) / 3.5;
  return (
    <svg width={w} height={h} viewBox={`0 0 ${w} ${h}`} aria-hidden="true" className="text-base-content">
      <rect x="0.5" y="0.5" width={w - 1} height={h - 1} rx="4" fill="none" stroke="currentColor" opacity="0.6" />
      {[0, 1, 2].map((i) => (
        <circle key={i} cx={5 + i * 4} cy={4.5} r={1.2} fill="currentColor" opacity="0.6" />
      ))}
      <rect x={drop.x} y={drop.y} width={drop.w} height={drop.h} rx="2" fill="none" stroke="currentColor" strokeDasharray="2 2" opacity="0.5" />
      <rect x={side.x} y={side.y} width={side.w} height={row * 0.8} rx="1.5" fill="currentColor" opacity="0.25" />
      <rect x={side.x} y={side.y + row} width={side.w} height={row * 0.8} rx="1.5" fill="currentColor" opacity="0.15" />
      <rect x={side.x} y={side.y + row * 2} width={side.w} height={row * 0.9} rx="1.5" fill="currentColor" opacity="0.45" />
    </svg>
  );
}
