// @vitest-environment node
import { describe, expect, it, vi } from "vitest";
import { AnimatedPlayback, exposeMedia, type Paintable } from "./animatedPlayback";

function setup(duration = 2) {
  let now = 0;
  let frames: (() => void)[] = [];
  const env = {
    now: () => now,
    requestFrame: (cb: () => void) => frames.push(cb),
    cancelFrame: () => {},
  };
  const painted: number[] = [];
  const pending: (() => void)[] = [];
  let hold = false;
  const painter: Paintable & { closed: boolean } = {
    closed: false,
    paint: (t) => {
      painted.push(t);
      if (!hold) return Promise.resolve();
      return new Promise<void>((resolve) => pending.push(resolve));
    },
    close() {
      this.closed = true;
    },
  };
  const calls: string[] = [];
  const playback = new AnimatedPlayback(
    { onPlay: () => calls.push("play"), onPause: () => calls.push("pause"), onEnded: () => calls.push("ended"), onError: (e) => calls.push(`error ${(e as Error).message}`) },
    env,
  );
  const frame = async () => {
    const run = frames;
    frames = [];
    run.forEach((cb) => cb());
    await Promise.resolve();
    await Promise.resolve();
  };
  return {
    playback, painter, painted, calls, frame,
    advance: (ms: number) => (now += ms),
    hold: (on: boolean) => (hold = on),
    release: async () => {
      pending.splice(0).forEach((r) => r());
      await new Promise((r) => setTimeout(r, 0));
    },
    load: () => playback.load(painter, { duration, width: 4, height: 3 }),
  };
}

describe("AnimatedPlayback", () => {
  it("paints time 0 on load, runs its clock at the rate while playing and holds it paused", async () => {
    const s = setup();
    await s.load();
    expect([s.painted, s.playback.readyState, s.playback.paused, s.playback.videoWidth]).toEqual([[0], 2, true, 4]);
    s.advance(500);
    expect(s.playback.currentTime).toBe(0);
    await s.playback.play();
    s.advance(500);
    expect(s.playback.currentTime).toBeCloseTo(0.5);
    s.playback.playbackRate = 2;
    s.advance(250);
    expect(s.playback.currentTime).toBeCloseTo(1);
    s.playback.playbackRate = 0.01;
    expect(s.playback.playbackRate).toBe(0.1);
    s.playback.pause();
    s.advance(5000);
    expect(s.playback.currentTime).toBeCloseTo(1);
    expect(s.calls).toEqual(["play", "pause"]);
  });

  it("stops at the end, marks it ended, and plays again from 0", async () => {
    const s = setup(1);
    await s.load();
    await s.playback.play();
    s.advance(1500);
    await s.frame();
    expect([s.playback.paused, s.playback.ended, s.playback.currentTime]).toEqual([true, true, 1]);
    expect(s.calls).toEqual(["play", "pause", "ended"]);
    expect(s.painted.at(-1)).toBe(1);
    await s.playback.play();
    expect([s.playback.currentTime, s.playback.ended]).toEqual([0, false]);
  });

  it("clamps seeks, stays seeking until painted, never overlaps paints and paints only the newest time next", async () => {
    const s = setup(2);
    await s.load();
    s.hold(true);
    s.playback.currentTime = 5;
    expect([s.playback.currentTime, s.playback.seeking]).toEqual([2, true]);
    s.playback.currentTime = 0.5;
    s.playback.currentTime = 0.7;
    s.playback.currentTime = -3;
    expect(s.painted).toEqual([0, 2]);
    s.hold(false);
    await s.release();
    expect(s.painted).toEqual([0, 2, 0]);
    expect(s.playback.seeking).toBe(false);
  });

  it("reports paint failures and keeps going; exposed on an element like a media element", async () => {
    const s = setup(2);
    await s.load();
    s.painter.paint = vi.fn(async () => Promise.reject(new Error("Could not decode animation frame")));
    const element = {} as Record<string, unknown>;
    exposeMedia(element, s.playback);
    element.currentTime = 1.5;
    await new Promise((r) => setTimeout(r, 0));
    expect(s.calls).toEqual(["error Could not decode animation frame"]);
    expect([element.currentTime, element.duration, element.paused]).toEqual([1.5, 2, true]);
    await (element.play as () => Promise<void>)();
    expect(element.paused).toBe(false);
    s.playback.stop();
    expect(s.painter.closed).toBe(true);
  });
});
