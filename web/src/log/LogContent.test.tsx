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
