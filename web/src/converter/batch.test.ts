import { afterEach, describe, expect, it, vi } from "vitest";
import { applyCropToArgs, batchGroupSize, parseMissingTool, runBatch } from "./batch";
import { routeStepArgs } from "./routeArgs";
import { activeSession, beginConversionSession } from "./session";

afterEach(async () => {
  vi.useRealTimers();
  await activeSession()?.finish().catch(() => {});
});

describe("runBatch", () => {
  it.each([
    [7, 3, [3, 3, 1]],
    [7, "0", [3, 3, 1]],
    [2, 5, [2]],
    [3, 1, [1, 1, 1]],
    [4, 2.7, [2, 2]],
    [4, "abc", [3, 1]],
  ])("%i items at concurrency %j run in groups %j", async (count, concurrency, groups) => {
    expect(batchGroupSize(concurrency, count)).toBe(groups[0]);
    vi.useFakeTimers();
    const seen: number[][] = [];
    let running: number[] = [];
    const worker = async (item: number) => {
      running.push(item);
      await Promise.resolve();
      return item;
    };
    const done = runBatch(Array.from({ length: count }, (_, i) => i), {
      concurrency,
      worker: async (item) => {
        const r = await worker(item);
        return r;
      },
    });
    // Each group starts only after the previous group's 100 ms pause.
    for (let g = 0; g < groups.length; g++) {
      await vi.advanceTimersByTimeAsync(0);
      seen.push(running);
      running = [];
      await vi.advanceTimersByTimeAsync(99);
      expect(running).toEqual([]);
      await vi.advanceTimersByTimeAsync(1);
    }
    expect(seen.map((g) => g.length)).toEqual(groups);
    expect(await done).toEqual(Array.from({ length: count }, (_, i) => i));
  });

  it("flattens lists, drops nulls and stops between groups after a cancel", async () => {
    vi.useFakeTimers();
    const session = await beginConversionSession(false);
    const started: number[] = [];
    const done = runBatch([0, 1, 2, 3], {
      concurrency: 2,
      worker: async (item) => {
        started.push(item);
        return item === 0 ? [item, item] : item === 1 ? null : item;
      },
    });
    const outcome = done.then(
      () => "finished",
      (e: Error) => e.name,
    );
    await vi.advanceTimersByTimeAsync(50);
    void session.cancel();
    await vi.advanceTimersByTimeAsync(200);
    expect(await outcome).toBe("AbortError");
    expect(started).toEqual([0, 1]);

    await session.finish();
    const flat = runBatch([0, 1], { concurrency: 2, worker: async (i) => (i === 0 ? [i, i] : null) });
    await vi.advanceTimersByTimeAsync(100);
    expect(await flat).toEqual([0, 0]);
  });
});

describe("per-file arguments", () => {
  it.each([
    [["-vf", "scale=1280:-1,crop=10:10:0:0"], null, ["-vf", "scale=1280:-1"]],
    [["-vf", "crop=10:10:0:0"], null, []],
    [["-an"], { x: 1, y: 2, width: 30, height: 40 }, ["-an", "-vf", "crop=30:40:1:2"]],
    [["-vf", "drawtext=text='a,b',crop=1:1:0:0"], { x: 0, y: 0, width: 8, height: 8 }, ["-vf", "drawtext=text='a,b',crop=8:8:0:0"]],
    [["-vf", "crop=1:1:0:0"], undefined, ["-vf", "crop=1:1:0:0"]],
  ])("crop of %j with %j", (args, crop, expected) => expect(applyCropToArgs(args, crop)).toEqual(expected));

  it("routes an mp4 to ico conversion's arguments to the steps that use them", () => {
    const steps = routeStepArgs(["-ss", "5", "-vf", "scale=320:-1"], [
      { from: "mp4", to: "gif" },
      { from: "gif", to: "ico" },
    ]);
    expect(steps).toEqual([
      ["-ss", "5", "-frames:v", "1"],
      ["-vf", "scale=320:-1", "-update", "1"],
    ]);
  });

  it.each([
    ["Pandoc is required for this conversion, please install it in the settings of the app.", { tool: "pandoc", name: "Pandoc" }],
    ["FFmpeg is required for this conversion, please install it in the settings of the app.", { tool: "ffmpeg", name: "FFmpeg" }],
    ["A converter is required, see the settings", { tool: null, name: null }],
    ["Conversion cancelled", null],
  ])("recognises the missing tool in %j", (message, tool) => expect(parseMissingTool(message)).toEqual(tool));
});
