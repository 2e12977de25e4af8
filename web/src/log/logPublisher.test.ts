import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LogPublisher } from "./logPublisher";
import { LogStore } from "./logStore";

type Call = { command: string; args: Record<string, unknown> };

function setup({ failFirst = 0 } = {}) {
  const store = new LogStore({ chunkSize: 4 });
  const calls: Call[] = [];
  let failures = failFirst;
  const invoke = vi.fn(async (command: string, args: Record<string, unknown>) => {
    calls.push({ command, args });
    if (failures > 0) {
      failures--;
      throw "The log window is gone";
    }
    return null;
  });
  const publisher = new LogPublisher(store, invoke);
  return { store, calls, publisher, published: () => calls.filter((c) => c.command === "publish_log_snapshot").map((c) => c.args) };
}

describe("LogPublisher", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("publishes once at start, then at most once per 80 ms, carrying every line that arrived", async () => {
    const { store, publisher, published } = setup();
    vi.spyOn(console, "error").mockImplementation(() => {});
    publisher.start();
    await vi.advanceTimersByTimeAsync(80);
    expect(published()).toEqual([{ text: "" }]);

    // Ten lines within 50 ms: one publication with all of them, after 80 ms from the first.
    for (let i = 0; i < 10; i++) {
      store.append(`line ${i}`);
      await vi.advanceTimersByTimeAsync(5);
    }
    expect(published()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(29);
    expect(published()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(published()).toHaveLength(2);
    expect(published()[1]).toEqual({ text: store.text(0, 10), append: true });

    // A change while the timer runs does not restart it.
    store.append("eleven");
    await vi.advanceTimersByTimeAsync(60);
    store.append("twelve");
    await vi.advanceTimersByTimeAsync(20);
    expect(published()[2]).toEqual({ text: "\neleven\ntwelve", append: true });
    await vi.advanceTimersByTimeAsync(500);
    expect(published()).toHaveLength(3);
  });

  it("sends the whole text again after a failed publication", async () => {
    const { store, publisher, published } = setup({ failFirst: 2 });
    vi.spyOn(console, "error").mockImplementation(() => {});
    store.append("a");
    publisher.start();
    await vi.advanceTimersByTimeAsync(80);
    store.append("b");
    await vi.advanceTimersByTimeAsync(80);
    store.append("c");
    await vi.advanceTimersByTimeAsync(80);
    store.append("d");
    await vi.advanceTimersByTimeAsync(80);
    expect(published()).toEqual([{ text: "a" }, { text: "a\nb" }, { text: "a\nb\nc" }, { text: "\nd", append: true }]);
  });

  it("open publishes at once before it opens the window, and nothing when publishing failed", async () => {
    const { store, publisher, calls } = setup();
    store.append("first");
    await publisher.open("Log");
    expect(calls.map((c) => c.command)).toEqual(["publish_log_snapshot", "open_log_window"]);
    expect(calls[1]!.args).toEqual({ title: "Log" });

    const failing = setup({ failFirst: 1 });
    await expect(failing.publisher.open("Log")).rejects.toBe("The log window is gone");
    expect(failing.calls.map((c) => c.command)).toEqual(["publish_log_snapshot"]);
  });

  it("stops following on stop; a queued publication still runs", async () => {
    const { store, publisher, published } = setup();
    publisher.start();
    await vi.advanceTimersByTimeAsync(80);
    store.append("x");
    publisher.stop();
    await vi.advanceTimersByTimeAsync(1000);
    expect(published()).toHaveLength(1);
    const queued = publisher.publish();
    await queued;
    expect(published().at(-1)).toEqual({ text: "x", append: true });
  });
});
