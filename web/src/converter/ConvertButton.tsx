// The Convert button, which is the cancel control while a conversion runs:
// a busy spinner with "Click to cancel"; once the pointer has left it (or it
// lost the focus) a hover or focus shows the red "Cancel" face; after a
// click "Cancelling…" until the run has ended.
import { useEffect, useState } from "react";
import { useLanguage } from "../i18n/LanguageProvider";

export interface ConvertButtonProps {
  converting: boolean;
  stopping: boolean;
  /** Convert cannot start (idle only; cancelling is never refused). */
  disabled: boolean;
  onConvert: () => void;
  onCancel: () => void;
}

export type ConvertFace = "convert" | "busy" | "cancel" | "cancelling";

/**
 * The face for the state: a run shows "busy" until the pointer left the
 * button once (so the click that started it does not show the cancel face
 * under the pointer), then "cancel" while hovered or focused.
 */
export function convertFace(state: { converting: boolean; stopping: boolean; leftOnce: boolean; pointedAt: boolean }): ConvertFace {
  if (state.stopping) return "cancelling";
  if (!state.converting) return "convert";
  return state.leftOnce && state.pointedAt ? "cancel" : "busy";
}

export function ConvertButton({ converting, stopping, disabled, onConvert, onCancel }: ConvertButtonProps) {
  const { t } = useLanguage();
  const [leftOnce, setLeftOnce] = useState(false);
  const [hovered, setHovered] = useState(false);
  const [focused, setFocused] = useState(false);
  // Every run starts with the busy face again.
  useEffect(() => {
    if (converting) setLeftOnce(false);
  }, [converting]);
  const face = convertFace({ converting, stopping, leftOnce, pointedAt: hovered || focused });
  const leave = () => converting && setLeftOnce(true);
  return (
    <button
      type="button"
      // As tall as its words need: "Click to cancel" beside the spinner wraps in a narrow window.
      className={`btn h-auto min-h-12 flex-wrap gap-x-2 gap-y-0 py-1 leading-tight ${face === "convert" ? "btn-primary" : face === "cancel" ? "btn-error" : "btn-neutral"}`}
      data-testid="convert"
      data-face={face}
      disabled={stopping || (!converting && disabled)}
      onClick={() => (converting ? onCancel() : onConvert())}
      onPointerEnter={() => setHovered(true)}
      onPointerLeave={() => {
        setHovered(false);
        leave();
      }}
      onFocus={() => setFocused(true)}
      onBlur={() => {
        setFocused(false);
        leave();
      }}
    >
      {face === "convert" && t("Convert")}
      {face === "busy" && (
        <>
          {/* A ring turned by the engine in eight steps: the window is redrawn ten
              times a second, not at every frame as for a drawn animation
              (without a GPU each redraw composites the whole window). */}
          <span
            className="inline-block h-4 w-4 shrink-0 animate-[spin_0.8s_steps(8)_infinite] rounded-full border-2 border-current border-t-transparent"
            data-testid="busy-spinner"
            aria-hidden="true"
          />
          <span>{t("Click to cancel")}</span>
        </>
      )}
      {face === "cancel" && t("Cancel")}
      {face === "cancelling" && t("Cancelling…")}
    </button>
  );
}
