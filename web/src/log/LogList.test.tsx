import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { Profiler } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { LogLine } from "./LogLine";
import { LogList } from "./LogList";
import { LogStore } from "./logStore";
import { atBottom, bottomOf, visibleRows } from "./windowing";

afterEach(cleanup);

const storeOf = (count: number) => {
  const store = new LogStore();
  for (let i = 0; i < count; i++) store.append(`line ${i}`);
  return store;
};
const shown = () => screen.queryAllByTestId("log-row").map((r) => r.textContent);
const frame = () => act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));

describe("visibleRows", () => {
  it.each([
    // scrollTop, viewport, rowHeight, count, overscan → rows
    [0, 100, 10, 1000, 0, { first: 0, end: 10 }],
    [5, 100, 10, 1000, 0, { first: 0, end: 11 }], // a row cut at each edge
    [10, 100, 10, 1000, 0, { first: 1, end: 11 }],
    [0, 100, 10, 1000, 3, { first: 0, end: 13 }],
    [500, 100, 10, 1000, 3, { first: 47, end: 63 }],
    [9900, 100, 10, 1000, 3, { first: 987, end: 1000 }], // the end never passes the count
    [99999, 100, 10, 1000, 0, { first: 1000, end: 1000 }],
    [-50, 100, 10, 5, 0, { first: 0, end: 5 }],
    [Number.NaN, 100, 10, 5, 0, { first: 0, end: 5 }],
    [0, 100, 10, 0, 8, { first: 0, end: 0 }],
    [0, 0, 10, 50, 8, { first: 0, end: 0 }],
    [0, 100, 0, 50, 8, { first: 0, end: 0 }],
  ])("top %d, viewport %d, rows of %d, %d rows, overscan %d", (top, viewport, row, count, overscan, range) =>
    expect(visibleRows(top, viewport, row, count, overscan)).toEqual(range),
  );

  it("knows the bottom within one row", () => {
    expect(bottomOf(100, 10, 50)).toBe(400);
    expect(bottomOf(100, 10, 5)).toBe(0);
    expect(atBottom(400, 100, 10, 50)).toBe(true);
    expect(atBottom(390, 100, 10, 50)).toBe(true);
    expect(atBottom(389, 100, 10, 50)).toBe(false);
  });
});

describe("LogList", () => {
  it("draws only the rows in view of a long log, following its end", () => {
    render(<LogList store={storeOf(100_000)} height={180} rowHeight={18} overscan={2} />);
    expect(shown()).toEqual(Array.from({ length: 12 }, (_, i) => `line ${99_988 + i}`));
    const list = screen.getByTestId("log-list");
    expect((list.firstElementChild as HTMLElement).style.height).toBe(`${100_000 * 18}px`);
    expect(list.scrollTop).toBe(100_000 * 18 - 180);
  });

  it("appends a row while following, and stays where the reader scrolled to", async () => {
    const store = storeOf(50);
    render(<LogList store={store} height={100} rowHeight={10} overscan={0} />);
    expect(shown()).toEqual(Array.from({ length: 10 }, (_, i) => `line ${40 + i}`));
    const kept = screen.getAllByTestId("log-row")[9]!;
    act(() => void store.append("line 50"));
    await frame();
    expect(shown()).toEqual(Array.from({ length: 10 }, (_, i) => `line ${41 + i}`));
    // The rows already drawn are the same elements: nothing is rebuilt.
    expect(screen.getAllByTestId("log-row")[8]).toBe(kept);

    const list = screen.getByTestId("log-list");
    fireEvent.scroll(list, { target: { scrollTop: 0 } });
    expect(shown()).toEqual(Array.from({ length: 10 }, (_, i) => `line ${i}`));
    act(() => {
      for (let i = 51; i < 60; i++) store.append(`line ${i}`);
    });
    await frame();
    expect(shown()).toEqual(Array.from({ length: 10 }, (_, i) => `line ${i}`));
    expect(list.scrollTop).toBe(0);
    expect((list.firstElementChild as HTMLElement).style.height).toBe("600px");

    // Back at the bottom, it follows again.
    fireEvent.scroll(list, { target: { scrollTop: 500 } });
    act(() => void store.append("line 60"));
    await frame();
    expect(shown().at(-1)).toBe("line 60");
    expect(list.scrollTop).toBe(510);
  });

  it("renders once per frame however many lines arrived in it", async () => {
    const store = storeOf(0);
    let renders = 0;
    const Counted = () => {
      renders++;
      return <LogList store={store} height={100} rowHeight={10} />;
    };
    render(<Counted />);
    const before = screen.queryAllByTestId("log-row").length;
    act(() => {
      for (let i = 0; i < 5000; i++) store.append(`line ${i}`);
    });
    await frame();
    expect(before).toBe(0);
    expect(screen.getAllByTestId("log-row").length).toBeLessThanOrEqual(10 + 16);
    expect(shown().at(-1)).toBe("line 4999");
    expect(renders).toBe(1); // the parent is never rendered by the log
  });
});

describe("the log's views", () => {
  it("draw once per frame while lines arrive one task at a time", async () => {
    // As a tool's lines arrive: each in its own event, outside any batch.
    const flag = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
    const saved = flag.IS_REACT_ACT_ENVIRONMENT;
    flag.IS_REACT_ACT_ENVIRONMENT = false;
    try {
      const store = storeOf(0);
      let commits = 0;
      render(
        <Profiler id="log" onRender={() => commits++}>
          <LogList store={store} height={100} rowHeight={10} />
          <LogLine store={store} />
        </Profiler>,
      );
      commits = 0;
      for (let i = 0; i < 40; i++) {
        store.append(`line ${i}`);
        await new Promise((resolve) => setTimeout(resolve, 1));
      }
      await new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      expect(shown().at(-1)).toBe("line 39");
      expect(screen.getByTestId("log-line").textContent).toBe("line 39");
      expect(commits).toBeLessThan(20);
    } finally {
      flag.IS_REACT_ACT_ENVIRONMENT = saved;
    }
  });
});

describe("LogLine", () => {
  it("shows the newest line only, updated within a frame", async () => {
    const store = storeOf(3);
    let opened = 0;
    render(<LogLine store={store} onOpen={() => opened++} />);
    const button = screen.getByTestId("log-line");
    expect(button.textContent).toBe("line 2");
    act(() => {
      store.append("[a.wav] Input #0, wav, from 'a.wav':");
      store.append("[a.wav] Conversion completed successfully");
    });
    await waitFor(() => expect(button.textContent).toBe("[a.wav] Conversion completed successfully"));
    expect(button.getAttribute("title")).toBe("[a.wav] Conversion completed successfully");
    fireEvent.click(button);
    expect(opened).toBe(1);
  });

  it("still updates in a window that draws no frames (hidden, or not yet shown)", async () => {
    vi.stubGlobal("requestAnimationFrame", () => 1);
    vi.stubGlobal("cancelAnimationFrame", () => {});
    try {
      const store = storeOf(1);
      render(<LogLine store={store} />);
      act(() => void store.append("[b.wav] Conversion completed successfully"));
      await waitFor(() => expect(screen.getByTestId("log-line").textContent).toBe("[b.wav] Conversion completed successfully"), { timeout: 1000 });
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("is an empty button for an empty log", () => {
    render(<LogLine store={new LogStore()} />);
    expect(screen.getByTestId("log-line").textContent).toBe("");
  });
});
