// How far a conversion has got, read from its log: FFmpeg's first
// "Duration:" of its input, then each "time=" of its stats lines; the page
// converters' "page 3/10" lines. A batch adds its files up; time left is the
// elapsed time stretched by what is still to do.

/** Seconds of an "H:M:S(.frac)" stamp; null for N/A, negative or malformed text. */
export function parseStamp(text: string): number | null {
  const parts = text.trim().split(":");
  if (parts.length !== 3 || parts.some((p) => !/^\d+(\.\d+)?$/.test(p))) return null;
  const [h, m, s] = parts.map(Number) as [number, number, number];
  return h * 3600 + m * 60 + s;
}

const DURATION = /^\s*Duration:\s*([^,\s]+)/;
const TIME = /(?:^|\s)time=\s*(\S+)/;

export interface RunProgress {
  /** One line of the run's log; the run's fraction (0..1) when the line moved it, else null. */
  line(text: string): number | null;
  /** The last fraction read, 0 before any. */
  readonly fraction: number;
}

/**
 * Follows one FFmpeg run. `expectedSeconds` (a trim's length) caps the
 * duration read from the input. Lines before a duration, lines without a
 * readable "time=" and a time of N/A leave the fraction as it was; it never
 * goes back and never passes 1.
 */
export function followFfmpeg(expectedSeconds: number | null = null): RunProgress {
  let duration: number | null = null;
  let fraction = 0;
  return {
    get fraction() {
      return fraction;
    },
    line(text) {
      if (duration === null) {
        const found = DURATION.exec(text);
        const seconds = found ? parseStamp(found[1]!) : null;
        if (seconds !== null && seconds > 0) duration = expectedSeconds && expectedSeconds > 0 ? Math.min(seconds, expectedSeconds) : seconds;
        return null;
      }
      // Most lines of a busy run are no stats line; the plain search rules them out fast.
      const time = text.includes("time=") ? TIME.exec(text) : null;
      const at = time ? parseStamp(time[1]!) : null;
      if (at === null) return null;
      const next = Math.min(1, Math.max(fraction, at / duration));
      fraction = next;
      return fraction;
    },
  };
}

/** The length "-t" gives in an argument list (seconds or a stamp), or null. */
export function limitedSeconds(args: readonly string[]): number | null {
  const at = args.lastIndexOf("-t");
  if (at < 0) return null;
  const value = args[at + 1] ?? "";
  if (/^\d+(\.\d+)?$/.test(value)) return Number(value);
  return parseStamp(value);
}

/** A batch's overall fraction: files done count whole, running files by their own fraction. */
export function batchFraction(total: number, done: number, running: Iterable<number>): number {
  if (total <= 0) return 0;
  let sum = done;
  for (const f of running) sum += Math.min(1, Math.max(0, f));
  return Math.min(1, sum / total);
}

/** Seconds still to go at the pace so far; null until there is a pace to go by. */
export function secondsLeft(fraction: number, elapsedMs: number): number | null {
  if (!(fraction >= 0.01) || fraction >= 1 || !(elapsedMs >= 1000)) return null;
  return Math.round(((elapsedMs / 1000) * (1 - fraction)) / fraction);
}

/** "45 s", "2 min 05 s", "1 h 02 min". */
export function formatDuration(seconds: number): string {
  const s = Math.max(0, Math.round(seconds));
  if (s < 60) return `${s} s`;
  if (s < 3600) return `${Math.floor(s / 60)} min ${String(s % 60).padStart(2, "0")} s`;
  return `${Math.floor(s / 3600)} h ${String(Math.floor((s % 3600) / 60)).padStart(2, "0")} min`;
}

// "[3/10] …" and "Converting page 3/10 …", "Reading page 3 of 10...": the
// page converters' own words for the page they are on.
const PAGE = /^(?:\[(\d+)\/(\d+)\]|(?:Converting|Processing|Embedding|Reading|Rendering)\b.*?\bpage (\d+)(?:\/| of )(\d+))/i;

/** The share before the page a line says is being worked on, or null. */
export function pageFraction(line: string): number | null {
  const m = PAGE.exec(line.trim());
  if (!m) return null;
  const [p, n] = [Number(m[1] ?? m[3]), Number(m[2] ?? m[4])];
  return n > 0 && p >= 1 && p <= n ? (p - 1) / n : null;
}

/** Follows one file's conversion through either kind of line; never goes back. */
export function followConversion(args: readonly string[] = []): RunProgress {
  const ffmpeg = followFfmpeg(limitedSeconds(args));
  let fraction = 0;
  return {
    get fraction() {
      return fraction;
    },
    line(text) {
      const read = ffmpeg.line(text) ?? pageFraction(text);
      if (read === null) return null;
      fraction = Math.min(1, Math.max(fraction, read));
      return fraction;
    },
  };
}

/** What the progress bar shows: the batch's percentage and, once known, the seconds left. */
export interface ProgressShown {
  percent: number;
  secondsLeft: number | null;
}

/**
 * The batch's progress apart from the view's state, so a new percentage
 * renders the bar alone and not the whole view. Listeners hear only changes.
 */
export interface ProgressStore {
  get(): ProgressShown;
  set(percent: number, secondsLeft?: number | null): void;
  subscribe(listener: () => void): () => void;
}

export function createProgressStore(): ProgressStore {
  let shown: ProgressShown = { percent: 0, secondsLeft: null };
  const listeners = new Set<() => void>();
  return {
    get: () => shown,
    set(percent, secondsLeft = null) {
      if (percent === shown.percent && secondsLeft === shown.secondsLeft) return;
      shown = { percent, secondsLeft };
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
  };
}
