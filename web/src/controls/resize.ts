// The resize setting's text grammar ("50%", "1280x720>", "800x600^", …),
// shared by the setting control and the tool drivers.

export type ResizeValue =
  | { percent: number }
  | { width?: number; height?: number; keepAspect: boolean; onlyShrink: boolean; fill: boolean };

const SIDE = /^[1-9]\d{0,4}$/;
const side = (text: string | undefined): number | undefined | null => {
  if (!text) return undefined;
  if (!SIDE.test(text)) return null;
  const n = Number(text);
  return n >= 1 && n <= 65535 ? n : null;
};

export function parseResizeValue(text: unknown): ResizeValue | null {
  if (typeof text !== "string") return null;
  const value = text.trim();
  const percent = /^(\d+(?:\.\d+)?|\.\d+)%$/.exec(value);
  if (percent) {
    const p = Number(percent[1]);
    return p > 0 ? { percent: p } : null;
  }
  const geometry = /^(\d*)[xX](\d*)([>!^]?)$/.exec(value);
  if (!geometry) return null;
  const width = side(geometry[1]);
  const height = side(geometry[2]);
  if (width === null || height === null) return null;
  if (width === undefined && height === undefined) return null;
  const mark = geometry[3];
  if ((mark === "!" || mark === "^") && (width === undefined || height === undefined)) return null;
  return {
    ...(width !== undefined ? { width } : {}),
    ...(height !== undefined ? { height } : {}),
    keepAspect: mark !== "!" && mark !== "^",
    onlyShrink: mark === ">",
    fill: mark === "^",
  };
}

export interface ResizeParts {
  width?: number | string | null;
  height?: number | string | null;
  percent?: number | string | null;
  keepAspect?: boolean;
  onlyShrink?: boolean;
  fill?: boolean;
}

const present = (v: unknown) => v !== undefined && v !== null && v !== "";

export function formatResizeValue({
  width,
  height,
  percent,
  keepAspect = true,
  onlyShrink = true,
  fill = false,
}: ResizeParts): string {
  if (present(percent)) {
    const p = Number(percent);
    return Number.isFinite(p) && p > 0 && p !== 100 ? `${p}%` : "";
  }
  const w = present(width) ? String(width) : "";
  const h = present(height) ? String(height) : "";
  if (!w && !h) return "";
  if (fill) return w && h ? `${w}x${h}^` : "";
  if (keepAspect) return `${w}x${h}${onlyShrink ? ">" : ""}`;
  return w && h ? `${w}x${h}!` : "";
}

const round = (x: number) => Math.max(1, Math.floor(x + 0.5));

export function resizedDimensions(value: unknown, width: number, height: number): [number, number] | null {
  const parsed = parseResizeValue(value);
  if (!parsed || !(width > 0) || !(height > 0)) return null;
  if ("percent" in parsed) return [round((width * parsed.percent) / 100), round((height * parsed.percent) / 100)];
  if (!parsed.keepAspect) return [parsed.width!, parsed.height!];
  const ratios = [parsed.width ? parsed.width / width : Infinity, parsed.height ? parsed.height / height : Infinity];
  let factor = Math.min(...ratios);
  if (parsed.onlyShrink) factor = Math.min(1, factor);
  return factor === 1 ? [width, height] : [round(width * factor), round(height * factor)];
}

export function resizeScaleFilter(value: unknown): string | null {
  const parsed = parseResizeValue(value);
  if (!parsed) return null;
  const scaled = (f: string) => `scale=w='max(1,floor(iw*${f}+0.5))':h='max(1,floor(ih*${f}+0.5))'`;
  if ("percent" in parsed) return parsed.percent === 100 ? null : scaled(String(parsed.percent / 100));
  const { width: W, height: H } = parsed;
  if (parsed.fill) {
    const a = `max(${W}/iw,${H}/ih)`;
    return `scale=w='max(${W},floor(iw*${a}+0.5))':h='max(${H},floor(ih*${a}+0.5))',crop=${W}:${H}`;
  }
  if (!parsed.keepAspect) return `scale=w=${W}:h=${H}`;
  let f = W && H ? `min(${W}/iw,${H}/ih)` : W ? `${W}/iw` : `${H}/ih`;
  if (parsed.onlyShrink) f = `min(1,${f})`;
  return scaled(f);
}

const isResizeFlag = (token: string) => token === "-resize" || token === "-geometry";
const COMPLEX = new Set(["-filter_complex", "-lavfi"]);

/** Turns "-resize"/"-geometry" into an FFmpeg scale filter merged into the video filter chain. */
export function mergeResizeIntoFilter(args: readonly string[], output: string): string[] {
  if (!args.some(isResizeFlag)) return [...args];
  const rest: string[] = [];
  let filter: string | null = null;
  for (let i = 0; i < args.length; i++) {
    if (isResizeFlag(args[i]!)) {
      const next = resizeScaleFilter(args[i + 1]);
      if (next) filter = next;
      i++;
      continue;
    }
    rest.push(args[i]!);
  }
  if (!filter || String(output).toLowerCase() === "ico" || rest.some((t) => COMPLEX.has(t))) return rest;
  const inline = rest.findIndex((t) => /^-(?:vf|filter:v)=/.test(t));
  if (inline >= 0) {
    rest[inline] = `${rest[inline]},${filter}`;
    return rest;
  }
  const separate = rest.findIndex((t) => t === "-vf" || t === "-filter:v");
  if (separate >= 0 && separate + 1 < rest.length) {
    const current = rest[separate + 1]!;
    rest[separate + 1] = current ? `${current},${filter}` : filter;
    return rest;
  }
  if (separate >= 0) return [...rest, filter];
  return [...rest, "-vf", filter];
}

/** Puts a crop filter before the resize so ImageMagick crops the source's pixels, not the resized ones. */
export function cropBeforeResize(args: readonly string[]): string[] {
  const resize = args.findIndex(isResizeFlag);
  if (resize < 0) return [...args];
  const vf = args.findIndex((t, i) => i > resize && t === "-vf" && /(^|,)crop=/.test(args[i + 1] ?? ""));
  if (vf < 0) return [...args];
  const pair = args.slice(vf, vf + 2);
  const rest = [...args.slice(0, vf), ...args.slice(vf + 2)];
  return [...rest.slice(0, resize), ...pair, ...rest.slice(resize)];
}
