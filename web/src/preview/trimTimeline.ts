// The trim timeline's state as a pure reducer: the working edit, its undo
// history, the selected section and the zoom. Pure so that React may run it
// twice; the component reports every change of the edit to its host.
import { HISTORY_LIMIT, historyCommit, historyRedo, historyUndo, type HistoryState, type SpeedSegment, type TimeRange, type TrimEdit } from "../conversion/edits";

export interface TimelineEdit {
  start: number;
  end: number;
  removed: TimeRange[];
  cuts: number[];
  speeds: SpeedSegment[];
}

export interface TimelineSection extends TimeRange {
  deleted: boolean;
}

export interface TimelineState {
  duration: number;
  edit: TimelineEdit;
  /** The undo stack of the edit history (conversion/edits), its top last. */
  past: readonly TimelineEdit[];
  /** The redo stack, its top last. */
  future: readonly TimelineEdit[];
  selected: TimeRange | null;
  zoom: number;
  /** The edit at the press of a handle; drags work on it. */
  pressed: TimelineEdit | null;
}

export type HandleSide = "start" | "end";

export type TimelineAction =
  | { type: "cut"; time: number }
  | { type: "select"; section: TimeRange | null }
  | { type: "delete" }
  | { type: "restore"; section: TimeRange }
  | { type: "press" }
  | { type: "move"; section: TimeRange; side: HandleSide; time: number }
  | { type: "release" }
  | { type: "setStart"; value: number }
  | { type: "setEnd"; value: number }
  | { type: "speed"; rate: number }
  | { type: "undo" }
  | { type: "redo" }
  | { type: "zoom"; value: number }
  | { type: "external"; edit: TimelineEdit; duration: number };

export { HISTORY_LIMIT };
export const MIN_SECTION = 0.02;
export const SPEED_CHOICES = [0.25, 0.5, 1, 1.5, 2, 4] as const;
export const ZOOM_MIN = 1;
export const ZOOM_MAX = 8;

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

/** The edit the timeline works on: the whole source overlaid with the host's trim. */
export function workingEdit(duration: number, trim?: Partial<TrimEdit> | null): TimelineEdit {
  const { duration: _dropped, ...given } = trim ?? {};
  return {
    start: 0,
    removed: [],
    cuts: [],
    speeds: [],
    ...given,
    end: finite(trim?.end) ? trim.end : duration,
  } as TimelineEdit;
}

export function trimSections(edit: TimelineEdit): TimelineSection[] {
  const inside = (t: number) => finite(t) && t >= edit.start && t <= edit.end;
  const points = [edit.start, edit.end, ...edit.cuts, ...edit.removed.flatMap((r) => [r.start, r.end])].filter(inside);
  const sorted = [...new Set(points)].sort((a, b) => a - b);
  const out: TimelineSection[] = [];
  for (let i = 0; i + 1 < sorted.length; i++) {
    const start = sorted[i]!;
    const end = sorted[i + 1]!;
    out.push({ start, end, deleted: edit.removed.some((r) => r.start <= start && r.end >= end) });
  }
  return out;
}

export const initialTimeline = (duration: number, trim?: Partial<TrimEdit> | null): TimelineState => ({
  duration,
  edit: workingEdit(duration, trim),
  past: [],
  future: [],
  selected: null,
  zoom: 1,
  pressed: null,
});

const selectedSection = (state: TimelineState): TimelineSection | null =>
  state.selected ? trimSections(state.edit).find((s) => s.start === state.selected!.start && s.end === state.selected!.end) ?? null : null;

export function canDelete(state: TimelineState): boolean {
  const section = selectedSection(state);
  return !!section && !section.deleted && trimSections(state.edit).filter((s) => !s.deleted).length > 1;
}

export const canChangeSpeed = (state: TimelineState): boolean => {
  const section = selectedSection(state);
  return !!section && !section.deleted;
};

/** The rate of the last speed entry for exactly this section, else 1. */
export function speedOf(edit: TimelineEdit, section: TimeRange | null): number {
  if (!section) return 1;
  const entry = edit.speeds.filter((s) => s.start === section.start && s.end === section.end).pop();
  return entry?.rate ?? 1;
}

/** Where a dragged handle puts the edit, from the edit at the press. */
export function moveHandle(edit: TimelineEdit, section: TimeRange, side: HandleSide, time: number): TimelineEdit {
  if (side === "start") {
    const at = clamp(time, section.start, section.end - MIN_SECTION);
    if (section.start === edit.start) return { ...edit, start: at };
    return at > section.start ? { ...edit, removed: [...edit.removed, { start: section.start, end: at }] } : edit;
  }
  const at = clamp(time, section.start + MIN_SECTION, section.end);
  if (section.end === edit.end) return { ...edit, end: at };
  return at < section.end ? { ...edit, removed: [...edit.removed, { start: at, end: section.end }] } : edit;
}

// The timeline's edit, undo and redo stacks are the edit history's state.
const historyIn = (state: TimelineState): HistoryState<TimelineEdit> => ({ current: state.edit, undo: state.past, redo: state.future });

function withHistory(state: TimelineState, history: HistoryState<TimelineEdit>): TimelineState {
  if (history.current === state.edit && history.undo === state.past && history.redo === state.future) return state;
  return { ...state, edit: history.current, past: history.undo, future: history.redo };
}

const commit = (state: TimelineState, edit: TimelineEdit, base: TimelineEdit = state.edit): TimelineState =>
  withHistory(state, historyCommit(historyIn(state), edit, base));

export function timelineReducer(state: TimelineState, action: TimelineAction): TimelineState {
  const { edit, duration } = state;
  switch (action.type) {
    case "cut": {
      const t = action.time;
      if (!finite(t) || t <= edit.start + MIN_SECTION || t >= edit.end - MIN_SECTION || edit.cuts.includes(t)) return state;
      return commit(state, { ...edit, cuts: [...edit.cuts, t].sort((a, b) => a - b) });
    }
    case "select":
      return { ...state, selected: action.section ? { start: action.section.start, end: action.section.end } : null };
    case "delete": {
      if (!canDelete(state)) return state;
      const { start, end } = state.selected!;
      return { ...commit(state, { ...edit, removed: [...edit.removed, { start, end }] }), selected: null };
    }
    case "restore": {
      const { start, end } = action.section;
      return commit(state, { ...edit, removed: edit.removed.filter((r) => !(r.start <= start && r.end >= end)) });
    }
    case "press":
      return { ...state, pressed: edit };
    case "move": {
      const base = state.pressed ?? edit;
      return { ...state, pressed: base, edit: moveHandle(base, action.section, action.side, action.time) };
    }
    case "release": {
      if (!state.pressed) return state;
      return { ...commit(state, edit, state.pressed), pressed: null };
    }
    case "setStart": {
      const v = action.value;
      if (!finite(v) || !(v < edit.end)) return state;
      return commit(state, { ...edit, start: clamp(v, 0, duration) });
    }
    case "setEnd": {
      const v = action.value;
      if (!finite(v) || !(v > edit.start)) return state;
      return commit(state, { ...edit, end: clamp(v, 0, duration) });
    }
    case "speed": {
      const section = selectedSection(state);
      if (!section || section.deleted || !(SPEED_CHOICES as readonly number[]).includes(action.rate)) return state;
      return commit(state, { ...edit, speeds: [...edit.speeds, { start: section.start, end: section.end, rate: action.rate }] });
    }
    case "undo":
    case "redo": {
      const next = withHistory(state, (action.type === "undo" ? historyUndo : historyRedo)(historyIn(state)));
      return next === state ? state : { ...next, selected: null };
    }
    case "zoom":
      return { ...state, zoom: clamp(finite(action.value) ? action.value : 1, ZOOM_MIN, ZOOM_MAX) };
    case "external":
      if (same(action.edit, edit) && action.duration === duration) return state;
      return { ...state, edit: action.edit, duration: action.duration };
  }
}

/** What the host receives: the edit without a duration field. */
export const reportedEdit = (edit: TimelineEdit): TrimEdit => {
  const { duration: _dropped, ...rest } = edit as TimelineEdit & { duration?: number };
  return rest;
};

// ---- keyboard ----

export interface KeyLike {
  key: string;
  ctrlKey?: boolean;
  metaKey?: boolean;
  shiftKey?: boolean;
  altKey?: boolean;
}

/** True where typing belongs to a field: inputs, drop-downs, text areas, editable content. */
export function isTypingTarget(target: EventTarget | null | undefined): boolean {
  const element = target as HTMLElement | null;
  if (!element || typeof element.closest !== "function") return false;
  return !!element.closest("input, select, textarea, [contenteditable=''], [contenteditable='true'], [contenteditable='plaintext-only']") || element.isContentEditable === true;
}

/** The action a key press stands for, or null; `time` is the current playback time. */
export function shortcutAction(event: KeyLike, target: EventTarget | null | undefined, time: number): TimelineAction | null {
  if (isTypingTarget(target) || event.altKey) return null;
  const key = event.key.toLowerCase();
  if (event.ctrlKey || event.metaKey) {
    if (key !== "z") return null;
    return { type: event.shiftKey ? "redo" : "undo" };
  }
  if (key === "s" || key === "c") return { type: "cut", time };
  if (key === "d") return { type: "delete" };
  return null;
}
