import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { fillPlaceholders } from "../i18n/translate";
import { installFakeChannel, memoryStoreHandlers, type FakeChannel } from "../tools/channel.testkit";
import { toolLabel } from "../tools/toolLabels";
import { confirmQuickTools } from "./job";
import { resetQuickLoopForTests, startQuickJobLoop } from "./loop";
import type { QuickItem, QuickJob } from "./types";

const t = (key: string, values?: Readonly<Record<string, unknown>>) => fillPlaceholders(key, values);
const context = { current: { t, label: (id: string) => toolLabel(id) } };
const defaults = () => ({ args: [] });
const tick = () => new Promise((r) => setTimeout(r, 0));
const settle = async (n = 20) => {
  for (let i = 0; i < n; i++) await tick();
};

let channel: FakeChannel;
let queue: QuickJob[][];
beforeEach(() => {
  resetQuickLoopForTests();
  queue = [];
  channel = installFakeChannel({
    ...memoryStoreHandlers({ "settings.json": { right_click_notifications: { value: true } } }),
    quick_set_busy: () => null,
    take_quick_jobs: () => queue.shift() ?? [],
    quick_notify: () => null,
    quick_prompt: () => 1,
    installed_tools: () => ["ffmpeg", "magick", "pandoc", "libreoffice", "tex"],
    get_user_os: () => "linux_x86_64",
  });
});
afterEach(() => channel.remove());

const convert = (id: string, files: string[], format = "mp3"): QuickJob => ({ id, action: { action: "convert", format }, files });
const order = () => channel.calls.map((c) => (c.command === "quick_set_busy" ? `busy:${c.args.busy}` : c.command));

describe("the job loop", () => {
  it("drains once for events during a run and ends busy only after an empty take", async () => {
    channel.hold.add("quick_prepare_file_access");
    queue.push([convert("a", ["/m/a.wav"])], [convert("b", ["/m/b.mp3"], "docx")]);
    await startQuickJobLoop(context, defaults);
    await settle();
    expect(channel.held.map((h) => h.command)).toEqual(["quick_prepare_file_access"]);
    channel.emit("quick://jobs");
    channel.emit("quick://jobs");
    await settle();
    expect(channel.callsOf("take_quick_jobs")).toHaveLength(1);
    channel.held.shift()!.resolve(false); // job a stops at the file-access check
    await settle(60);
    const seen = order().filter((c) => c === "take_quick_jobs" || c.startsWith("busy"));
    expect(seen).toEqual(["busy:true", "take_quick_jobs", "take_quick_jobs", "take_quick_jobs", "busy:false"]);
    // Job b had no route: no session, no reservation, and the "nothing" notification.
    expect(channel.callsOf("begin_conversion")).toEqual([]);
    expect(channel.callsOf("quick_reserve_output")).toEqual([]);
    expect(channel.callsOf("quick_notify")).toEqual([
      { title: "Nothing to convert", body: "This file can't be converted to this format", reveal: null },
    ]);
  });

  it("prompts for a throwing job and still runs the next one", async () => {
    channel.handlers.quick_prepare_file_access = ({ files }) => {
      if ((files as string[])[0] === "/m/locked.png") throw "Couldn't read /m/locked.png";
      return false;
    };
    queue.push([
      { id: "c", action: { action: "compress", preset: "balanced" }, files: ["/m/locked.png"] },
      convert("d", ["/m/ok.wav"]),
    ]);
    await startQuickJobLoop(context, defaults);
    await settle(60);
    expect(channel.callsOf("quick_prompt")).toEqual([{ title: "Couldn't compress this file", message: "Couldn't read /m/locked.png", buttons: ["Close"] }]);
    expect(channel.callsOf("quick_prepare_file_access").map((a) => a.files)).toEqual([["/m/locked.png"], ["/m/ok.wav"]]);
    expect(order().at(-1)).toBe("busy:false");
  });

  it("starts once per page", async () => {
    const first = await startQuickJobLoop(context, defaults);
    expect(await startQuickJobLoop(context, defaults)).toBe(first);
    expect(channel.listeners("quick://jobs")).toBe(1);
  });
});

describe("confirmQuickTools", () => {
  const items: QuickItem[] = [{ path: "/m/a.wav", inputFormat: "wav", target: "mp3", compress: false, extraArgs: [] }];
  const job = convert("j", ["/m/a.wav"]);
  const tool = (installable: boolean) => ({ id: "ffmpeg", installable, downloadSize: 80 * 1048576 });
  beforeEach(() => {
    channel.handlers.installed_tools = () => [];
  });

  it("goes on at once when nothing is missing", async () => {
    channel.handlers.installed_tools = () => ["ffmpeg"];
    expect(await confirmQuickTools(job, items, context.current)).toBe(true);
    expect(channel.callsOf("quick_prompt")).toEqual([]);
  });

  it.each([
    [0, false, true],
    [1, true, false],
    [2, false, false],
    [null, false, false],
  ])("offers setup for a tool that is not installable (answer %s)", async (answer, goesOn, opensSetup) => {
    channel.handlers.tools_overview = () => ({ tools: [tool(false)] });
    channel.handlers.quick_prompt = () => answer;
    channel.handlers.open_tool_setup = () => null;
    expect(await confirmQuickTools(job, items, context.current)).toBe(goesOn);
    expect(channel.callsOf("quick_prompt")).toEqual([
      {
        title: "WAV → MP3 needs FFmpeg",
        message: "Some tools aren't available as downloads for this computer. Open setup for manual installation options.",
        buttons: ["Open setup", "Try anyway", "Cancel"],
      },
    ]);
    expect(channel.callsOf("open_tool_setup")).toEqual(opensSetup ? [{ firstRun: false, autoInstall: false }] : []);
  });

  it("installs after subscribing to the result, and reports a failed install", async () => {
    channel.handlers.tools_overview = () => ({ tools: [tool(true)] });
    channel.handlers.quick_prompt = () => 0;
    let subscribedFirst = false;
    channel.handlers.install_tools = () => {
      subscribedFirst = channel.listeners("tools://install-finished") === 1;
      setTimeout(() => channel.emit("tools://install-finished", { failed: [{ tool: "ffmpeg", error: "checksum mismatch" }] }), 5);
      return null;
    };
    channel.handlers.open_files_in_main_window = () => null;
    expect(await confirmQuickTools(job, items, context.current)).toBe(false);
    expect(subscribedFirst).toBe(true);
    const prompts = channel.callsOf("quick_prompt");
    expect(prompts[0]).toEqual({
      title: "WAV → MP3 needs FFmpeg",
      message: "Add it now and this conversion will continue automatically. It downloads once (80 MB) and needs no admin password.",
      buttons: ["Add FFmpeg", "Try anyway", "Cancel"],
    });
    expect(prompts[1]).toEqual({ title: "Couldn't add FFmpeg", message: "FFmpeg: checksum mismatch", buttons: ["Open in Morvane", "Cancel"] });
    expect(channel.callsOf("open_files_in_main_window")).toEqual([{ files: ["/m/a.wav"] }]);
    expect(channel.callsOf("quick_notify")[0]).toEqual({ title: "Adding FFmpeg…", body: "Your conversion will continue when it's ready.", reveal: null });
  });

  it("goes on after a clean install", async () => {
    channel.handlers.tools_overview = () => ({ tools: [tool(true)] });
    channel.handlers.quick_prompt = () => 0;
    channel.handlers.install_tools = () => {
      setTimeout(() => channel.emit("tools://install-finished", { failed: [{ tool: "pandoc", error: "other run" }] }), 5);
      return null;
    };
    expect(await confirmQuickTools(job, items, context.current)).toBe(true);
  });
});
