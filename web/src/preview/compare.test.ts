import { describe, expect, it } from "vitest";
import { speedSegments } from "../conversion/edits";
import {
  afterBadgeDetail,
  aspectCrop,
  evenCrop,
  formatPreviewSize,
  normalizeCrop,
  playbackPoint,
  previewMessage,
  previewToSourceTime,
  sourceToPreviewTime,
  splitGripPosition,
} from "./compare";
import {
  alignBeforeStart,
  followAudibleAfter,
  followSource,
  INITIAL_LEAD,
  INITIAL_SILENT,
  onScreen,
  snapWhilePaused,
  withSeekLag,
} from "./sync";

describe("normalizeCrop", () => {
  it.each([
    ["whole pixels", { x: 10.4, y: 20.6, width: 100.5, height: 50.2 }, { x: 10, y: 21, width: 101, height: 50 }],
    ["a box dragged past the right and bottom edges", { x: 1800, y: 1000, width: 400, height: 300 }, { x: 1520, y: 780, width: 400, height: 300 }],
    ["a negative position", { x: -50, y: -1, width: 10, height: 10 }, { x: 0, y: 0, width: 10, height: 10 }],
    ["a width of 0 becomes 1", { x: 5, y: 5, width: 0, height: 0 }, { x: 5, y: 5, width: 1, height: 1 }],
    ["missing sizes mean the whole frame", { x: 30 }, { x: 0, y: 0, width: 1920, height: 1080 }],
    ["a box larger than the frame", { x: 0, y: 0, width: 5000, height: 5000 }, { x: 0, y: 0, width: 1920, height: 1080 }],
  ])("%s", (_name, crop, expected) => {
    expect(normalizeCrop(crop, 1920, 1080)).toEqual(expected);
  });

  it.each([
    ["odd sizes and offsets go down to even", { x: 41, y: 21, width: 161, height: 121 }, 320, 240, { x: 40, y: 20, width: 160, height: 120 }],
    ["a 1-pixel box becomes 2 × 2", { x: 0, y: 0, width: 1, height: 1 }, 320, 240, { x: 0, y: 0, width: 2, height: 2 }],
    ["the whole of an odd frame keeps inside it", { x: 0, y: 0, width: 321, height: 241 }, 321, 241, { x: 0, y: 0, width: 320, height: 240 }],
  ])("a video crop: %s", (_name, crop, width, height, expected) => {
    expect(evenCrop(crop, width, height)).toEqual(expected);
  });

  it("keeps an aspect preset's box inside the frame", () => {
    // 16:9 on a portrait source: as wide as the source, x and y kept where they fit.
    expect(aspectCrop({ x: 0, y: 100, width: 50, height: 50 }, 16 / 9, 1080, 1920)).toEqual({ x: 0, y: 100, width: 1080, height: 608 });
    // With x > 0 the preset's full-width box would leave the frame: it moves back inside.
    expect(aspectCrop({ x: 300, y: 0, width: 50, height: 50 }, 16 / 9, 1080, 1920)).toEqual({ x: 0, y: 0, width: 1080, height: 608 });
    expect(aspectCrop({ x: 100, y: 100 }, 1, 1920, 1080)).toEqual({ x: 100, y: 0, width: 1080, height: 1080 });
  });
});

describe("playback inside a trim", () => {
  const trim = { start: 2, end: 10, removed: [{ start: 4, end: 6 }], speeds: [{ start: 6, end: 10, rate: 2 }] };

  it.each([
    ["inside a kept section", 3, { time: 3, rate: 1 }],
    ["inside a faster section", 7, { time: 7, rate: 2 }],
    ["inside a removed section: the next section", 5, { time: 6, rate: 2 }],
    ["before the start: the first section", 0, { time: 2, rate: 1 }],
    ["after the end: the first section again", 11, { time: 2, rate: 1 }],
  ])("%s", (_name, t, expected) => {
    expect(playbackPoint(trim, t)).toEqual(expected);
  });

  it("has no point without kept sections", () => {
    expect(playbackPoint(null, 3)).toBeNull();
    expect(playbackPoint({ start: 5, end: 1 }, 3)).toBeNull();
  });

  it("maps source time into a partial preview and back", () => {
    const sections = speedSegments(trim);
    const output = { start: 3 };
    // 7 s of source: 2 s kept before the cut, then 1 s at double speed; the preview began at 3 (1 s in).
    expect(sourceToPreviewTime(sections, output, 7)).toBeCloseTo(1.5, 9);
    expect(previewToSourceTime(sections, output, 1.5)).toBeCloseTo(7, 9);
    expect(sourceToPreviewTime(sections, { start: 3, sourcePreview: true }, 7)).toBe(7);
    expect(previewToSourceTime(sections, output, 1.5, true)).toBe(1.5);
  });
});

describe("texts", () => {
  it.each([
    [999_999, "1000.0 KB"],
    [1_000_000, "1.0 MB"],
    [12_345, "12.3 KB"],
    [0, "0.0 KB"],
    [Number.NaN, null],
    ["5", null],
  ])("formatPreviewSize(%s) is %s", (bytes, text) => {
    expect(formatPreviewSize(bytes)).toBe(text);
  });

  it("keeps the split's grip 15 px inside each edge", () => {
    expect(splitGripPosition(0, 400)).toBe(15);
    expect(splitGripPosition(100, 400)).toBe(385);
    expect(splitGripPosition(50, 400)).toBe(200);
  });

  it("picks the first message that holds", () => {
    expect(previewMessage({ sourceError: "bad", memoryLimitKnown: false, unplayable: true })).toBe("bad");
    expect(previewMessage({ memoryLimitKnown: false, unplayable: true })).toBe("Preview paused by the memory limit in Settings.");
    expect(previewMessage({ memoryLimitKnown: true, unplayable: true, previewError: "x" })).toMatch(/codec cannot be played/);
    expect(previewMessage({ memoryLimitKnown: true, unplayable: false, previewError: "TypeError: Failed to fetch" })).toMatch(/^Couldn't download the converter/);
    expect(previewMessage({ memoryLimitKnown: true, unplayable: false, previewError: "ffmpeg exited with code 1" })).toBe("ffmpeg exited with code 1");
    expect(previewMessage({ memoryLimitKnown: true, unplayable: false })).toBeNull();
  });

  it("picks the after badge's detail", () => {
    const base = { stale: false, output: null, noEncode: false, sourceSize: 2_000_000, outputSize: null, loading: false };
    expect(afterBadgeDetail({ ...base, stale: true, output: { draft: true } })).toBe("Updating preview…");
    expect(afterBadgeDetail({ ...base, output: { draft: true } })).toBe("Draft preview");
    expect(afterBadgeDetail({ ...base, noEncode: true, outputSize: 5 })).toBe("2.0 MB");
    expect(afterBadgeDetail({ ...base, output: { estimatedBytes: 1500 }, outputSize: 99 })).toBe("~1.5 KB estimated");
    expect(afterBadgeDetail({ ...base, output: {}, outputSize: 2500 })).toBe("2.5 KB");
    expect(afterBadgeDetail({ ...base, loading: true })).toBe("Updating preview…");
    expect(afterBadgeDetail(base)).toBeNull();
  });

  // A part of the source converted stands for the whole only when it is scaled; otherwise the text says it is a part.
  it.each([
    ["a clip scaled to the whole", { stage: "clip", estimatedBytes: 600_000 }, 57_000, "~600.0 KB estimated"],
    ["a clip nothing could scale", { stage: "clip", estimatedBytes: null }, 57_000, "57.0 KB for the sample only"],
    ["frames nothing could scale", { stage: "frames" }, 3_000, "3.0 KB for the sample only"],
    ["a first page nothing could scale", { stage: "pages", previewPages: 1 }, 14_600, "14.6 KB for the sample only"],
    ["three pages scaled to the document", { stage: "sample", previewPages: 3, estimatedBytes: 928_000 }, 40_000, "Sample preview · ~928.0 KB estimated"],
    ["three pages without a page count", { stage: "sample", previewPages: 3 }, 40_000, "Sample preview"],
    ["the whole output is its own size", { stage: "full" }, 665_000, "665.0 KB"],
  ])("%s", (_name, output, outputSize, expected) => {
    expect(afterBadgeDetail({ stale: false, noEncode: false, sourceSize: null, loading: false, output, outputSize })).toBe(expected);
  });
});

describe("synchronisation", () => {
  it("counts the after side on screen within 0.12 s while playing, 0.05 s paused, never while seeking", () => {
    expect(onScreen(0.11, true, false)).toBe(true);
    expect(onScreen(0.11, false, false)).toBe(false);
    expect(onScreen(-0.04, false, false)).toBe(true);
    expect(onScreen(0, true, true)).toBe(false);
  });

  it("snaps a paused after side beyond 1/240 s, or 1/60 s while a resume waits", () => {
    expect(snapWhilePaused(0.005, false)).toBe(true);
    expect(snapWhilePaused(0.004, false)).toBe(false);
    expect(snapWhilePaused(0.015, true)).toBe(false);
    expect(snapWhilePaused(0.017, true)).toBe(true);
  });

  it("moves the source to a leading after side and backs off from 1 s to 4 s", () => {
    let state = withSeekLag(INITIAL_LEAD, 0.3);
    const backoffs: number[] = [];
    const times = [0, 1000, 3000, 7000, 11000, 30000];
    for (const now of times) {
      const d = followAudibleAfter(state, { drift: 0.8, remaining: 10, afterInSource: 5, now });
      if (d.kind === "resync") {
        expect(d.sourceTime).toBeCloseTo(5.3, 9);
        backoffs.push(d.state.backoff);
      }
      state = d.state;
    }
    // 1000 after the first; within 3 s + the interval doubles; a quiet spell returns to 1000.
    expect(backoffs).toEqual([1000, 2000, 4000, 4000, 4000, 1000]);
    // Too little left of the after side: no move, the rate follows instead.
    expect(followAudibleAfter(INITIAL_LEAD, { drift: 0.8, remaining: 0.4, afterInSource: 5, now: 0 }).kind).toBe("rate");
    expect(withSeekLag(INITIAL_LEAD, 2).seekLag).toBe(0.5);
  });

  it.each([
    ["small drift keeps rate 1", 1, 0.03, 1],
    ["a drift past 0.06 s speeds the source up", 1, 0.08, 1.04],
    ["steps of 0.02, rounded", 1, 0.1, 1.06],
    ["an after side behind slows the source", 1, -0.3, 0.9],
    ["a factor in use stays until drift is under 0.02 s", 1.02, 0.03, 1.02],
    ["and returns to 1 below it", 1.02, 0.019, 1],
  ])("drift factor: %s", (_name, factor, drift, expected) => {
    const state = { ...INITIAL_LEAD, factor, factorChangedAt: -Infinity };
    const d = followAudibleAfter(state, { drift, remaining: 10, afterInSource: 0, now: 1000 });
    expect(d.kind).toBe("rate");
    if (d.kind === "rate") expect(d.factor).toBeCloseTo(expected, 9);
  });

  it("changes the drift factor at most every 250 ms", () => {
    const first = followAudibleAfter(INITIAL_LEAD, { drift: 0.08, remaining: 10, afterInSource: 0, now: 1000 });
    const soon = followAudibleAfter(first.state, { drift: 0.3, remaining: 10, afterInSource: 0, now: 1249 });
    expect(soon.kind === "rate" && soon.factor).toBeCloseTo(1.04, 9);
    const later = followAudibleAfter(first.state, { drift: 0.3, remaining: 10, afterInSource: 0, now: 1250 });
    expect(later.kind === "rate" && later.factor).toBeCloseTo(1.1, 9);
  });

  it("nudges a silent after video with hysteresis and jumps it at most every 400 ms", () => {
    let s = followSource(INITIAL_SILENT, { drift: 0.04, expected: 3, afterDuration: 10, now: 0 });
    expect(s).toMatchObject({ kind: "rate", rate: 1, state: { correcting: false } });
    s = followSource(s.state, { drift: 0.05, expected: 3, afterDuration: 10, now: 10 });
    expect(s.kind === "rate" && s.rate).toBeCloseTo(0.96, 9);
    s = followSource(s.state, { drift: 0.02, expected: 3, afterDuration: 10, now: 20 });
    expect(s.kind === "rate" && s.state.correcting).toBe(true);
    s = followSource(s.state, { drift: -0.014, expected: 3, afterDuration: 10, now: 30 });
    expect(s).toMatchObject({ kind: "rate", rate: 1, state: { correcting: false } });
    const jump = followSource(INITIAL_SILENT, { drift: 0.5, expected: 9.99, afterDuration: 10, now: 100 });
    expect(jump).toMatchObject({ kind: "jump", afterTime: 9.98 });
    expect(followSource(jump.state, { drift: 0.5, expected: 3, afterDuration: 10, now: 499 }).kind).toBe("rate");
    expect(followSource(jump.state, { drift: 0.5, expected: 3, afterDuration: 10, now: 500 })).toMatchObject({ kind: "jump", afterTime: 3.05 });
  });

  it("aligns a paused audible after side only past 0.03 s", () => {
    expect(alignBeforeStart(0.03, 4, 10)).toBeNull();
    expect(alignBeforeStart(-0.031, 4, 10)).toBe(4);
    expect(alignBeforeStart(0.5, 12, 10)).toBe(9.98);
  });
});
