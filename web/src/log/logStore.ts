// The log of one window: an append-only list of lines with the time each
// arrived. Lines live in fixed-size chunks, so adding one costs the same
// however long the log already is (no copy of the lines, no text of the
// whole log); readers ask for the lines they show.

export type LogListener = () => void;

export interface TimedLine {
  /** performance.now() when the line was appended. */
  at: number;
  text: string;
}

export class LogStore {
  private readonly chunkSize: number;
  private readonly clock: () => number;
  private readonly texts: string[][] = [];
  private readonly times: Float64Array[] = [];
  private count = 0;
  private readonly listeners = new Set<LogListener>();

  /** The default chunk keeps each allocation small; `clock` must never go back (tests hand in their own). */
  constructor({ chunkSize = 4096, clock = now }: { chunkSize?: number; clock?: () => number } = {}) {
    this.chunkSize = Math.max(1, Math.floor(chunkSize));
    this.clock = clock;
  }

  get size(): number {
    return this.count;
  }

  /** Adds one line (a line break in it stays part of that line); answers its index. */
  append(text: string): number {
    const at = this.clock();
    const offset = this.count % this.chunkSize;
    if (offset === 0) {
      this.texts.push(new Array<string>(this.chunkSize));
      this.times.push(new Float64Array(this.chunkSize));
    }
    this.texts[this.texts.length - 1]![offset] = text;
    this.times[this.times.length - 1]![offset] = at;
    const index = this.count++;
    for (const listener of this.listeners) listener();
    return index;
  }

  /** The line at `index`; undefined outside 0..size-1. */
  line(index: number): string | undefined {
    if (!Number.isInteger(index) || index < 0 || index >= this.count) return undefined;
    return this.texts[Math.floor(index / this.chunkSize)]![index % this.chunkSize];
  }

  /** When the line at `index` arrived; undefined outside 0..size-1. */
  timeOf(index: number): number | undefined {
    if (!Number.isInteger(index) || index < 0 || index >= this.count) return undefined;
    return this.times[Math.floor(index / this.chunkSize)]![index % this.chunkSize];
  }

  /** The newest line, "" for an empty log. */
  newest(): string {
    return this.count === 0 ? "" : this.line(this.count - 1)!;
  }

  /** Lines from..to-1, clamped to the log. */
  slice(from = 0, to = this.count): string[] {
    const start = Math.max(0, Math.floor(from));
    const end = Math.min(this.count, Math.floor(to));
    const out: string[] = [];
    for (let i = start; i < end; i++) out.push(this.line(i)!);
    return out;
  }

  /** Lines from..to-1 joined by "\n": a copy for saving or the clipboard, as long as the log. */
  text(from = 0, to = this.count): string {
    return this.slice(from, to).join("\n");
  }

  /** The lines that arrived at or after `since`, with their times. */
  since(since: number): TimedLine[] {
    // Times only grow, so the first line at or after `since` is found by halving.
    let low = 0;
    let high = this.count;
    while (low < high) {
      const mid = (low + high) >> 1;
      if (this.timeOf(mid)! < since) low = mid + 1;
      else high = mid;
    }
    const out: TimedLine[] = [];
    for (let i = low; i < this.count; i++) out.push({ at: this.timeOf(i)!, text: this.line(i)! });
    return out;
  }

  /** Calls `listener` after every append, synchronously; answers the function that ends it. */
  subscribe(listener: LogListener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
}

function now(): number {
  return typeof performance !== "undefined" ? performance.now() : Date.now();
}
