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

describe("runBatch as a queue", () => {
  /** Workers that take the given milliseconds (fake time); records each start and end. */
  function timedRun(durations: number[], concurrency: number, pauseMs = 100) {
    vi.useFakeTimers();
    const t0 = Date.now();
    const starts: number[] = [];
    const ends: number[] = [];
    let running = 0;
    let most = 0;
    const done = runBatch(durations, {
      concurrency,
      pauseMs,
      worker: async (ms, index) => {
        starts[index] = Date.now() - t0;
        most = Math.max(most, ++running);
        await new Promise((resolve) => setTimeout(resolve, ms));
        running--;
        ends[index] = Date.now() - t0;
        return index;
      },
    });
    return { done, starts, ends, most: () => most };
  }

  it.each([
    // durations, concurrency → start times: a free slot takes the next item
    // at once, but no sooner than the pause after the start a group earlier.
    [[300, 50, 50, 50, 50], 2, [0, 0, 100, 150, 200]],
    [[1000, 100, 100, 100, 100, 100], 2, [0, 0, 100, 200, 300, 400]],
    [[0, 0, 0, 0, 0, 0, 0], 3, [0, 0, 0, 100, 100, 100, 200]],
    [[500, 500, 500, 500], 3, [0, 0, 0, 500]],
    [[30, 30, 30, 30], 1, [0, 100, 200, 300]],
    [[250, 20, 20, 20, 20, 20, 20, 20], 3, [0, 0, 0, 100, 100, 120, 200, 200]],
  ])("durations %j at concurrency %i start at %j", async (durations, concurrency, expected) => {
    const run = timedRun(durations, concurrency);
    await vi.advanceTimersByTimeAsync(5000);
    expect(await run.done).toEqual(durations.map((_, i) => i));
    expect(run.starts).toEqual(expected);
    expect(run.most()).toBeLessThanOrEqual(concurrency);
  });

  it("keeps the slots busy: a batch ends when its slots ran their items, not after each group's slowest", async () => {
    // 12 files of mixed length, three at a time: in fixed groups this takes
    // 900 + 100 + 900 + 900 ms plus a pause after each group.
    const durations = [900, 100, 100, 100, 100, 100, 900, 100, 100, 100, 900, 100];
    const run = timedRun(durations, 3);
    await vi.advanceTimersByTimeAsync(5000);
    expect(await run.done).toHaveLength(12);
    expect(run.starts).toEqual([0, 0, 0, 100, 100, 200, 200, 300, 400, 500, 600, 900]);
    expect(Math.max(...run.ends)).toBe(1500);
    expect(run.most()).toBe(3);
  });

  it("answers the results in the order of the items, whatever order they end in", async () => {
    vi.useFakeTimers();
    const done = runBatch(["slow", "mid", "fast", "multi", "none"], {
      concurrency: 5,
      worker: async (item) => {
        await new Promise((resolve) => setTimeout(resolve, { slow: 300, mid: 200, fast: 10, multi: 50, none: 1 }[item]));
        return item === "multi" ? ["m1", ["m2"]] : item === "none" ? null : item;
      },
    });
    await vi.advanceTimersByTimeAsync(400);
    expect(await done).toEqual(["slow", "mid", "fast", "m1", "m2"]);
  });

  it("a cancel mid-batch starts nothing more and settles after the running items ended", async () => {
    vi.useFakeTimers();
    const session = await beginConversionSession(false);
    const started: number[] = [];
    const settled: number[] = [];
    const done = runBatch([0, 1, 2, 3, 4, 5, 6], {
      concurrency: 3,
      worker: (item) =>
        new Promise((resolve, reject) => {
          started.push(item);
          // A run ends 30 ms after the cancel (its children being killed), else after 200 ms.
          const stop = () => {
            clearTimeout(timer);
            setTimeout(() => (settled.push(item), reject(session.controller.signal.reason)), 30);
          };
          const timer = setTimeout(() => {
            session.controller.signal.removeEventListener("abort", stop);
            settled.push(item);
            resolve(item);
          }, 200);
          session.controller.signal.addEventListener("abort", stop);
        }),
    });
    const outcome = done.then(
      () => "finished",
      (e: Error) => e.name,
    );
    let finished = false;
    void outcome.then(() => (finished = true));
    await vi.advanceTimersByTimeAsync(250); // 0-2 ended at 200; 3-5 run
    expect(started).toEqual([0, 1, 2, 3, 4, 5]);
    void session.cancel();
    await vi.advanceTimersByTimeAsync(20);
    expect(finished).toBe(false); // 3-5 still stopping
    await vi.advanceTimersByTimeAsync(20);
    expect(await outcome).toBe("AbortError");
    expect(started).toEqual([0, 1, 2, 3, 4, 5]);
    expect(settled).toEqual([0, 1, 2, 3, 4, 5]);
  });

  it("an item that ends well after a cancel still starts no other", async () => {
    vi.useFakeTimers();
    const session = await beginConversionSession(false);
    const started: number[] = [];
    const done = runBatch([0, 1, 2], {
      concurrency: 1,
      worker: async (item) => {
        started.push(item);
        await new Promise((resolve) => setTimeout(resolve, 150));
        if (item === 0) void session.cancel();
        return item;
      },
    });
    const outcome = done.then(
      () => "finished",
      (e: Error) => e.name,
    );
    await vi.advanceTimersByTimeAsync(1000);
    expect(await outcome).toBe("AbortError");
    expect(started).toEqual([0]);
  });

  it("a failing item starts nothing more and fails the batch once the others ended", async () => {
    vi.useFakeTimers();
    const started: number[] = [];
    let ended = 0;
    const done = runBatch([0, 1, 2, 3, 4], {
      concurrency: 2,
      worker: async (item) => {
        started.push(item);
        await new Promise((resolve) => setTimeout(resolve, item === 1 ? 150 : 400));
        if (item === 1) throw new Error("file 1 broke");
        ended++;
        return item;
      },
    });
    const outcome = done.catch((e: Error) => [e.message, ended]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(await outcome).toEqual(["file 1 broke", 1]);
    expect(started).toEqual([0, 1]);
    expect(ended).toBe(1); // item 0 ran to its end before the batch failed
  });

  it("a worker that frees its slot after converting lets the next start while it saves", async () => {
    vi.useFakeTimers();
    const t0 = Date.now();
    const starts: number[] = [];
    const ends: number[] = [];
    let converting = 0;
    let most = 0;
    const done = runBatch([0, 1, 2, 3], {
      concurrency: 2,
      worker: async (item, index, free) => {
        starts[index] = Date.now() - t0;
        most = Math.max(most, ++converting);
        await new Promise((resolve) => setTimeout(resolve, 200)); // the conversion
        converting--;
        free();
        await new Promise((resolve) => setTimeout(resolve, 150)); // the saving
        ends[index] = Date.now() - t0;
        return item;
      },
    });
    let settled = false;
    void done.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(549);
    expect(settled).toBe(false); // items 2 and 3 are still saving
    await vi.advanceTimersByTimeAsync(1);
    expect(await done).toEqual([0, 1, 2, 3]);
    expect(starts).toEqual([0, 0, 200, 200]);
    expect(ends).toEqual([350, 350, 550, 550]);
    expect(most).toBe(2);
  });

  it("a worker failing after it freed its slot fails the batch and starts nothing more", async () => {
    vi.useFakeTimers();
    const started: number[] = [];
    const done = runBatch([0, 1, 2, 3], {
      concurrency: 1,
      pauseMs: 0,
      worker: async (item, _, free) => {
        started.push(item);
        await new Promise((resolve) => setTimeout(resolve, 100));
        free();
        await new Promise((resolve) => setTimeout(resolve, item === 0 ? 150 : 10));
        if (item === 0) throw new Error("could not save 0");
        return item;
      },
    });
    const outcome = done.catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(1000);
    expect(await outcome).toBe("could not save 0");
    expect(started).toEqual([0, 1, 2]); // 2 started before 0's failure was known, 3 did not
  });

  it("an empty batch answers at once", async () => {
    expect(await runBatch([], { concurrency: 3, worker: async () => 1 })).toEqual([]);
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
