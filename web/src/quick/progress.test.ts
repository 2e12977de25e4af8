import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ConversionSession } from "../converter/session";
import { createQuickProgress, type QuickProgressView } from "./progress";
import type { QuickItem, QuickJob } from "./types";

const job = { files: ["/m/a.wav", "/m/b.wav"], action: { action: "convert", format: "mp3" } } as unknown as QuickJob;
const item = (path: string): QuickItem => ({ path, inputFormat: "wav", target: "mp3", compress: false, extraArgs: [] });
const [a, b] = [item("/m/a.wav"), item("/m/b.wav")];

let clock = 0;
let published: (QuickProgressView | null)[];
let cancelled: number;
const session = { cancel: async () => void cancelled++ } as unknown as ConversionSession;

beforeEach(() => {
  vi.useFakeTimers();
  clock = 0;
  published = [];
  cancelled = 0;
});
afterEach(() => vi.useRealTimers());

function start() {
  const progress = createQuickProgress({ title: () => "Converting to MP3…", showAfterMs: 2000, now: () => clock, publish: (v) => published.push(v), publishEveryMs: 500 });
  progress.observer.onConversionStart!({ job, items: [a, b], session });
  return progress;
}

describe("createQuickProgress", () => {
  it("shows nothing for a job that ends before its moment, and publishes its start and end", () => {
    const progress = start();
    clock = 1500;
    vi.advanceTimersByTime(1500);
    progress.observer.onConversionEnd!();
    vi.advanceTimersByTime(5000);
    expect(progress.snapshot()).toBeNull();
    expect(published.map((v) => v && [v.done, v.total, v.shown])).toEqual([[0, 2, false], null]);
  });

  it("adds each file's FFmpeg time against its duration to the finished files, and shows after its moment", () => {
    const progress = start();
    const { onFile, onArguments, onLog } = progress.observer;
    onFile!(a.path, { status: "converting" });
    onArguments!({ item: a, args: ["-i", a.path] });
    onFile!(b.path, { status: "converting" });
    onLog!("  Duration: 00:01:40.00, bitrate: 1411 kb/s", a);
    onLog!("  Duration: 00:00:10.00, bitrate: 1411 kb/s", b);
    clock = 10000;
    onLog!("size= 1kB time=00:00:50.00 bitrate=1kbits/s", a);
    expect(progress.snapshot()).toMatchObject({ fraction: 0.25, done: 0, current: "b.wav", shown: false });
    // A quarter in 10 s: 30 s to go.
    expect(progress.snapshot()!.secondsLeft).toBe(30);
    vi.advanceTimersByTime(2000);
    expect(progress.snapshot()!.shown).toBe(true);
    onFile!(b.path, { status: "failed", error: "Invalid data" });
    expect(progress.snapshot()).toMatchObject({ done: 1, fraction: 0.75 });
    onFile!(a.path, { status: "done" });
    expect(progress.snapshot()).toMatchObject({ done: 2, fraction: 1 });
  });

  it("publishes file changes at once and fraction changes at most every half second", () => {
    const progress = start();
    const { onFile, onLog } = progress.observer;
    onFile!(a.path, { status: "converting" });
    onLog!("  Duration: 00:01:40.00", a);
    for (const [at, time] of [[100, "00:00:10.00"], [300, "00:00:20.00"], [700, "00:00:30.00"]] as const) {
      clock = at;
      onLog!(`size= 1kB time=${time} bitrate=1kbits/s`, a);
    }
    onFile!(a.path, { status: "done" });
    expect(published.map((v) => v && [v.done, v.fraction])).toEqual([[0, 0], [0, 0], [0, 0.15], [1, 0.5]]);
  });

  it("cancels the running session once, and cannot cancel after the end", async () => {
    const progress = start();
    await progress.cancel();
    await progress.cancel();
    expect(cancelled).toBe(1);
    expect(progress.snapshot()!.cancelling).toBe(true);
    progress.observer.onConversionEnd!();
    await progress.cancel();
    expect(cancelled).toBe(1);
  });

  it("after a cancel that failed, the job still runs and its cancel can be tried again", async () => {
    let refusals = 1;
    const flaky = { cancel: async () => (refusals-- > 0 ? Promise.reject(new Error("kill failed")) : void cancelled++) } as unknown as ConversionSession;
    const progress = createQuickProgress({ title: () => "Converting to MP3…", showAfterMs: 2000, now: () => clock, publish: (v) => published.push(v) });
    progress.observer.onConversionStart!({ job, items: [a, b], session: flaky });
    progress.observer.onFile!(a.path, { status: "converting" });
    await expect(progress.cancel()).rejects.toThrow("kill failed");
    expect(progress.snapshot()).toMatchObject({ cancelling: false, current: "a.wav", done: 0 });
    // The job goes on in step after the failed cancel.
    progress.observer.onFile!(a.path, { status: "completed" });
    expect(progress.snapshot()).toMatchObject({ cancelling: false, done: 1 });
    await progress.cancel();
    expect(cancelled).toBe(1);
    expect(progress.snapshot()!.cancelling).toBe(true);
  });
});
