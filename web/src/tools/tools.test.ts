import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeChannel, memoryStoreHandlers, type FakeChannel } from "./channel.testkit";
import { installed, overviewOf } from "./fixtures.testkit";
import { TOOL_EVENTS } from "./records";

// getUserOs keeps its first answer for the page, so each test loads a fresh module.
const load = async () => {
  vi.resetModules();
  return import("./tools");
};

let channel: FakeChannel;
afterEach(() => channel?.remove());

describe("formatDownloadSize", () => {
  const MIB = 1048576;
  it.each([
    ["nothing", undefined, ""],
    ["zero is empty", 0, ""],
    ["1000 bytes round up to 1 MB", 1000, "1 MB"],
    ["500 KiB", 500 * 1024, "1 MB"],
    ["250 MiB", 250 * MIB, "250 MB"],
    ["999 MiB stays in megabytes", 999 * MIB, "999 MB"],
    ["999.6 MiB rounds to 1000 MB, still below the gigabyte form", 999.6 * MIB, "1000 MB"],
    ["1000 MiB is the first gigabyte form", 1000 * MIB, "1.0 GB"],
    ["1 GiB", 1073741824, "1.0 GB"],
    ["1500 MiB", 1500 * MIB, "1.5 GB"],
  ])("%s", async (_name, bytes, text) => {
    const { formatDownloadSize } = await load();
    expect(formatDownloadSize(bytes)).toBe(text);
  });
});

describe("format names and labels", () => {
  it.each([
    ["jpg", ["JPG", ""], "JPG"],
    ["jats_archiving", ["JATS", "ARCHIVING"], "JATS ARCHIVING"],
    ["a_b_c", ["A", "B_C"], "A B_C"],
    ["_x", ["", "X"], "X"],
  ])("%s", async (format, parts, shown) => {
    const { splitFormatName, formatDisplayName } = await load();
    expect(splitFormatName(format)).toEqual(parts);
    expect(formatDisplayName(format)).toBe(shown);
  });

  it("conversionLabel keeps each input once, in first-seen order", async () => {
    const { conversionLabel } = await load();
    expect(conversionLabel(["jpg", "png", "jpg"], "pdf")).toBe("JPG, PNG → PDF");
    expect(conversionLabel(["png", "png", "jpg"], "pdf")).toBe("PNG, JPG → PDF");
  });
});

describe("missingToolsFor", () => {
  beforeEach(() => {
    channel = installFakeChannel({ installed_tools: () => [], get_user_os: () => "linux_x86_64" });
  });

  it.each([
    ["audio needs FFmpeg", ["wav"], "mp3", [], ["ffmpeg"]],
    ["Markdown to PDF needs Pandoc and TeX", ["md"], "pdf", [], ["pandoc", "tex"]],
    ["gathered in TOOL_IDS order over inputs", ["md", "heic"], "pdf", [], ["magick", "pandoc", "tex"]],
    ["what is installed is not missing", ["md"], "pdf", ["tex"], ["pandoc"]],
    ["a route without tools needs none", ["srt"], "vtt", [], []],
    ["no route gives no tools", ["wav"], "docx", [], []],
  ])("%s", async (_name, inputs, target, have, expected) => {
    channel.handlers.installed_tools = () => have;
    const { missingToolsFor } = await load();
    expect(await missingToolsFor(inputs, target)).toEqual(expected);
    expect(channel.callsOf("installed_tools")).toEqual([{ refresh: false }]);
  });
});

describe("getUserOs", () => {
  it("asks once and hands every caller the same answer", async () => {
    channel = installFakeChannel({ get_user_os: () => "linux_x86_64" });
    const { getUserOs } = await load();
    expect(await getUserOs()).toBe("linux_x86_64");
    expect(await getUserOs()).toBe("linux_x86_64");
    expect(channel.callsOf("get_user_os")).toHaveLength(1);
  });

  it("a failure answers an empty text, kept as well", async () => {
    channel = installFakeChannel({});
    const { getUserOs } = await load();
    await expect(getUserOs()).resolves.toBe("");
    channel.handlers.get_user_os = () => "linux_x86_64";
    expect(await getUserOs()).toBe("");
    expect(channel.callsOf("get_user_os")).toHaveLength(1);
  });
});

describe("recordOptionalDependencies", () => {
  it.each([
    ["FFmpeg, Pandoc and ImageMagick installed: recorded", ["ffmpeg", "pandoc", "magick"], true],
    ["one of the three missing: nothing written", ["ffmpeg", "pandoc", "tex"], false],
  ])("%s", async (_name, have, written) => {
    const files: Record<string, Record<string, unknown>> = {};
    channel = installFakeChannel(memoryStoreHandlers(files));
    const { recordOptionalDependencies } = await load();
    await recordOptionalDependencies(overviewOf(installed(...have)));
    expect(files["settings.json"]?.installed_optional_dependencies).toEqual(written ? { value: true } : undefined);
    expect(channel.callsOf("plugin:store|save")).toHaveLength(written ? 1 : 0);
  });
});

describe("waitForInstallFinished", () => {
  it("resolves with the first payload and stops listening", async () => {
    channel = installFakeChannel({});
    const { waitForInstallFinished } = await load();
    const waiting = waitForInstallFinished();
    await Promise.resolve();
    const state = { ...overviewOf().install, completed: ["ffmpeg"] };
    channel.emit(TOOL_EVENTS.installFinished, state);
    channel.emit(TOOL_EVENTS.installFinished, { ...state, completed: [] });
    expect(await waiting).toEqual(state);
    expect(channel.listeners(TOOL_EVENTS.installFinished)).toBe(0);
  });
});
