import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installTestChannel, nodeHost, type TestChannel } from "../converter/nativeChannel.testkit";
import { setHost } from "../converter/host";
import { convertOne, type ConversionResult, type ConvertOneOptions } from "../converter/dispatcher";
import { runFfmpeg } from "../drivers/ffmpegRun.testkit";
import { pdfToWordProgress, runQuickItems } from "./runner";
import type { PreparedMap, QuickItem } from "./types";

let channel: TestChannel;
let dir: string;
/** Every settle call (release or discard) by placeholder path. */
let settled: Map<string, string[]>;

beforeEach(() => {
  channel = installTestChannel({
    quick_reserve_output: ({ source, extension, folder }) => {
      const stem = String(source).replace(/\.[^./]*$/, "");
      let path = `${stem}.${extension}`;
      for (let n = 2; existsSync(path); n++) path = `${stem} ${n}.${extension}`;
      if (folder) mkdirSync(path);
      else writeFileSync(path, "");
      return { path, folder: !!folder };
    },
    quick_release_output: ({ path }) => {
      settled.set(String(path), [...(settled.get(String(path)) ?? []), "release"]);
      return null;
    },
    quick_discard_output: ({ path }) => {
      const p = String(path);
      settled.set(p, [...(settled.get(p) ?? []), "discard"]);
      if (existsSync(p) && (statSync(p).isDirectory() ? readdirSync(p).length === 0 : statSync(p).size === 0)) rmSync(p, { recursive: true });
      return null;
    },
    quick_update_progress: () => null,
  });
  setHost(nodeHost());
  settled = new Map();
  dir = join(channel.tempDir, "files");
  mkdirSync(dir);
});
afterEach(() => channel.remove());

const source = (name: string, bytes: number) => {
  const path = join(dir, name);
  writeFileSync(path, Buffer.alloc(bytes, 1));
  return path;
};
const item = (path: string, target: string, compress = false): QuickItem => ({
  path,
  inputFormat: path.split(".").pop()!,
  target,
  compress,
  extraArgs: [],
});
/** An owned temporary output of this many bytes, as the engine would leave it. */
const tempOutput = (bytes: number, ext: string) => {
  const path = channel.handlers.write_temp_file!({ fileBytes: [...Buffer.alloc(bytes, 2)], extension: ext }) as string;
  return { tempFilePath: path, filename: `out.${ext}` };
};
const single = (bytes: number, ext = "mp3") => async (): Promise<ConversionResult> => ({ kind: "single", output: tempOutput(bytes, ext) });
const limit = (mb: number) => async () => mb;

describe("runQuickItems", () => {
  it("keeps the concurrency converting: a slow file holds up only its own lane, results in completion order", async () => {
    const paths = Array.from({ length: 7 }, (_, i) => source(`s${i}.wav`, 10));
    const started: number[] = [];
    let running = 0;
    let most = 0;
    let releaseSlow = () => {};
    const slow = new Promise<void>((r) => (releaseSlow = r));
    const convert = async (o: ConvertOneOptions): Promise<ConversionResult> => {
      const index = paths.indexOf(o.originalFilePath!);
      started.push(index);
      most = Math.max(most, ++running);
      // The first file ends only once the last has started: groups would wait for it forever.
      if (index === paths.length - 1) releaseSlow();
      if (index === 0) await slow;
      else await new Promise((r) => setTimeout(r, 1));
      running--;
      return single(5)();
    };
    const outcome = await runQuickItems(paths.map((p) => item(p, "mp3")), { concurrency: 3, convert, memoryLimitMB: limit(100) });
    expect(started).toEqual([0, 1, 2, 3, 4, 5, 6]);
    expect(most).toBe(3);
    expect(outcome.results.map((r) => r.status)).toEqual(Array(7).fill("done"));
    const order = outcome.results.map((r) => r.path);
    expect(order.indexOf(paths[3]!)).toBeLessThan(order.indexOf(paths[0]!));
  });

  it("reads each source's headers once, before its turn, while the items before it convert", async () => {
    const paths = Array.from({ length: 5 }, (_, i) => {
      const path = join(dir, `h${i}.wav`);
      expect(runFfmpeg(["-f", "lavfi", "-i", `sine=sample_rate=${i === 4 ? 11025 : 44100}:d=0.3`, path]).status).toBe(0);
      return path;
    });
    const readBefore: boolean[] = [];
    // Read in groups, one FFmpeg run each, or (a path its group's run did not answer) alone.
    const reads = () =>
      channel.calls.flatMap((c) =>
        c.command === "compression_sources_headers" ? (c.args.paths as string[]) : c.command === "compression_source_headers" ? [c.args.path] : [],
      );
    // The engine itself, noting at each start whether that item's read had been asked for already.
    const convert = (o: ConvertOneOptions) => {
      readBefore[paths.indexOf(o.originalFilePath!)] = reads().includes(o.originalFilePath!);
      return convertOne(o);
    };
    const outcome = await runQuickItems(paths.map((p) => item(p, "mp3")), { concurrency: 2, convert, memoryLimitMB: limit(100) });
    expect(outcome.results.map((r) => r.status)).toEqual(Array(5).fill("done"));
    expect(readBefore).toEqual(Array(5).fill(true));
    expect(reads().sort()).toEqual([...paths].sort());
    expect(channel.calls.filter((c) => c.command === "compression_sources_headers").map((c) => c.args.paths)).toEqual([paths.slice(0, 2), paths.slice(2)]);
    // The arguments still follow each source: the 11 kHz one gets the lower bitrate.
    const bitrates = channel.calls
      .filter((c) => c.command === "call_local_tool")
      .map((c) => c.args.args as string[])
      .map((a) => [a[a.indexOf("-i") + 1], a[a.indexOf("-b:a") + 1]]);
    expect(Object.fromEntries(bitrates)).toEqual(Object.fromEntries(paths.map((p, i) => [p, i === 4 ? "64k" : "192k"])));
  }, 60000);

  it("starts nothing after a cancel and answers only what finished, leaving no placeholder", async () => {
    const paths = Array.from({ length: 5 }, (_, i) => source(`c${i}.wav`, 10));
    let session: { cancel(): Promise<void> } | null = null;
    const started: number[] = [];
    let atCancel: number[] = [];
    let saved = () => {};
    const firstSaved = new Promise<void>((r) => (saved = r));
    const convert = async (o: ConvertOneOptions): Promise<ConversionResult> => {
      const index = paths.indexOf(o.originalFilePath!);
      started.push(index);
      if (index === 1) {
        await firstSaved;
        atCancel = [...started];
        await session!.cancel();
        throw new Error("Conversion cancelled");
      }
      return single(5)();
    };
    const outcome = await runQuickItems(paths.map((p) => item(p, "mp3")), {
      concurrency: 2,
      convert,
      onSession: (s) => (session = s),
      onFile: (path, status) => void (path === paths[0] && status.status === "done" && saved()),
      memoryLimitMB: limit(100),
    });
    expect(outcome.cancelled).toBe(true);
    expect(started).toEqual(atCancel);
    expect(started.length).toBeLessThan(paths.length);
    expect(outcome.results.every((r) => r.status === "done")).toBe(true);
    expect(outcome.results.map((r) => r.path)).toContain(paths[0]);
    const outputs = outcome.results.map((r) => r.savedPaths![0]!.split("/").pop()!);
    expect(readdirSync(dir).sort()).toEqual([...paths.map((p) => p.split("/").pop()!), ...outputs].sort());
  });

  it("starts the next item as soon as one is converted, while that one is still being saved", async () => {
    const paths = Array.from({ length: 2 }, (_, i) => source(`f${i}.wav`, 10));
    const started: string[] = [];
    let releaseSave = () => {};
    const saving = new Promise<void>((r) => (releaseSave = r));
    const convert = async (o: ConvertOneOptions): Promise<ConversionResult> => {
      started.push(o.originalFilePath!);
      if (o.originalFilePath === paths[1]) releaseSave();
      return single(5)();
    };
    // The first item's save waits until the second has started: a slot held through saving never frees.
    const outcome = await runQuickItems(paths.map((p) => item(p, "mp3")), {
      concurrency: 1,
      convert,
      onSaved: ({ item: saved }) => (saved.path === paths[0] ? saving : undefined),
      memoryLimitMB: limit(100),
    });
    expect(started).toEqual(paths);
    expect(outcome.results.map((r) => r.status)).toEqual(["done", "done"]);
  });

  it("keeps a compress result as large as its source as already small, and saves one a byte smaller", async () => {
    const same = source("same.png", 100);
    const smaller = source("smaller.png", 100);
    const convert = async (o: ConvertOneOptions) => (o.originalFilePath === same ? single(100, "png")() : single(99, "png")());
    const outcome = await runQuickItems([item(same, "png", true), item(smaller, "png", true)], { concurrency: 1, convert, memoryLimitMB: limit(100) });
    expect(outcome.results).toEqual([
      { path: same, status: "already-small", sizes: { before: 100, after: 100 } },
      { path: smaller, status: "done", savedPaths: [expect.stringMatching(/smaller 2\.png$/)], folder: null, sizes: { before: 100, after: 99 } },
    ]);
    const saved = outcome.results[1]!.savedPaths![0]!;
    expect(statSync(saved).size).toBe(99);
    // Nothing is left beside the already-small source but the source itself.
    expect(readdirSync(dir).sort()).toEqual(["same.png", "smaller.png", saved.split("/").pop()!].sort());
    expect(channel.liveTempFiles()).toEqual([]);
  });

  it("re-reserves a folder as a file for one output, and a file as a folder for several", async () => {
    const a = source("a.wav", 10);
    const b = source("b.pdf", 10);
    const prepared: PreparedMap = new Map();
    const itemA = item(a, "mp3");
    const itemB = item(b, "png");
    const folderFirst = channel.handlers.quick_reserve_output!({ source: a, extension: "mp3", folder: true }) as { path: string; folder: boolean };
    const fileFirst = channel.handlers.quick_reserve_output!({ source: b, extension: "png", folder: false }) as { path: string; folder: boolean };
    prepared.set(itemA, { reserved: folderFirst });
    prepared.set(itemB, { reserved: fileFirst });
    const convert = async (o: ConvertOneOptions): Promise<ConversionResult> =>
      o.originalFilePath === a ? single(5)() : { kind: "multiple", output: [tempOutput(3, "png"), tempOutput(4, "png")] };
    const outcome = await runQuickItems([itemA, itemB], { concurrency: 2, convert, prepared, memoryLimitMB: limit(100) });
    const [ra, rb] = [outcome.results.find((r) => r.path === a)!, outcome.results.find((r) => r.path === b)!];
    expect(ra.status).toBe("done");
    expect(statSync(ra.savedPaths![0]!).isFile()).toBe(true);
    expect(rb.folder).toBeTruthy();
    expect(statSync(rb.folder!).isDirectory()).toBe(true);
    expect(readdirSync(rb.folder!)).toHaveLength(2);
    // The wrong-kind placeholder is discarded, then its name reserved again in the right kind and released.
    expect(ra.savedPaths![0]).toBe(folderFirst.path);
    expect(rb.folder).toBe(fileFirst.path);
    expect(settled.get(folderFirst.path)).toEqual(["discard", "release"]);
    expect(settled.get(fileFirst.path)).toEqual(["discard", "release"]);
    expect(prepared.size).toBe(0);
  });

  it("reads a source within the per-lane budget into memory and leaves a larger one path-backed; audio and video always by path", async () => {
    const MB = 1048576;
    const twenty = source("twenty.pdf", 20 * MB);
    const thirty = source("thirty.pdf", 30 * MB);
    const small = source("small.wav", 1 * MB);
    const clip = source("clip.mp4", 1 * MB);
    const seen = new Map<string, boolean>();
    const convert = async (o: ConvertOneOptions) => {
      seen.set(o.originalFilePath!, !!(o.file as { pathBacked?: boolean }).pathBacked);
      return single(5)();
    };
    await runQuickItems([item(twenty, "png"), item(thirty, "png"), item(small, "mp3"), item(clip, "gif")], { concurrency: 4, convert, memoryLimitMB: limit(100) });
    expect(Object.fromEntries(seen)).toEqual({ [twenty]: false, [thirty]: true, [small]: true, [clip]: true });
  });

  it("turns each failure into a result, settles every reservation once and leaves no placeholder", async () => {
    const paths = ["ok.wav", "engine.wav", "reserve.wav", "edit.wav", "tool.wav"].map((n) => source(n, 10));
    const prepared: PreparedMap = new Map();
    const items = paths.map((p) => item(p, "mp3"));
    items[3] = { ...items[3]!, needsEdit: true };
    prepared.set(items[2]!, { error: "No free name beside this file" });
    const convert = async (o: ConvertOneOptions) => {
      if (o.originalFilePath === paths[1]) throw new Error("Invalid data found when processing input");
      if (o.originalFilePath === paths[4]) throw new Error("FFmpeg is required for this conversion, please install it");
      return single(5)();
    };
    const outcome = await runQuickItems(items, { concurrency: 2, convert, prepared, memoryLimitMB: limit(100) });
    const byPath = Object.fromEntries(outcome.results.map((r) => [r.path.split("/").pop(), [r.status, r.error ?? null, r.missingTool ?? null]]));
    expect(byPath).toEqual({
      "ok.wav": ["done", null, null],
      "engine.wav": ["failed", "Invalid data found when processing input", null],
      "reserve.wav": ["failed", "No free name beside this file", null],
      "edit.wav": ["failed", "Confirm the edit before converting", null],
      "tool.wav": ["failed", "FFmpeg is required for this conversion, please install it", "ffmpeg"],
    });
    for (const calls of settled.values()) expect(calls).toHaveLength(1);
    expect([...settled.values()].flat().sort()).toEqual(["discard", "discard", "release"]);
    expect(readdirSync(dir).sort()).toEqual([...paths.map((p) => p.split("/").pop()!), "ok.mp3"].sort());
    expect(readFileSync(join(dir, "ok.mp3")).length).toBe(5);
  });
});

describe("pdfToWordProgress", () => {
  it.each([
    ["Reading page 1 of 4...", 0],
    ["Reading page 3 of 4...", 0.425],
    ["Reading page 1 of 0...", null],
    ["Reading page 2 of 4", null],
    ["Rebuilding paragraphs, lists and tables...", 0.85],
    ["Writing the Word document...", 0.92],
    ["PDF to Word conversion completed successfully!", 0.97],
    ["ffmpeg version 5.1", null],
  ])("%s", (line, fraction) => expect(pdfToWordProgress(line)).toBe(fraction));
});
