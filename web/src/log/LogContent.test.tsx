// The log window's text area: the whole log in order, kept in short pages
// of short blocks however it arrived (a whole text, then additions).
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installTestChannel, type TestChannel } from "../converter/nativeChannel.testkit";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { MemoryStoreFile } from "../preferences/testStore";
import { memoryStoreHandlers } from "../tools/channel.testkit";
import { FANOUT, LEVELS, LINES_PER_BLOCK, LogContent } from "./LogContent";

const environment = { openStore: new MemoryStoreFile().opener(), browserLanguages: () => ["en-US"], systemLocale: async () => "en_US" };
let channel: TestChannel;
afterEach(() => {
  cleanup();
  channel.remove();
});

const lines = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => `[clip.wav] n:${from + i} pts_time:${(from + i) / 100}`).join("\n");
const dispatch = (payload: unknown) => act(() => window.__VESSA_INTERNALS__!.dispatch("log://snapshot", payload));

function show(snapshot: { revision: number; text: string }) {
  channel = installTestChannel({ log_snapshot: () => snapshot, "plugin:window|set_title": () => null, "plugin:os|platform": () => "linux", ...memoryStoreHandlers({ "settings.json": {} }) });
  render(
    <LanguageProvider environment={environment}>
      <LogContent />
    </LanguageProvider>,
  );
}

type Shape = number | Shape[];
/** The text area as nested arrays, one per level, of the blocks' line counts; checks each level's class. */
function shape(element: Element = screen.getByTestId("log-text"), depth = 0): Shape[] {
  return [...element.children].map((child) => {
    if (depth === LEVELS.length) {
      expect(child.className).toBe("log-window-chunk");
      expect(child.childElementCount).toBe(0);
      return child.textContent!.split("\n").length;
    }
    expect(child.className).toBe(LEVELS[depth]);
    return shape(child, depth + 1);
  });
}
const full = (depth: number): Shape => (depth === LEVELS.length ? LINES_PER_BLOCK : Array.from({ length: FANOUT }, () => full(depth + 1)));
/** Every element below the text area holds at most FANOUT children, every block at most LINES_PER_BLOCK lines. */
function expectBounded(node: Shape) {
  if (typeof node === "number") return expect(node).toBeLessThanOrEqual(LINES_PER_BLOCK);
  expect(node.length).toBeLessThanOrEqual(FANOUT);
  node.forEach(expectBounded);
}
const shownText = () => [...screen.getByTestId("log-text").querySelectorAll(".log-window-chunk")].map((b) => b.textContent).join("\n");

describe("the log window's text area", () => {
  it("holds the whole log in order in a tree of full branches, after a whole text and after additions of every size", async () => {
    // One full shelf, then a full page and a page of one block and 5 lines.
    const perShelf = FANOUT ** LEVELS.length * LINES_PER_BLOCK;
    const first = perShelf + (FANOUT + 1) * LINES_PER_BLOCK + 5;
    show({ revision: 1, text: lines(0, first) });
    await waitFor(() => expect(shownText()).toBe(lines(0, first)));
    expect(shape()).toEqual([full(0), [[full(2), [LINES_PER_BLOCK, 5]]]]);

    // Additions as the native side relays them: each starts with the line
    // break that ends the text before it, and starts a block of its own.
    let end = first;
    let revision = 1;
    for (const count of [1, LINES_PER_BLOCK - 1, LINES_PER_BLOCK, 2 * FANOUT * FANOUT * LINES_PER_BLOCK + 3]) {
      dispatch({ revision: revision + 1, after: revision, append: "\n" + lines(end, end + count) });
      revision++;
      end += count;
    }
    await waitFor(() => expect(shownText()).toBe(lines(0, end)));
    const grown = shape();
    grown.forEach(expectBounded);
    // The second shelf: the earlier 2 pages' 10 blocks and the additions'
    // 1 + 1 + 1 + 129 blocks (142), 8 to a page (18 pages), 8 pages to a volume.
    expect(grown.length).toBe(2);
    const second = grown[1] as Shape[][][];
    expect(second.map((volume) => volume.length)).toEqual([FANOUT, FANOUT, 2]);
    expect(second.flat().map((page) => page.length)).toEqual([...Array(17).fill(FANOUT), 6]);

    // A whole text replaces what was shown.
    dispatch({ revision: revision + 1, text: lines(10, 20) });
    await waitFor(() => expect(shownText()).toBe(lines(10, 20)));
    expect(shape()).toEqual([[[[10]]]]);
  });
});

describe("pages added out of view", () => {
  // The engine's measures, as the log window has them: 7 px a character,
  // rows of 19.8 px, 600 px for text inside 20 px of padding, 366 px in view.
  const ROW = 19.8;
  const CHARS = 600 / 7;
  let restore: (() => void)[] = [];
  afterEach(() => {
    restore.forEach((undo) => undo());
    restore = [];
  });
  function engineMeasures() {
    const style = document.createElement("style");
    style.textContent = ".log-window-text { font-size: 12px; font-family: monospace; line-height: 19.8px; padding-left: 20px; padding-right: 20px; }";
    document.head.appendChild(style);
    (globalThis as { OffscreenCanvas?: unknown }).OffscreenCanvas = class {
      getContext() {
        return { font: "", measureText: (text: string) => ({ width: 7 * text.length }) };
      }
    };
    const area = (element: Element) => element.classList.contains("log-window-text");
    const width = Object.getOwnPropertyDescriptor(Element.prototype, "clientWidth")!;
    const height = Object.getOwnPropertyDescriptor(Element.prototype, "clientHeight")!;
    Object.defineProperty(Element.prototype, "clientWidth", { configurable: true, get() { return area(this) ? 640 : 0; } });
    Object.defineProperty(Element.prototype, "clientHeight", { configurable: true, get() { return area(this) ? 366 : 0; } });
    restore.push(() => {
      style.remove();
      delete (globalThis as { OffscreenCanvas?: unknown }).OffscreenCanvas;
      Object.defineProperty(Element.prototype, "clientWidth", width);
      Object.defineProperty(Element.prototype, "clientHeight", height);
    });
  }
  // Lines of 1, 2 and 3 rows in turn (a line of exactly one row's characters takes one).
  const long = (n: number) => `${n} `.padEnd([1, Math.floor(CHARS), Math.floor(CHARS) + 1, 2 * Math.floor(CHARS) + 1][n % 4]!, "x");
  const longLines = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => long(from + i)).join("\n");
  const pages = () => [...screen.getByTestId("log-text").querySelectorAll<HTMLElement>(".log-window-page")];
  const rows = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => Math.max(1, Math.ceil(long(from + i).length / Math.floor(CHARS)))).reduce((a, b) => a + b, 0);

  it("enter skipped with the height of their lines' rows, and are skipped only out of view until the next frame", async () => {
    engineMeasures();
    const perPage = FANOUT * LINES_PER_BLOCK;
    show({ revision: 1, text: longLines(0, perPage + 10) });
    await waitFor(() => expect(pages()).toHaveLength(2));
    // Both pages fit in one view from the end (the last holds 10 lines), so none enters skipped.
    expect(pages()[0]!.style.containIntrinsicSize).toBe(`auto ${rows(0, perPage) * ROW}px`);
    expect(pages()[1]!.style.containIntrinsicSize).toBe(`auto ${rows(perPage, perPage + 10) * ROW}px`);
    await waitFor(() => expect(document.querySelectorAll(".log-window-fresh")).toHaveLength(0));

    // An addition that fills the last page's 7 free blocks, then three
    // pages, and ends in a page of one line: one view from the end holds
    // that line and the page before it, so out of view are two pages.
    const end = perPage + 10 + (FANOUT - 1) * LINES_PER_BLOCK + 3 * perPage + 1;
    dispatch({ revision: 2, after: 1, append: "\n" + longLines(perPage + 10, end) });
    const grown = pages();
    expect(grown).toHaveLength(6);
    expect(grown.map((page) => page.classList.contains("log-window-fresh"))).toEqual([false, false, true, true, false, false]);
    expect(grown[3]!.style.containIntrinsicSize).toBe(`auto ${rows(3 * perPage, 4 * perPage) * ROW}px`);
    // The old last page (10 lines) grew by its 7 new blocks' rows.
    const filled = perPage + 10 + (FANOUT - 1) * LINES_PER_BLOCK;
    expect(parseFloat(grown[1]!.style.containIntrinsicSize.replace("auto", ""))).toBeCloseTo((rows(perPage, perPage + 10) + rows(perPage + 10, filled)) * ROW, 6);
    await waitFor(() => expect(document.querySelectorAll(".log-window-fresh")).toHaveLength(0));
    expect(pages().flatMap((page) => [...page.children].map((block) => block.textContent)).join("\n")).toBe(longLines(0, end));
  });
});
