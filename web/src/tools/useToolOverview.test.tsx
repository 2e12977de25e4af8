import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeChannel, memoryStoreHandlers, type FakeChannel } from "./channel.testkit";
import { installed, overviewOf } from "./fixtures.testkit";
import { TOOL_EVENTS, type InstallProgress } from "./records";
import { useToolOverview } from "./useToolOverview";

let channel: FakeChannel;
afterEach(() => {
  cleanup();
  channel?.remove();
});

const progressOf = (tool: string, over: Partial<InstallProgress> = {}): InstallProgress => ({
  tool,
  index: 0,
  total: 1,
  phase: "downloading",
  received: 5,
  size: 10,
  message: "",
  overallPercent: 40,
  ...over,
});

/** The hook mounted, with tools_overview held so the test answers each request itself. */
async function mounted() {
  channel = installFakeChannel(memoryStoreHandlers());
  channel.hold.add("tools_overview");
  const hook = renderHook(() => useToolOverview());
  await waitFor(() => expect(channel.held).toHaveLength(1));
  return hook;
}
const answer = (index: number, value: unknown) => act(async () => channel.held[index].resolve(value));

describe("useToolOverview", () => {
  it("subscribes first, then asks for the overview without forcing detection", async () => {
    const { result } = await mounted();
    for (const event of Object.values(TOOL_EVENTS).filter((e) => e !== TOOL_EVENTS.setupClosed)) expect(channel.listeners(event), event).toBe(1);
    expect(channel.held[0].args).toEqual({ refresh: false });
    expect(result.current.loading).toBe(true);
    await answer(0, overviewOf(installed("ffmpeg")));
    expect(result.current.loading).toBe(false);
    expect(result.current.overview?.tools[0].installed).toBe(true);
  });

  it("the latest request wins, whatever order the answers arrive in", async () => {
    const { result } = await mounted();
    await answer(0, overviewOf());
    act(() => {
      channel.emit(TOOL_EVENTS.changed);
      channel.emit(TOOL_EVENTS.changed);
    });
    await waitFor(() => expect(channel.held).toHaveLength(3));
    await answer(2, overviewOf(installed("pandoc")));
    expect(result.current.loading).toBe(false);
    // The first of the two answers late: it changes nothing, not even loading.
    await answer(1, overviewOf(installed("ffmpeg")));
    expect(result.current.overview?.tools.filter((t) => t.installed).map((t) => t.id)).toEqual(["pandoc"]);
    expect(result.current.loading).toBe(false);
  });

  it("a failure of an older request is not kept as the error", async () => {
    const { result } = await mounted();
    await answer(0, overviewOf());
    let older!: Promise<unknown>;
    act(() => {
      older = result.current.refresh(true).catch((e) => e);
      void result.current.refresh(false);
    });
    await act(async () => channel.held[1].reject("Detection failed"));
    expect(await older).toBe("Detection failed");
    expect(result.current.error).toBeNull();
    expect(result.current.loading).toBe(true);
    await answer(2, overviewOf());
    expect(result.current.loading).toBe(false);
  });

  it("a window opened during an install shows the current tool's progress from the first overview", async () => {
    const { result } = await mounted();
    const current = progressOf("magick", { phase: "installing" });
    await answer(0, overviewOf({}, { install: { running: true, queue: ["magick"], overallPercent: 60, current, completed: [], failed: [] } }));
    expect(result.current.installing).toBe(true);
    expect(result.current.progress.magick).toEqual(current);
  });

  it("progress and finished events patch the overview; detection progress lists pending tools", async () => {
    const { result } = await mounted();
    // Before any overview the progress map fills anyway.
    act(() => channel.emit(TOOL_EVENTS.installProgress, progressOf("ffmpeg", { overallPercent: 10 })));
    expect(result.current.progress.ffmpeg.overallPercent).toBe(10);
    await answer(0, overviewOf());
    act(() => channel.emit(TOOL_EVENTS.installProgress, progressOf("ffmpeg", { overallPercent: 55 })));
    expect(result.current.overview?.install.overallPercent).toBe(55);
    expect(result.current.overview?.install.current?.overallPercent).toBe(55);
    const done = { running: false, queue: ["ffmpeg"], overallPercent: 100, current: null, completed: ["ffmpeg"], failed: [] };
    act(() => channel.emit(TOOL_EVENTS.installFinished, done));
    expect(result.current.finished).toEqual(done);
    expect(result.current.overview?.install).toEqual(done);
    act(() => channel.emit(TOOL_EVENTS.detectionProgress, { pending: ["tex", "pandoc"] }));
    expect(result.current.checkingTools).toEqual(["tex", "pandoc"]);
    act(() => channel.emit(TOOL_EVENTS.detectionProgress, {}));
    expect(result.current.checkingTools).toEqual([]);
  });

  it("a refused install undoes the optimistic state, refreshes and rejects with the refusal", async () => {
    const { result } = await mounted();
    await answer(0, overviewOf({}, { install: { running: false, queue: [], overallPercent: 30, current: null, completed: [], failed: [{ tool: "tex", error: "x" }] } }));
    channel.handlers.install_tools = () => {
      throw "Tools are already being installed";
    };
    let outcome!: Promise<unknown>;
    act(() => {
      outcome = result.current.install(["ffmpeg", "magick"]).catch((e) => e);
    });
    // At once: running, the new queue, the old lists cleared.
    expect(result.current.installing).toBe(true);
    expect(result.current.overview?.install).toMatchObject({ running: true, queue: ["ffmpeg", "magick"], completed: [], failed: [], overallPercent: 0 });
    await waitFor(() => expect(channel.held).toHaveLength(2));
    expect(result.current.installing).toBe(false);
    expect(channel.held[1].args).toEqual({ refresh: false });
    const real = { running: true, queue: ["pandoc"], overallPercent: 12, current: null, completed: [], failed: [] };
    await answer(1, overviewOf({}, { install: real }));
    expect(await outcome).toBe("Tools are already being installed");
    expect(result.current.overview?.install).toEqual(real);
  });

  it("install clears the finished state and the progress of the tools it starts", async () => {
    const { result } = await mounted();
    await answer(0, overviewOf());
    channel.handlers.install_tools = () => null;
    act(() => {
      channel.emit(TOOL_EVENTS.installProgress, progressOf("ffmpeg", { phase: "failed" }));
      channel.emit(TOOL_EVENTS.installProgress, progressOf("tex", { phase: "done" }));
      channel.emit(TOOL_EVENTS.installFinished, { running: false, queue: [], overallPercent: 0, current: null, completed: [], failed: [] });
    });
    await act(() => result.current.install(["ffmpeg"]));
    expect(result.current.finished).toBeNull();
    expect(Object.keys(result.current.progress)).toEqual(["tex"]);
    expect(channel.callsOf("install_tools")).toEqual([{ tools: ["ffmpeg"] }]);
  });

  it("catalogue changes refresh silently; unmounting drops every subscription and ignores late answers", async () => {
    const { result, unmount } = await mounted();
    await answer(0, overviewOf());
    act(() => channel.emit(TOOL_EVENTS.catalogueChanged));
    await waitFor(() => expect(channel.held).toHaveLength(2));
    expect(result.current.loading).toBe(false);
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    unmount();
    await act(async () => {});
    for (const event of Object.values(TOOL_EVENTS)) expect(channel.listeners(event)).toBe(0);
    await act(async () => channel.held[1].resolve(overviewOf(installed("ffmpeg"))));
    expect(error).not.toHaveBeenCalled();
    error.mockRestore();
  });
});
