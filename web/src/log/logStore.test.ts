import { describe, expect, it } from "vitest";
import { LogStore } from "./logStore";

const filled = (count: number, chunkSize = 4) => {
  let t = 0;
  const store = new LogStore({ chunkSize, clock: () => (t += 10) });
  for (let i = 0; i < count; i++) store.append(`line ${i}`);
  return store;
};

describe("LogStore", () => {
  it.each([
    ["empty", 0],
    ["inside one chunk", 3],
    ["exactly one chunk", 4],
    ["one past a chunk", 5],
    ["several chunks", 13],
  ])("keeps every line in order across chunk edges: %s", (_, count) => {
    const store = filled(count);
    expect(store.size).toBe(count);
    expect(store.slice()).toEqual(Array.from({ length: count }, (_, i) => `line ${i}`));
    expect(store.newest()).toBe(count ? `line ${count - 1}` : "");
    expect(store.line(count)).toBeUndefined();
    expect(store.line(-1)).toBeUndefined();
  });

  it("slices and joins with clamped bounds, and keeps a line's own breaks", () => {
    const store = filled(10);
    expect(store.slice(3, 6)).toEqual(["line 3", "line 4", "line 5"]);
    expect(store.slice(-5, 2)).toEqual(["line 0", "line 1"]);
    expect(store.slice(8, 99)).toEqual(["line 8", "line 9"]);
    expect(store.slice(6, 3)).toEqual([]);
    store.append("two\nrows");
    expect(store.size).toBe(11);
    expect(store.text(9)).toBe("line 9\ntwo\nrows");
  });

  it("answers the lines since a time, with their times", () => {
    const store = filled(9); // times 10, 20, … 90
    expect(store.since(55)).toEqual([
      { at: 60, text: "line 5" },
      { at: 70, text: "line 6" },
      { at: 80, text: "line 7" },
      { at: 90, text: "line 8" },
    ]);
    expect(store.since(60)[0]).toEqual({ at: 60, text: "line 5" });
    expect(store.since(0)).toHaveLength(9);
    expect(store.since(91)).toEqual([]);
    expect(store.timeOf(0)).toBe(10);
  });

  it("tells each listener after each line until it ends", () => {
    const store = new LogStore();
    const seen: number[] = [];
    const stop = store.subscribe(() => seen.push(store.size));
    store.append("a");
    store.append("b");
    stop();
    store.append("c");
    expect(seen).toEqual([1, 2]);
  });

  it("adds a line in the same time however long the log is", () => {
    // A store that copied its lines (or rebuilt one text) per line would
    // need billions of steps here, minutes on any machine; chunks need a
    // few hundred thousand, well under a second. The bound is many times
    // that, so only the first kind fails it, however loaded the machine.
    const store = new LogStore();
    const started = performance.now();
    for (let i = 0; i < 300_000; i++) store.append(`[clip${i % 12}.wav] size=    ${i}kB time=00:00:0${i % 10}.00`);
    expect(performance.now() - started).toBeLessThan(20_000);
    expect(store.line(299_999)).toContain("size=    299999kB");
  }, 60_000);
});
