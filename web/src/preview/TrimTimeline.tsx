// The trim editor: a zoomable strip of kept and deleted sections with
// handles, a playhead, cut, delete, restore, speeds, number fields and undo.
import "./preview.css";
import { useCallback, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import type { TimeRange, TrimEdit } from "../conversion/edits";
import { useLanguage } from "../i18n/LanguageProvider";
import { PreviewIcon } from "./PreviewIcon";
import { EditedInput } from "./EditedInput";
import { timelineThumbnails } from "./thumbnails";
import {
  canChangeSpeed, canDelete, initialTimeline, isTypingTarget, reportedEdit, shortcutAction, speedOf, timelineReducer, trimSections,
  workingEdit, SPEED_CHOICES, ZOOM_MAX, ZOOM_MIN, type HandleSide, type TimelineAction, type TimelineEdit, type TimelineState,
} from "./trimTimeline";

export interface TrimTimelineProps {
  src: string;
  video: boolean;
  animated: boolean;
  duration: number;
  time: number;
  trim?: Partial<TrimEdit> | null;
  onTrim: (edit: TrimEdit) => void;
  onSeek: (time: number) => void;
  playing: boolean;
  onPlay: () => void;
}

/** An edit as the host hands it back: keys in order, times to the millisecond. */
const editKey = (edit: TimelineEdit) =>
  JSON.stringify(edit, (_key, value: unknown) => {
    if (typeof value === "number") return Math.round(value * 1000) / 1000;
    if (value && typeof value === "object" && !Array.isArray(value)) return Object.fromEntries(Object.entries(value).sort(([a], [b]) => (a < b ? -1 : 1)));
    return value;
  });

const share = (t: number, duration: number) => `${duration > 0 ? (t / duration) * 100 : 0}%`;

function NumberField({ label, value, max, onCommit }: { label: string; value: number; max: number; onCommit: (v: number) => void }) {
  const [draft, setDraft] = useState<string | null>(null);
  const commit = () => {
    if (draft !== null && draft.trim() !== "") onCommit(Number(draft));
    setDraft(null);
  };
  return (
    <label className="portable-trim-field">
      <span>{label}</span>
      <EditedInput
        type="number"
        aria-label={label}
        step={0.01}
        min={0}
        max={max}
        value={draft ?? value.toFixed(2)}
        onChange={(e) => setDraft(e.target.value)}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === "Enter") commit();
        }}
      />
    </label>
  );
}

export function TrimTimeline({ src, video, animated, duration, time, trim, onTrim, onSeek, playing, onPlay }: TrimTimelineProps) {
  const { t } = useLanguage();
  const [state, setState] = useState<TimelineState>(() => initialTimeline(duration, trim));
  const current = useRef(state);
  // Edits reported to the host that it has not handed back yet, oldest first.
  const unanswered = useRef<string[]>([]);
  const onTrimRef = useRef(onTrim);
  onTrimRef.current = onTrim;
  const timeRef = useRef(time);
  timeRef.current = time;
  const strip = useRef<HTMLDivElement>(null);
  const [thumbnails, setThumbnails] = useState<string[]>([]);

  /** Applies an action; answers whether it changed anything. */
  const dispatch = useCallback((action: TimelineAction): boolean => {
    const before = current.current;
    const after = timelineReducer(before, action);
    if (after === before) return false;
    current.current = after;
    setState(after);
    const changed = after.edit !== before.edit || after.past !== before.past;
    if (changed && action.type !== "external" && action.type !== "press") {
      const reported = reportedEdit(after.edit);
      unanswered.current = [...unanswered.current.slice(-31), editKey(workingEdit(after.duration, reported))];
      onTrimRef.current(reported);
    }
    return true;
  }, []);

  // The host's trim is taken when its values change, not each time it is
  // handed over again: a re-sent older value would undo an edit the user
  // just made and the host has not answered yet. Nor is the host's answer to
  // an edit made here: it may come after a newer edit, and would undo that.
  const hostTrim = useRef<string | null>(null);
  useEffect(() => {
    const edit = workingEdit(duration, trim);
    const key = JSON.stringify([edit, duration]);
    if (key === hostTrim.current) return;
    hostTrim.current = key;
    const answered = unanswered.current.lastIndexOf(editKey(edit));
    if (answered >= 0 && current.current.duration === duration) {
      unanswered.current = unanswered.current.slice(answered + 1);
      return;
    }
    unanswered.current = [];
    dispatch({ type: "external", edit, duration });
  }, [dispatch, trim, duration]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      // Keys typed into a field belong to the field, Ctrl+Z included.
      if (isTypingTarget(event.target) || isTypingTarget(document.activeElement)) return;
      const action = shortcutAction(event, null, timeRef.current);
      if (action && dispatch(action)) event.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [dispatch]);

  useEffect(() => {
    setThumbnails([]);
    if (!video || !(duration > 0) || !src) return;
    let live = true;
    void timelineThumbnails(src, animated, duration, () => live).then((pictures) => {
      if (live) setThumbnails(pictures);
    });
    return () => {
      live = false;
    };
  }, [src, video, animated, duration]);

  const timeAt = (clientX: number) => {
    const box = strip.current?.getBoundingClientRect();
    if (!box || box.width <= 0) return 0;
    return Math.min(duration, Math.max(0, ((clientX - box.left) / box.width) * duration));
  };

  const seekDrag = (event: ReactPointerEvent<HTMLElement>) => {
    const target = event.currentTarget;
    target.setPointerCapture?.(event.pointerId);
    onSeek(timeAt(event.clientX));
    const move = (e: PointerEvent) => onSeek(timeAt(e.clientX));
    const end = () => {
      target.removeEventListener("pointermove", move);
      target.removeEventListener("pointerup", end);
      target.removeEventListener("pointercancel", end);
    };
    target.addEventListener("pointermove", move);
    target.addEventListener("pointerup", end);
    target.addEventListener("pointercancel", end);
  };

  const handleDrag = (event: ReactPointerEvent<HTMLElement>, section: TimeRange, side: HandleSide) => {
    event.stopPropagation();
    const target = event.currentTarget;
    target.setPointerCapture?.(event.pointerId);
    dispatch({ type: "press" });
    const move = (e: PointerEvent) => dispatch({ type: "move", section, side, time: timeAt(e.clientX) });
    const end = () => {
      target.removeEventListener("pointermove", move);
      target.removeEventListener("pointerup", end);
      target.removeEventListener("pointercancel", end);
      dispatch({ type: "release" });
    };
    target.addEventListener("pointermove", move);
    target.addEventListener("pointerup", end);
    target.addEventListener("pointercancel", end);
  };

  const { edit, zoom } = state;
  const sections = trimSections(edit);
  const selected = state.selected;
  const isSelected = (s: TimeRange) => !!selected && selected.start === s.start && selected.end === s.end;
  const selectedKept = canChangeSpeed(state) ? selected : null;
  const clip = `inset(0 ${100 - (edit.end / (duration || 1)) * 100}% 0 ${(edit.start / (duration || 1)) * 100}%)`;

  return (
    <div className="portable-trim">
      <div className="portable-trim-row">
        <button type="button" className="portable-play" title={t("Play / pause (Space)")} aria-label={playing ? t("Pause") : t("Play")} onClick={onPlay}>
          <PreviewIcon name={playing ? "pause" : "play"} />
        </button>
        <div className="portable-timeline-scroll">
          <div ref={strip} className="portable-timeline" style={{ width: `${zoom * 100}%` }} onPointerDown={seekDrag}>
            <div className="portable-frames" style={{ clipPath: clip }}>
              {thumbnails.map((picture, i) => (
                <img key={i} src={picture} alt="" draggable={false} />
              ))}
            </div>
            {sections.map((section) => (
              <div
                key={`${section.start}-${section.end}`}
                className={`portable-segment${section.deleted ? " deleted" : ""}${isSelected(section) ? " selected" : ""}`}
                style={{ left: share(section.start, duration), width: share(section.end - section.start, duration) }}
                onPointerDown={(e) => {
                  e.stopPropagation();
                  dispatch({ type: "select", section });
                  onSeek(section.start);
                }}
              >
                {section.deleted ? (
                  <button
                    type="button"
                    className="portable-restore"
                    aria-label={t("Restore deleted section")}
                    title={t("Restore deleted section")}
                    onPointerDown={(e) => e.stopPropagation()}
                    onClick={() => dispatch({ type: "restore", section })}
                  >
                    <PreviewIcon name="undo" />
                  </button>
                ) : (
                  <>
                    <span className="portable-segment-label">
                      {t("Clip")}
                      <br />
                      {`${(section.end - section.start).toFixed(1)} s`}
                    </span>
                    <span role="slider" aria-label={t("Trim segment start")} aria-valuenow={section.start} tabIndex={-1} className="portable-handle start" onPointerDown={(e) => handleDrag(e, section, "start")} />
                    <span role="slider" aria-label={t("Trim segment end")} aria-valuenow={section.end} tabIndex={-1} className="portable-handle end" onPointerDown={(e) => handleDrag(e, section, "end")} />
                  </>
                )}
              </div>
            ))}
            <div className="portable-playhead" role="slider" aria-label={t("Playhead")} aria-valuenow={time} tabIndex={-1} style={{ left: share(time, duration) }} onPointerDown={(e) => { e.stopPropagation(); seekDrag(e); }} />
          </div>
        </div>
      </div>
      <div className="portable-trim-fields">
        <NumberField label={t("Start")} value={edit.start} max={duration} onCommit={(value) => dispatch({ type: "setStart", value })} />
        <NumberField label={t("End")} value={edit.end} max={duration} onCommit={(value) => dispatch({ type: "setEnd", value })} />
        <button type="button" onClick={() => dispatch({ type: "cut", time })} title={t("Cut")}>
          <PreviewIcon name="cut" />
          {t("Cut")}
        </button>
        <button type="button" disabled={!canDelete(state)} onClick={() => dispatch({ type: "delete" })} title={t("Delete segment")}>
          <PreviewIcon name="delete" />
          {t("Delete segment")}
        </button>
        <label className="portable-speed">
          <span className="sr-only">{t("Segment speed")}</span>
          <select
            aria-label={t("Segment speed")}
            disabled={!selectedKept}
            value={String(speedOf(edit, selectedKept))}
            onChange={(e) => dispatch({ type: "speed", rate: Number(e.target.value) })}
          >
            {SPEED_CHOICES.map((rate) => (
              <option key={rate} value={String(rate)}>{`${rate}×`}</option>
            ))}
          </select>
        </label>
        <button type="button" title={t("Undo (Ctrl / ⌘ Z)")} aria-label={t("Undo (Ctrl / ⌘ Z)")} disabled={state.past.length === 0} onClick={() => dispatch({ type: "undo" })}>
          <PreviewIcon name="undo" />
        </button>
        <button type="button" title={t("Redo (Ctrl / ⌘ Shift Z)")} aria-label={t("Redo (Ctrl / ⌘ Shift Z)")} disabled={state.future.length === 0} onClick={() => dispatch({ type: "redo" })}>
          <PreviewIcon name="redo" />
        </button>
        <button type="button" aria-label={t("Zoom out timeline")} title={t("Zoom out timeline")} onClick={() => dispatch({ type: "zoom", value: zoom - 0.5 })}>−</button>
        <button type="button" aria-label={t("Zoom in timeline")} title={t("Zoom in timeline")} onClick={() => dispatch({ type: "zoom", value: zoom + 0.5 })}>+</button>
        <button type="button" aria-label={t("Fit whole timeline")} title={t("Fit whole timeline")} onClick={() => dispatch({ type: "zoom", value: 1 })}>↔</button>
        <label className="portable-zoom">
          <span>{t("Zoom")}</span>
          <input type="range" aria-label={t("Timeline zoom")} min={ZOOM_MIN} max={ZOOM_MAX} step={0.25} value={zoom} onChange={(e) => dispatch({ type: "zoom", value: Number(e.target.value) })} />
        </label>
      </div>
    </div>
  );
}
