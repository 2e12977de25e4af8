import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ConversionResult } from "../converter/dispatcher";
import { pathToFile } from "../converter/intake";
import { installTestChannel, type TestChannel } from "../converter/nativeChannel.testkit";
import { activeSession, beginConversionSession } from "../converter/session";
import { host } from "../converter/host";
import type { PreviewOutput } from "./outputs";
import { createPreviewController, defaultPreviewDeps, type PreviewDeps, type PreviewParams, type PreviewState } from "./previewController";
import { previewDisposalSettled } from "./renderQueue";
import { afterBadgeDetail } from "./compare";
import { convertOne } from "../converter/dispatcher";
import { makePdf } from "../pdf/pdfFixtures.testkit";
import { statSync } from "node:fs";
import { registerLocalDrivers } from "../drivers/register";

let channel: TestChannel;
beforeEach(() => {
  channel = installTestChannel();
});
afterEach(async () => {
  vi.useRealTimers();
  await previewDisposalSettled();
  await activeSession()?.finish().catch(() => {});
  channel.remove();
});

const flush = async (rounds = 20) => {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
};

/** A stand-in converter: each call gives a fresh output named after the call, after `delay` ms. */
function fakeConverter(delay = 0) {
  const calls: string[][] = [];
  const disposed: string[] = [];
  let n = 0;
  const convertOne: PreviewDeps["convertOne"] = async ({ args }) => {
    calls.push(args);
    const name = `out-${++n}`;
    if (delay) await new Promise((r) => setTimeout(r, delay));
    return { kind: "single", output: { filename: `${name}.png`, tempFilePath: `/fake/${name}.png` } } as ConversionResult;
  };
  const deps: PreviewDeps = {
    ...defaultPreviewDeps({ poster: async () => new Blob() }),
    convertOne,
    previewIsLarge: async () => false,
    dispose: async (o) => {
      disposed.push(o.tempFilePath ?? o.filename);
    },
    sizeOf: async () => 1000,
  };
  return { deps, calls, disposed };
}

const image = new File([new Uint8Array(10)], "photo.png", { type: "image/png" });
const params = (over: Partial<PreviewParams> = {}): PreviewParams => ({
  file: image,
  path: null,
  format: "jpg",
  args: [],
  native: true,
  enabled: true,
  generation: 1,
  retainPrevious: true,
  ...over,
});

describe("preview controller", () => {
  it("renders once for two changes within 100 ms and keeps the old output stale meanwhile", async () => {
    vi.useFakeTimers();
    const { deps, calls } = fakeConverter();
    const states: PreviewState[] = [];
    const c = createPreviewController((s) => states.push(s), deps);
    c.start(params());
    await vi.advanceTimersByTimeAsync(0);
    await flush();
    expect(calls).toHaveLength(1);
    const shown = states.at(-1)!.output!;
    expect(shown.tempFilePath).toBe("/fake/out-1.png");

    c.start(params({ args: ["-quality", "50"], generation: 2 }));
    await vi.advanceTimersByTimeAsync(50);
    c.start(params({ args: ["-quality", "40"], generation: 3 }));
    expect(states.at(-1)).toMatchObject({ output: shown, stale: true, loading: true });
    await vi.advanceTimersByTimeAsync(99);
    expect(calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await flush();
    expect(calls).toEqual([[], ["-quality", "40"]]);
    expect(states.at(-1)).toMatchObject({ stale: false, loading: false, error: null });
    expect(states.at(-1)!.output!.generation).toBe(3);
    c.unmount();
  });

  it("keeps three replaced outputs until the view acknowledges the newest", async () => {
    vi.useFakeTimers();
    const { deps, disposed } = fakeConverter();
    const states: PreviewState[] = [];
    const c = createPreviewController((s) => states.push(s), deps);
    for (let g = 1; g <= 5; g++) {
      c.start(params({ generation: g, args: [String(g)] }));
      await vi.advanceTimersByTimeAsync(100);
      await flush();
    }
    // Five results: the first replaced one went when a fourth joined the recent set.
    expect(disposed).toEqual(["/fake/out-1.png"]);
    const newest = states.at(-1)!.output!;
    c.acknowledge({ ...newest } as PreviewOutput); // not the shown object: nothing happens
    expect(disposed).toHaveLength(1);
    c.acknowledge(newest);
    await flush();
    expect(disposed.sort()).toEqual(["/fake/out-1.png", "/fake/out-2.png", "/fake/out-3.png", "/fake/out-4.png"]);
    c.unmount();
    await previewDisposalSettled();
    expect(disposed).toContain("/fake/out-5.png");
  });

  it("publishes nothing of a render that a change cancelled, and removes its output", async () => {
    const { deps, disposed } = fakeConverter(30);
    const states: PreviewState[] = [];
    const c = createPreviewController((s) => states.push(s), deps);
    c.start(params({ retainPrevious: false }));
    await new Promise((r) => setTimeout(r, 5));
    c.start(params({ retainPrevious: false, generation: 2, args: ["x"] }));
    await new Promise((r) => setTimeout(r, 120));
    await previewDisposalSettled();
    const published = states.filter((s) => s.output).map((s) => s.output!.tempFilePath);
    expect(published).toEqual(["/fake/out-2.png"]);
    expect(disposed).toEqual(["/fake/out-1.png"]);
    c.unmount();
  });

  it("shows the first of two outputs and removes the second at once", async () => {
    const { deps, disposed } = fakeConverter();
    deps.convertOne = async () => ({
      kind: "multiple",
      output: [{ filename: "a.png", tempFilePath: "/fake/a.png" }, { filename: "b.png", tempFilePath: "/fake/b.png" }],
    });
    const states: PreviewState[] = [];
    const c = createPreviewController((s) => states.push(s), deps);
    c.start(params());
    await new Promise((r) => setTimeout(r, 20));
    expect(states.at(-1)!.output!.tempFilePath).toBe("/fake/a.png");
    expect(disposed).toEqual(["/fake/b.png"]);
    c.unmount();
  });

  it("stop() resolves only after the running preview's session has finished", async () => {
    let release!: () => void;
    const { deps } = fakeConverter();
    deps.convertOne = () =>
      new Promise((resolve) => {
        release = () => resolve({ kind: "single", output: { filename: "a.png", tempFilePath: "/fake/a.png" } });
      });
    const c = createPreviewController(() => {}, deps);
    c.start(params());
    await new Promise((r) => setTimeout(r, 10));
    expect(activeSession()).not.toBeNull();
    let stopped = false;
    const stopping = c.stop().then(() => (stopped = true));
    await new Promise((r) => setTimeout(r, 10));
    expect(stopped).toBe(false);
    release();
    await stopping;
    expect(activeSession()).toBeNull();
    await expect(beginConversionSession(true).then((s) => s.finish())).resolves.toBeUndefined();
  });

  it("converts a PDF's page samples from the sample, not from the document's path", async () => {
    const { deps } = fakeConverter();
    const seen: [string | null | undefined, boolean][] = [];
    const sample = new File([new Uint8Array(3)], "deck.pdf", { type: "application/pdf" });
    deps.preparePdfPreviewSource = async (file, path, _native, pages) => (pages ? { file: sample, path: null, dispose: async () => {} } : { file, path, dispose: async () => {} });
    const convert = deps.convertOne;
    deps.convertOne = async (request) => {
      seen.push([request.originalFilePath, request.file === sample]);
      return convert(request);
    };
    deps.pdfDraftPreview = async () => ({ filename: "draft.png", displayFormat: "png", draft: true, tempFilePath: "/fake/draft.png" });
    const states: PreviewState[] = [];
    const c = createPreviewController((s) => states.push(s), deps);
    const deck = new File([new Uint8Array(10)], "deck.pdf", { type: "application/pdf" });
    c.start(params({ file: deck, path: "/home/u/deck.pdf", format: "png", retainPrevious: false }));
    await vi.waitFor(() => expect(states.at(-1)).toMatchObject({ loading: false }));
    // The first page, then the first three: each from its sample, with no path.
    expect(seen).toEqual([
      [null, true],
      [null, true],
    ]);
    // A video keeps its path: its stages read windows of the file itself.
    seen.length = 0;
    const clip = new File([new Uint8Array(10)], "clip.mp4", { type: "video/mp4" });
    c.start(params({ file: clip, path: "/home/u/clip.mp4", format: "webm", retainPrevious: false, metadata: { duration: 10, width: 64, height: 48 } }));
    await vi.waitFor(() => expect(seen.length).toBeGreaterThan(0));
    expect(seen[0]![0]).toBe("/home/u/clip.mp4");
    c.unmount();
  });

  it("pauses a large source that is neither media nor PDF with its sentence", async () => {
    const { deps } = fakeConverter();
    deps.previewIsLarge = async () => true;
    const states: PreviewState[] = [];
    const c = createPreviewController((s) => states.push(s), deps);
    c.start(params());
    await new Promise((r) => setTimeout(r, 20));
    expect(states.at(-1)).toMatchObject({
      loading: false,
      error: "Automatic preview is paused for this large file. Convert to create the output.",
    });
    c.unmount();
  });
});

const hasFfmpeg = spawnSync("ffmpeg", ["-version"]).status === 0;

describe.skipIf(!hasFfmpeg)("preview controller with the real FFmpeg", () => {
  it("publishes frames, a clip and the full video, then leaves no temporary file", async () => {
    const source = join(channel.tempDir, "clip.mp4");
    const made = spawnSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=8", "-c:v", "libx264", "-preset", "ultrafast", "-y", source]);
    expect(made.status).toBe(0);
    const file = await pathToFile(source, 0, { readWithinLimit: (p) => host().readFile(p) });
    const states: PreviewState[] = [];
    const estimates: number[] = [];
    const c = createPreviewController((s) => states.push(s), defaultPreviewDeps({ poster: async () => new Blob() }));
    c.start({
      file,
      path: source,
      format: "webm",
      args: ["-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8"],
      native: true,
      enabled: true,
      position: 4,
      metadata: { duration: 8, frameRate: 25 },
      generation: 7,
      onEstimate: (e) => estimates.push(e.estimatedBytes),
    });
    await vi.waitFor(() => expect(states.at(-1)?.output?.stage).toBe("full"), { timeout: 60_000, interval: 50 });
    const stages = states.filter((s) => s.output).map((s) => s.output!.stage);
    expect(stages).toEqual(["frames", "clip", "full"]);
    const clip = states.find((s) => s.output?.stage === "clip")!.output!;
    expect(clip).toMatchObject({ start: 3, previewDuration: 5, position: 4, generation: 7, format: "webm" });
    expect(clip.estimatedBytes).toBeGreaterThan(0);
    const probe = spawnSync("ffprobe", ["-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", clip.tempFilePath!]);
    expect(Number(String(probe.stdout))).toBeCloseTo(5, 0);
    expect(states.at(-1)).toMatchObject({ loading: false, error: null });
    c.unmount();
    await previewDisposalSettled();
    expect(channel.liveTempFiles()).toEqual([]);
    expect(existsSync(source)).toBe(true);
  }, 90_000);
});

// The size a conversion of the whole source writes, as the saved file would have.
async function wholeSize(request: Parameters<typeof convertOne>[0]): Promise<number> {
  const result = await convertOne(request);
  const outputs = (result.kind === "multiple" ? result.output : [result.output]) as { tempFilePath?: string; url?: string }[];
  let total = 0;
  for (const output of outputs) total += output.tempFilePath ? statSync(output.tempFilePath).size : (await (await fetch(output.url!)).blob()).size;
  return total;
}

const badge = (output: PreviewOutput, outputSize: number) => afterBadgeDetail({ stale: false, output, noEncode: false, sourceSize: null, outputSize, loading: false });

describe("the estimate is for the whole output", () => {
  registerLocalDrivers();
  // jsdom has no object addresses: the page converters' outputs are kept here and read back by fetch.
  const blobs = new Map<string, Blob>();
  const saved = { create: URL.createObjectURL, revoke: URL.revokeObjectURL, fetch: globalThis.fetch };
  beforeEach(() => {
    let n = 0;
    URL.createObjectURL = (blob: Blob) => {
      const address = `blob:test/${++n}`;
      blobs.set(address, blob);
      return address;
    };
    URL.revokeObjectURL = (address: string) => void blobs.delete(address);
    globalThis.fetch = (async (input: RequestInfo | URL, init?: RequestInit) => {
      const blob = blobs.get(String(input));
      if (!blob) return saved.fetch(input, init);
      // jsdom's blobs are not the fetch engine's: hand over their bytes.
      const bytes = await new Promise<ArrayBuffer>((resolve, reject) => {
        const reader = new FileReader();
        reader.onload = () => resolve(reader.result as ArrayBuffer);
        reader.onerror = () => reject(reader.error);
        reader.readAsArrayBuffer(blob);
      });
      return new Response(bytes);
    }) as typeof fetch;
  });
  afterEach(() => {
    Object.assign(URL, { createObjectURL: saved.create, revokeObjectURL: saved.revoke });
    globalThis.fetch = saved.fetch;
    blobs.clear();
  });
  it("scales a long PDF's page samples to all its pages", async () => {
    const words = ["ledger", "harbour", "quarry", "meadow", "lantern", "orchard", "summit", "cascade"];
    const pages = [{ lines: ["Annual report", "2026"] }];
    for (let k = 1; k < 60; k++) pages.push({ lines: Array.from({ length: 30 }, (_, i) => `${k}.${i} The ${words[(k + i) % 8]} and the ${words[(k * 3 + i) % 8]} figures moved ${k * i} points.`) });
    const bytes = await makePdf(pages);
    const file = new File([bytes as Uint8Array<ArrayBuffer>], "report.pdf", { type: "application/pdf" });
    const states: PreviewState[] = [];
    const c = createPreviewController((s) => states.push(s), defaultPreviewDeps({ poster: async () => new Blob() }));
    c.start(params({ file, format: "txt", retainPrevious: false }));
    await vi.waitFor(() => expect(states.at(-1)).toMatchObject({ loading: false }), { timeout: 60_000, interval: 50 });
    expect(states.at(-1)!.error).toBeNull();
    const shown = states.filter((s) => s.output).map((s) => s.output!);
    expect(shown.map((o) => o.stage)).toEqual(["pages", "sample"]);
    const whole = await wholeSize({ file, selectedFormat: "txt", args: [], local: true, originalFilePath: null, onLog: () => {} });
    const sample = shown.at(-1)!;
    // Both samples are the first pages: a proportion of the title page alone would be far below.
    expect(Math.abs(sample.estimatedBytes! / whole - 1)).toBeLessThan(0.3);
    expect(shown[0]!.estimatedBytes).toBeGreaterThan(0);
    expect(badge(sample, 1)).toMatch(/^Sample preview · ~[\d.]+ KB estimated$/);
    c.unmount();
  }, 90_000);

  const makeVideo = (name: string, seconds: number) => {
    const path = join(channel.tempDir, name);
    const made = spawnSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", `testsrc2=s=320x240:r=25:d=${seconds}`, "-c:v", "libx264", "-preset", "ultrafast", "-y", path]);
    expect(made.status).toBe(0);
    return path;
  };
  const CROP = ["-vf", "crop=160:120:40:30", "-c:v", "libx264", "-preset", "ultrafast"];

  // [name, extra arguments, the duration the view knows]
  it.skipIf(!hasFfmpeg).each([
    ["a cropped and trimmed video's clip is scaled to the kept 12 s", ["-ss", "2", "-t", "12"], 20],
    ["a cropped video's clip is scaled to its 20 s", [], 20],
    ["a cropped video of unknown length says its size is the clip's", [], 0],
  ] as const)("%s", async (_name, trim, duration) => {
    const source = makeVideo("long.mp4", 20);
    const file = await pathToFile(source, 0, { readWithinLimit: (p) => host().readFile(p) });
    const states: PreviewState[] = [];
    const c = createPreviewController((s) => states.push(s), defaultPreviewDeps({ poster: async () => new Blob() }));
    c.start(params({ file, path: source, format: "mp4", args: [...trim, ...CROP], position: 6, metadata: { duration, frameRate: 25 }, retainPrevious: false }));
    await vi.waitFor(() => expect(states.at(-1)?.output?.stage).toBe("full"), { timeout: 60_000, interval: 50 });
    const clip = states.find((s) => s.output?.stage === "clip")!.output!;
    const whole = statSync(states.at(-1)!.output!.tempFilePath!).size;
    const clipSize = statSync(clip.tempFilePath!).size;
    if (duration > 0) {
      expect(Math.abs(clip.estimatedBytes! / whole - 1)).toBeLessThan(0.3);
      expect(badge(clip, clipSize)).toMatch(/^~[\d.]+ KB estimated$/);
    } else {
      expect(clip.estimatedBytes ?? null).toBeNull();
      expect(badge(clip, clipSize)).toMatch(/^[\d.]+ KB for the sample only$/);
    }
    c.unmount();
  }, 90_000);
});
