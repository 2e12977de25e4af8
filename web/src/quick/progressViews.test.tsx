// The two views of a running right-click job: the worker's own window (shown
// without focus once the job has run its moment, hidden when it ends, its
// Cancel cancelling the session) and the main window's list (what was
// already running, then the native side's events, and Cancel by label).
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { ConversionSession } from "../converter/session";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { MemoryStoreFile } from "../preferences/testStore";
import { installFakeChannel, memoryStoreHandlers, type FakeChannel } from "../tools/channel.testkit";
import { createQuickProgress } from "./progress";
import { QuickProgressWindow } from "./QuickProgressWindow";
import { RightClickJobs } from "./RightClickJobs";
import type { QuickItem, QuickJob } from "./types";

const environment = { openStore: new MemoryStoreFile().opener(), browserLanguages: () => ["en-US"], systemLocale: async () => "en_US" };
const WINDOW_OPS = ["set_title", "set_size", "set_resizable", "center", "show", "set_focus", "hide"];
let channel: FakeChannel;

beforeEach(() => {
  channel = installFakeChannel({
    ...memoryStoreHandlers(),
    "plugin:event|listen": () => 7,
    "plugin:event|unlisten": () => null,
    quick_cancel_job: () => null,
    ...Object.fromEntries(WINDOW_OPS.map((op) => [`plugin:window|${op}`, () => null])),
  });
});
afterEach(() => {
  cleanup();
  channel.remove();
});

const inLanguage = (node: React.ReactNode) => render(<LanguageProvider environment={environment}>{node}</LanguageProvider>);
const ops = () => channel.calls.filter((c) => c.command.startsWith("plugin:window|")).map((c) => c.command.slice("plugin:window|".length));

describe("QuickProgressWindow", () => {
  it("shows the window without focus after its moment, cancels the session, and hides at the end", async () => {
    let cancelled = 0;
    const session = { cancel: async () => void cancelled++ } as unknown as ConversionSession;
    const progress = createQuickProgress({ title: () => "Converting to MP3…", showAfterMs: 20 });
    inLanguage(<QuickProgressWindow progress={progress} />);
    const item: QuickItem = { path: "/m/long.wav", inputFormat: "wav", target: "mp3", compress: false, extraArgs: [] };
    act(() => progress.observer.onConversionStart!({ job: { files: [item.path] } as QuickJob, items: [item], session }));
    expect(screen.queryByTestId("quick-progress")).toBeNull();
    await waitFor(() => expect(ops()).toContain("show"));
    expect(channel.callsOf("plugin:window|set_title")[0]).toMatchObject({ value: "Converting to MP3…" });
    expect(ops()).not.toContain("set_focus");
    act(() => {
      progress.observer.onFile!(item.path, { status: "converting" });
      progress.observer.onLog!("  Duration: 00:01:00.00, start: 0", item);
      progress.observer.onLog!("size= 1kB time=00:00:15.00 bitrate=1kbits/s", item);
    });
    expect(screen.getByTestId("quick-progress-percent").textContent).toBe("25% · 0/1 · long.wav");
    fireEvent.click(screen.getByTestId("quick-progress-cancel"));
    await waitFor(() => expect(cancelled).toBe(1));
    expect(screen.getByTestId("quick-progress-cancel").textContent).toBe("Cancelling…");
    const hidesBefore = ops().filter((op) => op === "hide").length;
    act(() => progress.observer.onConversionEnd!());
    await waitFor(() => expect(ops().filter((op) => op === "hide").length).toBe(hidesBefore + 1));
    expect(screen.queryByTestId("quick-progress")).toBeNull();
  });
});

describe("RightClickJobs", () => {
  const job = (label: string, fraction: number) => ({ label, title: `Job ${label}`, done: 1, total: 4, fraction, secondsLeft: 90 });

  it("lists the jobs already running, follows the events, and cancels by label", async () => {
    channel.handlers.quick_progress_list = () => ({ jobs: [job("quick", 0.5)] });
    inLanguage(<RightClickJobs />);
    await waitFor(() => expect(screen.getByTestId("right-click-job-percent").textContent).toBe("50% · 1/4"));
    expect(screen.getByText("About 1 min 30 s left")).toBeTruthy();
    act(() => channel.emit("quick://progress", { jobs: [job("quick", 0.75), job("quick-job-1b4e28ba-2fa1-41d2-883f-0016d3cca427", 0.1)] }));
    expect(screen.getAllByTestId("right-click-job").map((e) => e.getAttribute("data-label"))).toEqual([
      "quick",
      "quick-job-1b4e28ba-2fa1-41d2-883f-0016d3cca427",
    ]);
    fireEvent.click(screen.getAllByTestId("right-click-job-cancel")[1]!);
    expect(channel.callsOf("quick_cancel_job")).toEqual([{ label: "quick-job-1b4e28ba-2fa1-41d2-883f-0016d3cca427" }]);
    act(() => channel.emit("quick://progress", { jobs: [] }));
    expect(screen.queryByTestId("right-click-jobs")).toBeNull();
  });

  it("keeps an event that came before the list's answer", async () => {
    channel.hold.add("quick_progress_list");
    inLanguage(<RightClickJobs />);
    await waitFor(() => expect(channel.held).toHaveLength(1));
    act(() => channel.emit("quick://progress", { jobs: [job("quick", 0.9)] }));
    await act(async () => channel.held[0]!.resolve({ jobs: [] }));
    expect(screen.getByTestId("right-click-job-percent").textContent).toBe("90% · 1/4");
  });
});
