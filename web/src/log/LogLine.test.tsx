// How often the log line redraws while a tool prints without pause.
import { act, cleanup, render, screen } from "@testing-library/react";
import { Profiler } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LOG_LINE_SPACING_MS, LogLine } from "./LogLine";
import { LogStore } from "./logStore";

beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "performance"] }));
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function logLine() {
  const store = new LogStore();
  let commits = 0;
  render(
    <Profiler id="line" onRender={() => commits++}>
      <LogLine store={store} />
    </Profiler>,
  );
  const shown = () => screen.getByTestId("log-line").textContent;
  return { store, shown, commits: () => commits };
}

describe("LogLine's redraws", () => {
  it("a line every millisecond for a second redraws it about ten times, and the last line shows", () => {
    const { store, shown, commits } = logLine();
    const before = commits();
    for (let i = 0; i < 1000; i++) {
      act(() => {
        store.append(`line ${i}`);
        vi.advanceTimersByTime(1);
      });
    }
    act(() => vi.advanceTimersByTime(LOG_LINE_SPACING_MS + 20));
    expect(shown()).toBe("line 999");
    const redraws = commits() - before;
    expect(redraws).toBeGreaterThanOrEqual(5);
    expect(redraws).toBeLessThanOrEqual(1000 / LOG_LINE_SPACING_MS + 2);
  });

  it("a line after a quiet spell shows at the next frame, not a spacing later", () => {
    const { store, shown } = logLine();
    act(() => vi.advanceTimersByTime(LOG_LINE_SPACING_MS * 5));
    act(() => {
      store.append("[a.wav] Conversion completed successfully");
      vi.advanceTimersByTime(17);
    });
    expect(shown()).toBe("[a.wav] Conversion completed successfully");
    // The next line, right after, waits for the spacing, then shows.
    act(() => {
      store.append("[b.wav] Conversion completed successfully");
      vi.advanceTimersByTime(17);
    });
    expect(shown()).toBe("[a.wav] Conversion completed successfully");
    act(() => vi.advanceTimersByTime(LOG_LINE_SPACING_MS));
    expect(shown()).toBe("[b.wav] Conversion completed successfully");
  });
});
