import { describe, expect, it } from "vitest";
import { createUtilityFitter, utilityHeight } from "./utilityFit";

function harness(heights: number[], failSend = false) {
  const frames: Array<() => void> = [];
  const sent: number[] = [];
  const errors: unknown[] = [];
  let measurements = 0;
  const fitter = createUtilityFitter({
    measure: () => heights[Math.min(measurements++, heights.length - 1)],
    send: (h) => {
      sent.push(h);
      return failSend ? Promise.reject("window not found: update") : Promise.resolve(null);
    },
    requestFrame: (cb) => frames.push(cb),
    cancelFrame: (handle) => {
      frames[handle - 1] = () => {};
    },
    onError: (e) => errors.push(e),
  });
  const flush = () => frames.splice(0).forEach((f) => f());
  return { fitter, frames, sent, errors, flush, measured: () => measurements };
}

describe("utilityHeight", () => {
  it.each([
    [300, 24, 24, 348],
    [300.2, 24, 24, 349],
    [0, 24, 24, 48],
    [99.999, 0.5, 0.5, 101],
  ])("content %d with padding %d/%d needs %d", (content, top, bottom, expected) => {
    expect(utilityHeight(content, top, bottom)).toBe(expected);
  });
});

describe("createUtilityFitter", () => {
  it("sends once per change and nothing when the height stays", () => {
    const h = harness([348, 348, 358, 358]);
    h.fitter.schedule();
    h.flush();
    h.fitter.schedule();
    h.flush();
    h.fitter.schedule();
    h.flush();
    h.fitter.schedule();
    h.flush();
    expect(h.sent).toEqual([348, 358]);
  });

  it("coalesces several changes within one frame into one measurement", () => {
    const h = harness([348, 400]);
    h.fitter.schedule();
    h.fitter.schedule();
    h.fitter.schedule();
    expect(h.frames).toHaveLength(1);
    h.flush();
    expect(h.measured()).toBe(1);
    expect(h.sent).toEqual([348]);
  });

  it("stops measuring once disposed", () => {
    const h = harness([348]);
    h.fitter.schedule();
    h.fitter.dispose();
    h.flush();
    h.fitter.schedule();
    expect(h.sent).toEqual([]);
    expect(h.frames).toHaveLength(0);
  });

  it("reports a failed send without throwing", async () => {
    const h = harness([348], true);
    h.fitter.schedule();
    h.flush();
    await Promise.resolve();
    await Promise.resolve();
    expect(h.errors).toEqual(["window not found: update"]);
  });
});
