import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { CLOSE_REQUESTED_EVENT } from "../bridge/window";
import { scenarioDefaults } from "../conversion/scenarios";
import { setHost } from "../converter/host";
import { nodeHost } from "../converter/nativeChannel.testkit";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { MemoryStoreFile } from "../preferences/testStore";
import { installFakeChannel, memoryStoreHandlers, type FakeChannel } from "../tools/channel.testkit";
import { chooseQuickEditWithPreview } from "./compressionPreview";
import { PortableQuickEditor } from "./PortableQuickEditor";
import type { QuickEditResult } from "./portableQuickEdit";
import type { QuickJob } from "./types";

const environment = { openStore: new MemoryStoreFile().opener(), browserLanguages: () => ["en-US"], systemLocale: async () => "en_US" };
let channel: FakeChannel;
let dir: string;
let metadata: Record<string, unknown>[];
/** For each time the window was shown: whether the editor was on screen by then. */
let shownWithView: boolean[];

const WINDOW_OPS = ["set_title", "set_size", "set_resizable", "center", "show", "set_focus", "hide", "destroy"];

// The editor's view and the preview under it are loaded on first use; on a
// busy machine transforming them takes longer than any wait for the window,
// so they are loaded once here, for as long as that takes.
beforeAll(async () => {
  await import("./PortableQuickEditorView");
}, 300_000);

beforeEach(() => {
  dir = mkdtempSync(join(tmpdir(), "mrv-quick-editor-"));
  metadata = [{ width: 320, height: 240, duration: 4, poster: "/tmp/vessa-temp-poster.png" }];
  channel = installFakeChannel({
    ...memoryStoreHandlers(),
    quick_editor_metadata: () => metadata,
    remove_owned_temp_file: () => null,
    "plugin:event|listen": () => 7,
    "plugin:event|unlisten": () => null,
    ...Object.fromEntries(WINDOW_OPS.map((op) => [`plugin:window|${op}`, () => null])),
    "plugin:window|show": () => {
      shownWithView.push(screen.queryByRole("button", { name: "Cancel" }) !== null);
      return null;
    },
  });
  shownWithView = [];
  setHost(nodeHost());
});
afterEach(() => {
  cleanup();
  channel.remove();
  rmSync(dir, { recursive: true, force: true });
});

const source = (name: string) => {
  const path = join(dir, name);
  writeFileSync(path, "not read by the editor");
  return path;
};
const windowCalls = () =>
  channel.calls.filter((c) => c.command.startsWith("plugin:window|")).map((c) => [c.command.slice("plugin:window|".length), c.args.value ?? null]);
const mount = () =>
  render(
    <LanguageProvider environment={environment}>
      <PortableQuickEditor />
    </LanguageProvider>,
  );

/** Asks for an edit as the job does; resolves once the window is shown. */
async function ask(job: QuickJob) {
  const settled: { value?: QuickEditResult | null; error?: unknown } = {};
  const asked = chooseQuickEditWithPreview(job, {}, scenarioDefaults).then(
    (value) => (settled.value = value),
    (error) => (settled.error = error),
  );
  return { asked, settled };
}
const opened = () =>
  waitFor(
    () => {
      expect(channel.callsOf("plugin:event|listen").some((a) => a.event === CLOSE_REQUESTED_EVENT)).toBe(true);
      // Shown and focused, and not hidden since.
      expect(channel.callsOf("plugin:window|set_focus").length).toBeGreaterThan(channel.callsOf("plugin:window|hide").length);
    },
    { timeout: 15000 },
  );

describe("PortableQuickEditor", () => {
  it("turns the hidden window into a 640 × 640 editor, then Cancel hides it and answers null", async () => {
    mount();
    const path = source("clip.mp4");
    const { asked, settled } = await ask({ id: "j", action: { action: "crop" }, files: [path] });
    await opened();
    expect(channel.callsOf("quick_editor_metadata")).toEqual([{ files: [path], mode: "crop", temporal: [true], video: [true] }]);
    // Its own preview is drawn in the page: the poster goes at once.
    expect(channel.callsOf("remove_owned_temp_file")).toEqual([{ filePath: "/tmp/vessa-temp-poster.png" }]);
    expect(windowCalls()).toEqual([
      ["set_title", "Crop"],
      ["set_size", { width: 640, height: 640 }],
      ["set_resizable", true],
      ["center", null],
      ["show", null],
      ["set_focus", null],
    ]);
    // Never an empty window: the editor is drawn before it shows.
    expect(shownWithView).toEqual([true]);
    fireEvent.click(await screen.findByRole("button", { name: "Cancel" }));
    await asked;
    expect(settled).toEqual({ value: null });
    expect(windowCalls().at(-1)).toEqual(["hide", null]);
    expect(channel.callsOf("plugin:event|unlisten")).toEqual([{ event: CLOSE_REQUESTED_EVENT, eventId: 7 }]);
    await waitFor(() => expect(screen.queryByRole("button", { name: "Cancel" })).toBeNull());
  });

  it("turns a close request into a cancel: the window is kept, hidden, and the next request opens again", async () => {
    mount();
    const path = source("song.wav");
    metadata = [{ duration: 9 }];
    const first = await ask({ id: "a", action: { action: "trim" }, files: [path] });
    await opened();
    expect(windowCalls()[0]).toEqual(["set_title", "Trim"]);
    await act(async () => channel.emit(CLOSE_REQUESTED_EVENT, { preventable: true }));
    await first.asked;
    expect(first.settled).toEqual({ value: null });
    expect(windowCalls().map(([op]) => op)).not.toContain("destroy");
    expect(windowCalls().at(-1)).toEqual(["hide", null]);

    const second = await ask({ id: "b", action: { action: "trim" }, files: [path] });
    await opened();
    expect(windowCalls().filter(([op]) => op === "show")).toHaveLength(2);
    expect(shownWithView).toEqual([true, true]);
    fireEvent.click(await screen.findByRole("button", { name: "Cancel" }));
    await second.asked;
    expect(second.settled).toEqual({ value: null });
  });

  it("rejects a second request, while opening or open, without disturbing the first", async () => {
    mount();
    const path = source("clip.mp4");
    channel.hold.add("quick_editor_metadata");
    const first = await ask({ id: "a", action: { action: "convert", format: "gif" }, files: [path] });
    await waitFor(() => expect(channel.held).toHaveLength(1));
    const early = await ask({ id: "b", action: { action: "crop" }, files: [path] });
    await early.asked;
    expect(String(early.settled.error)).toContain("An editor is already open in this job");
    channel.held[0]!.resolve([{ width: 320, height: 240, duration: 60 }]);
    await opened();

    const late = await ask({ id: "c", action: { action: "crop" }, files: [path] });
    await late.asked;
    expect(String(late.settled.error)).toContain("An editor is already open in this job");
    expect(windowCalls().map(([op]) => op)).not.toContain("hide");
    expect(channel.callsOf("quick_editor_metadata")).toHaveLength(1);

    // The first goes on: a width and a frame rate chosen, then "Create GIF".
    fireEvent.change(screen.getByRole("combobox", { name: "Output width" }), { target: { value: "320" } });
    const rate = screen.getByRole("textbox", { name: "Frame rate value" });
    fireEvent.change(rate, { target: { value: "24" } });
    fireEvent.blur(rate);
    fireEvent.click(screen.getByRole("button", { name: "Create GIF" }));
    await first.asked;
    expect(first.settled.value).toMatchObject({
      strength: 101,
      edits: { [path]: { trim: { start: 0, end: 10 }, gif: { frameRate: 24, width: "320" } } },
      compressionArgs: { [path]: [] },
    });
  });

  it("clears the frame rate back to 15", async () => {
    mount();
    const path = source("clip.mp4");
    const { asked, settled } = await ask({ id: "a", action: { action: "convert", format: "gif" }, files: [path] });
    await opened();
    const rate = screen.getByRole("textbox", { name: "Frame rate value" });
    fireEvent.change(rate, { target: { value: "30" } });
    fireEvent.blur(rate);
    await waitFor(() => expect((rate as HTMLInputElement).value).toBe("30"));
    fireEvent.change(rate, { target: { value: "" } });
    fireEvent.blur(rate);
    await waitFor(() => expect((rate as HTMLInputElement).value).toBe("15"));
    fireEvent.click(screen.getByRole("button", { name: "Create GIF" }));
    await asked;
    expect(settled.value?.edits[path]?.gif).toEqual({ frameRate: 15, width: "640" });
  });

  it("rejects with the metadata's failure, shows no window and takes the next request", async () => {
    mount();
    const path = source("clip.mp4");
    channel.handlers.quick_editor_metadata = () => {
      throw "Couldn't read the duration of " + path;
    };
    const { asked, settled } = await ask({ id: "a", action: { action: "trim" }, files: [path] });
    await asked;
    expect(settled.error).toBe(`Couldn't read the duration of ${path}`);
    expect(windowCalls()).toEqual([]);

    channel.handlers.quick_editor_metadata = () => metadata;
    const next = await ask({ id: "b", action: { action: "trim" }, files: [path] });
    await opened();
    fireEvent.click(await screen.findByRole("button", { name: "Cancel" }));
    await next.asked;
    expect(next.settled).toEqual({ value: null });
  });

  it("answers null for an open request when it goes away", async () => {
    const view = mount();
    const { asked, settled } = await ask({ id: "a", action: { action: "crop" }, files: [source("p.png")] });
    await opened();
    view.unmount();
    await asked;
    expect(settled).toEqual({ value: null });
  });
});
