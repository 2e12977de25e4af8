import { describe, expect, it } from "vitest";
import {
  applyCropToBatch,
  barHeight,
  clampTrimEnd,
  clampTrimStart,
  cropAllowed,
  formatTrimTime,
  initialTrimRange,
  isGifSource,
  placeholderPeaks,
  thumbnailCount,
  thumbnailTimes,
  waveformPeaks,
} from "./cropPanels";

describe("trim panel rules", () => {
  it("keeps at least 0.1 s between the handles", () => {
    expect(clampTrimStart(9.95, 10)).toBeCloseTo(9.9, 9);
    expect(clampTrimStart(-3, 10)).toBe(0);
    expect(clampTrimEnd(2.05, 2, 60)).toBeCloseTo(2.1, 9);
    expect(clampTrimEnd(99, 2, 60)).toBe(60);
    expect(clampTrimEnd(30, 2, 60)).toBe(30);
  });

  it.each([
    [0, "00:00.000"],
    [61.5, "01:01.500"],
    [3599.9994, "59:59.999"],
    [59.9996, "01:00.000"],
    [Number.NaN, "00:00.000"],
    [undefined, "00:00.000"],
  ])("writes %s as %s", (seconds, text) => {
    expect(formatTrimTime(seconds)).toBe(text);
  });

  it("starts from the initial range, else the whole length", () => {
    expect(initialTrimRange(60)).toEqual({ start: 0, end: 60 });
    expect(initialTrimRange(60, { start: 5, duration: 10 })).toEqual({ start: 5, end: 15 });
    expect(initialTrimRange(60, { start: 5, end: 20, duration: 1 })).toEqual({ start: 5, end: 20 });
  });

  it("spaces thumbnails over the duration and fills the strip", () => {
    expect(thumbnailCount(500, 71)).toBe(8);
    expect(thumbnailCount(0, 71)).toBe(0);
    expect(thumbnailTimes(30, 2)).toEqual([5, 15]);
  });

  it("normalises the waveform to its loudest window", () => {
    const samples = new Float32Array(1500);
    samples[0] = -0.5;
    samples[1499] = 0.25;
    const peaks = waveformPeaks(samples, 750);
    expect(peaks).toHaveLength(750);
    expect(peaks[0]).toBe(1);
    expect(peaks[749]).toBe(0.5);
    expect(peaks[300]).toBe(0);
    expect(waveformPeaks(new Float32Array(0), 3)).toEqual([0, 0, 0]);
    const placeholder = placeholderPeaks(750, () => 0.999);
    expect(Math.max(...placeholder)).toBeLessThanOrEqual(0.8);
    expect(Math.min(...placeholderPeaks(10, () => 0))).toBe(0.3);
    expect(barHeight(0, 40)).toBe(2);
    expect(barHeight(1, 40)).toBeCloseTo(28.8, 9);
  });
});

describe("crop rules", () => {
  it("recognises a GIF by its data address or name", () => {
    expect(isGifSource("data:image/gif;base64,R0lG")).toBe(true);
    expect(isGifSource("blob:x", "anim.GIF")).toBe(true);
    expect(isGifSource("blob:x", "photo.png")).toBe(false);
  });

  it("applies a crop to the batch only where the target allows one", () => {
    const [png, mp4, mp3] = [{ name: "a.png" }, { name: "b.mp4" }, { name: "c.mp3" }];
    const crop = { x: 1, y: 2, width: 30, height: 40 };
    const next = applyCropToBatch([png, mp4, mp3], new Map([[png, crop]]), crop, "gif");
    expect(cropAllowed("c.mp3", "gif")).toBe(false);
    expect(next.get(mp4)).toEqual(crop);
    expect(next.get(mp4)).not.toBe(crop);
    expect(next.has(mp3)).toBe(false);
    expect(applyCropToBatch([png, mp3], new Map(), crop, "mp3").size).toBe(0);
  });
});
