// @vitest-environment node
import { describe, expect, it } from "vitest";
import { trimmedDuration } from "./estimates";

describe("trimmedDuration", () => {
  it.each([
    ["no edit", 60, null, 60],
    ["a start and an end", 60, { start: 10, end: 25 }, 15],
    ["an end past the source", 60, { start: 50, end: 90 }, 10],
    ["a negative start", 60, { start: -5, end: 10 }, 10],
    ["an end before the start", 60, { start: 30, end: 20 }, 0],
    ["no duration and no end", 0, { start: 3 }, 0],
    ["no duration but an end", null, { start: 3, end: 8 }, 5],
    ["cuts alone change nothing", 60, { start: 0, end: 60, cuts: [10, 20] }, 60],
    ["a removed section", 60, { start: 0, end: 60, removed: [{ start: 10, end: 20 }] }, 50],
    ["a doubled speed", 60, { start: 0, end: 20, speeds: [{ start: 0, end: 10, rate: 2 }] }, 15],
  ])("%s", (_, duration, edit, expected) => {
    expect(trimmedDuration(duration, edit)).toBeCloseTo(expected, 9);
  });
});
