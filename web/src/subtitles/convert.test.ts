// @vitest-environment node
// The converter entry as the dispatcher calls it: bytes from the native file
// in the shell (over the page tests' stand-in channel), from the page file
// outside it, the timestamps argument, and routes through other tools.
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { registerLocalDrivers } from "../drivers/register";
import { findConversionPath } from "../catalogue/routes";
import { dispatchConversion, setMemoryLimitBytes, type ConversionOutput } from "../converter/dispatcher";
import type { InputFile } from "../converter/files";
import { installTestChannel, type TestChannel } from "../converter/nativeChannel.testkit";
import { fakeCanvasFactory } from "./canvas.testkit";
import { convertSubtitles, isSubtitleDocumentTarget } from "./convert";

registerLocalDrivers();
// The stand-in channel lives on `window`, which Node lacks.
(globalThis as { window?: unknown }).window ??= globalThis;

const SRT = "1\n00:00:01,000 --> 00:00:02,000\nHello <b>there</b>\n\n2\n00:00:03,000 --> 00:00:04,500\nBye\n";
const pageFile = (name: string, bytes: Uint8Array | string): InputFile => {
  const data = typeof bytes === "string" ? new TextEncoder().encode(bytes) : bytes;
  return { name, size: data.length, type: "", arrayBuffer: async () => data.slice().buffer };
};
const single = (out: ConversionOutput | ConversionOutput[]) => {
  expect(Array.isArray(out)).toBe(false);
  return out as ConversionOutput;
};

let dir: string;
beforeAll(() => (dir = mkdtempSync(join(tmpdir(), "mrv-subtitle-convert-"))));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

describe("convertSubtitles in the shell", () => {
  let channel: TestChannel;
  beforeEach(() => (channel = installTestChannel()));
  afterEach(() => {
    setMemoryLimitBytes(100 * 1024 * 1024);
    // The channel goes whatever the check says, so one failure stays one failure.
    try {
      expect(channel.liveTempFiles()).toEqual([]);
    } finally {
      channel.remove();
    }
  });

  it("reads the native file, writes WebVTT as a blob named after the input, and logs the count", async () => {
    const path = join(dir, "Talk.en.srt");
    writeFileSync(path, SRT);
    const log: string[] = [];
    // The page file's own bytes are not what is read: the file on disk is.
    const out = single(await convertSubtitles(pageFile("Talk.en.srt", "nonsense"), "vtt", (l) => log.push(l), path, []));
    expect(out.filename).toBe("Talk.en.vtt");
    expect(out.blob!.type).toBe("text/vtt;charset=utf-8");
    expect(out.url).toMatch(/^blob:/);
    expect(await out.blob!.text()).toBe("WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nHello <b>there</b>\n\n00:00:03.000 --> 00:00:04.500\nBye\n");
    expect(log).toEqual(["Converting 2 subtitle cues from SRT to VTT"]);
  });

  it("goes through the dispatcher's memory guard with the native file's size", async () => {
    const path = join(dir, "big.srt");
    writeFileSync(path, SRT);
    setMemoryLimitBytes(SRT.length - 1);
    await expect(dispatchConversion({ name: "big.srt", path }, "vtt", null, () => {}, [], path)).rejects.toThrow(
      "This operation needs to load the file into memory, but it exceeds the 0 MB limit in Settings.",
    );
    setMemoryLimitBytes(SRT.length);
    const out = single(await dispatchConversion({ name: "big.srt", path }, "sbv", null, () => {}, [], path));
    expect(await out.blob!.text()).toBe("0:00:01.000,0:00:02.000\nHello there\n\n0:00:03.000,0:00:04.500\nBye\n");
  });

  it("refuses bad UTF-8 and reads UTF-16 with a byte-order mark", async () => {
    const bad = join(dir, "bad.srt");
    writeFileSync(bad, Buffer.concat([Buffer.from(SRT.slice(0, 40)), Buffer.from([0xe9, 0x20]), Buffer.from(SRT.slice(40))]));
    await expect(convertSubtitles({ name: "bad.srt", path: bad }, "vtt", () => {}, bad, [])).rejects.toThrow(
      "Subtitle text encoding is not supported. Save as UTF-8 or UTF-16 with a byte-order mark.",
    );
    const wide = join(dir, "wide.srt");
    writeFileSync(wide, Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(SRT, "utf16le")]));
    const out = single(await convertSubtitles({ name: "wide.srt", path: wide }, "txt", () => {}, wide, []));
    expect(await out.blob!.text()).toBe("Hello there\n\nBye\n");
  });

  it.skipIf(spawnSync("pandoc", ["--version"]).status !== 0)("runs a route through HTML into another tool", async () => {
    expect(findConversionPath("srt", "epub")).toEqual([{ from: "srt", to: "html" }, { from: "html", to: "epub" }]);
    const path = join(dir, "Route.srt");
    writeFileSync(path, SRT);
    const out = single(await dispatchConversion({ name: "Route.srt", path }, "epub", null, () => {}, ["-subtitle-timestamps", "false"], path));
    expect(out.tempFilePath).toBeTruthy();
    const listing = spawnSync("unzip", ["-p", out.tempFilePath!], { encoding: "utf8" }).stdout;
    expect(listing).toContain("Hello");
    expect(listing).not.toContain("00:00:01.000");
    expect(readFileSync(out.tempFilePath!).subarray(0, 2).toString()).toBe("PK");
    rmSync(out.tempFilePath!);
  });
});

describe("convertSubtitles outside the shell", () => {
  it("reads the page file's bytes even when a path is given", async () => {
    const out = single(await convertSubtitles(pageFile("a.srt", SRT), "srt", () => {}, "/no/such/a.srt", []));
    expect(out.blob!.type).toBe("text/plain;charset=utf-8");
    expect(await out.blob!.text()).toBe("1\n00:00:01,000 --> 00:00:02,000\nHello <b>there</b>\n\n2\n00:00:03,000 --> 00:00:04,500\nBye\n");
  });

  it.each([
    [[], true],
    [["-subtitle-timestamps", "true"], true],
    [["-subtitle-timestamps", "false"], false],
    [["-x", "false", "-subtitle-timestamps"], true],
  ])("arguments %j give times: %s", async (args, times) => {
    const out = single(await convertSubtitles(pageFile("a.vtt", `WEBVTT\n\n00:01.000 --> 00:02.000\nHi\n`), "json", () => {}, null, args));
    expect(JSON.parse(await out.blob!.text())).toEqual([times ? { start: 1000, end: 2000, text: "Hi" } : { text: "Hi" }]);
  });

  it("answers one output per page image, each with its own blob URL", async () => {
    const many = Array.from({ length: 14 }, (_, i) => `${i + 1}\n00:00:${String(i + 10)},000 --> 00:00:${String(i + 10)},500\nLine ${i}`).join("\n\n");
    const out = await convertSubtitles(pageFile("deck.srt", many), "png", () => {}, null, [], { createCanvas: fakeCanvasFactory() });
    expect(Array.isArray(out)).toBe(true);
    const list = out as ConversionOutput[];
    expect(list.map((o) => o.filename)).toEqual(["deck-001.png", "deck-002.png"]);
    expect(new Set(list.map((o) => o.url)).size).toBe(2);
  });

  it("passes parse failures through as their sentence", async () => {
    await expect(convertSubtitles(pageFile("x.vtt", "00:01.000 --> 00:02.000\nHi"), "srt", () => {}, null, [])).rejects.toThrow("Missing WEBVTT header");
    await expect(convertSubtitles(pageFile("x.srt", SRT), "rtf", () => {}, null, [])).rejects.toThrow("Unsupported subtitle document format: rtf");
  });
});

describe("isSubtitleDocumentTarget", () => {
  it.each([
    ["srt", false], ["vtt", false], ["ass", false], ["ssa", false], ["sbv", false], ["txt", false], ["plain", false], ["", false],
    ["html", true], ["md", true], ["docx", true], ["pdf", true], ["png", true], ["json", true], ["csv", true], ["webp", true], ["epub", true],
  ])("%j: %s", (format, expected) => expect(isSubtitleDocumentTarget(format)).toBe(expected));
});
