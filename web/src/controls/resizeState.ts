// The resize editor's state (mode, sides, lock, unit) and its conversions to
// and from the resize text. A single file never gets a resize that leaves
// its size as it is; a batch only ever shrinks.
import { formatResizeValue, parseResizeValue, resizedDimensions } from "./resize";

export type ResizeMode = "long" | "width" | "height" | "box";
export type ResizeUnit = "pixels" | "percent";

export interface ResizeState {
  enabled: boolean;
  mode: ResizeMode;
  value: string;
  width: string;
  height: string;
  lock: boolean;
  unit: ResizeUnit;
}

export interface ResizeSource {
  width: number;
  height: number;
}

export interface ResizeContext {
  source?: ResizeSource | null;
  batch?: boolean;
}

const known = (source: ResizeSource | null | undefined): source is ResizeSource =>
  !!source && source.width > 0 && source.height > 0;
const round = (x: number) => Math.max(1, Math.floor(x + 0.5));

export function defaultResizeState(source?: ResizeSource | null): ResizeState {
  const has = known(source);
  return {
    enabled: false,
    mode: "long",
    value: has ? String(Math.max(source.width, source.height)) : "",
    width: has ? String(source.width) : "",
    height: has ? String(source.height) : "",
    lock: true,
    unit: "pixels",
  };
}

/** Whether W×H has the source's aspect, within the rounding of one side from the other. */
function matchesAspect(width: number, height: number, source: ResizeSource): boolean {
  return round((width * source.height) / source.width) === height || round((height * source.width) / source.height) === width;
}

export function resizeValueFromState(state: ResizeState, { source, batch = false }: ResizeContext = {}): string {
  if (!state.enabled) return "";
  const shrink = batch;
  let value: string;
  if (state.mode === "box") {
    const w = Number(state.width);
    const h = Number(state.height);
    if (!state.lock) value = formatResizeValue({ width: state.width, height: state.height, fill: true });
    else if (!batch && known(source) && w > 0 && h > 0 && matchesAspect(w, h, source)) {
      value = formatResizeValue({ width: state.width, height: state.height, keepAspect: false });
    } else value = formatResizeValue({ width: state.width, height: state.height, onlyShrink: shrink });
  } else if (state.unit === "percent") {
    value = state.value.trim() === "" ? "" : formatResizeValue({ percent: state.value });
  } else {
    const v = state.value;
    const sides = state.mode === "long" ? { width: v, height: v } : state.mode === "width" ? { width: v } : { height: v };
    value = formatResizeValue({ ...sides, onlyShrink: shrink });
  }
  if (!parseResizeValue(value)) return "";
  if (!batch && known(source)) {
    const size = resizedDimensions(value, source.width, source.height);
    if (size && size[0] === source.width && size[1] === source.height) return "";
  }
  return value;
}

export function resizeStateFromValue(value: string, { source }: ResizeContext = {}): ResizeState {
  const fallback = defaultResizeState(source);
  const parsed = parseResizeValue(value);
  if (!parsed) return fallback;
  const size = known(source) ? resizedDimensions(value, source.width, source.height) : null;
  if ("percent" in parsed) {
    return { ...fallback, enabled: true, unit: "percent", value: String(parsed.percent), ...(size ? { width: String(size[0]), height: String(size[1]) } : {}) };
  }
  const exact = !parsed.keepAspect && !parsed.fill;
  if (exact && known(source) && !matchesAspect(parsed.width!, parsed.height!, source)) return fallback;
  const [w, h] = size ?? [parsed.width, parsed.height];
  const sides = { width: w === undefined ? "" : String(w), height: h === undefined ? "" : String(h) };
  if (parsed.fill || exact || (parsed.width && parsed.height && parsed.width !== parsed.height)) {
    return { ...fallback, ...sides, enabled: true, mode: "box", lock: !parsed.fill, value: "" };
  }
  const mode: ResizeMode = parsed.width && parsed.height ? "long" : parsed.width ? "width" : "height";
  return { ...fallback, ...sides, enabled: true, mode, value: String(parsed.width ?? parsed.height) };
}

export function switchResizeMode(state: ResizeState, mode: ResizeMode, { source }: ResizeContext = {}): ResizeState {
  if (!known(source)) return { ...state, mode, unit: "pixels", value: state.unit === "percent" ? "" : state.value };
  const size = resizedDimensions(resizeValueFromState(state, { source }), source.width, source.height) ?? [source.width, source.height];
  const [w, h] = size;
  const value = mode === "long" ? Math.max(w, h) : mode === "width" ? w : mode === "height" ? h : Math.max(w, h);
  return { ...state, mode, unit: "pixels", value: String(value), width: String(w), height: String(h) };
}

/** Typing one box side; with the lock on and a known single source the other side follows. */
export function setBoxSide(state: ResizeState, side: "width" | "height", text: string, { source, batch = false }: ResizeContext = {}): ResizeState {
  const next = { ...state, [side]: text };
  const n = Number(text);
  if (!state.lock || batch || !known(source) || !(n > 0)) return next;
  const other = side === "width" ? "height" : "width";
  return { ...next, [other]: String(round((n * source[other]) / source[side])) };
}
