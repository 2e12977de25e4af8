// The engine's life around a stand-in for ffmpeg.wasm's FFmpeg class (the
// real one needs a web worker; the WebKit tests run it): the 30 s cache, the
// cancel, failures from the engine's log, the preview's WORKERFS mount, and
// what is left in the engine after a conversion.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { beginConversionSession } from "../converter/session";

const fake = vi.hoisted(() => {
  type Listener = (event: { type: string; message: string }) => void;
  class FakeEngine {
    loaded = false;
    loads = 0;
    terminated = false;
    files = new Map<string, Uint8Array>();
    dirs = new Set<string>(["/tmp", "/home"]);
    mounts: { fsType: string; names: string[]; point: string }[] = [];
    unmounted: string[] = [];
    runs: string[][] = [];
    listeners = new Set<Listener>();
    pending: ((error: Error) => void)[] = [];
    async load() {
      this.loads++;
      this.loaded = true;
    }
    exec(args: string[]): Promise<number> {
      this.runs.push(args);
      const script = fake.script;
      if (script.hang) return new Promise((_, reject) => this.pending.push(reject));
      for (const message of script.lines) this.listeners.forEach((l) => l({ type: "stderr", message }));
      if (script.code === 0) this.files.set(args[args.length - 1]!, new Uint8Array([1, 2, 3]));
      return Promise.resolve(script.code);
    }
    async writeFile(path: string, data: Uint8Array) {
      this.files.set(path.replace(/^\/?/, ""), data);
    }
    async readFile(path: string) {
      return this.files.get(path)!;
    }
    async createDir(path: string) {
      this.dirs.add(path);
    }
    async deleteDir(path: string) {
      this.dirs.delete(path);
    }
    async listDir() {
      if (fake.listFails) throw new Error("listing failed");
      return [...[...this.dirs].map((d) => ({ name: d.slice(1), isDir: true })), ...[...this.files.keys()].map((name) => ({ name, isDir: false }))];
    }
    async deleteFile(path: string) {
      if (this.dirs.has(path)) throw new Error("EISDIR");
      this.files.delete(path.replace(/^\//, ""));
    }
    async mount(fsType: string, options: { files: File[] }, point: string) {
      if (fake.mountRefused) return false;
      this.mounts.push({ fsType, names: options.files.map((f) => f.name), point });
      return true;
    }
    async unmount(point: string) {
      this.unmounted.push(point);
    }
    on(_: string, listener: Listener) {
      this.listeners.add(listener);
    }
    off(_: string, listener: Listener) {
      this.listeners.delete(listener);
    }
    terminate() {
      this.terminated = true;
      this.loaded = false;
      this.pending.forEach((reject) => reject(new Error("called FFmpeg.terminate()")));
    }
  }
  return {
    FakeEngine,
    engines: [] as InstanceType<typeof FakeEngine>[],
    downloads: [] as string[],
    script: { code: 0, lines: [] as string[], hang: false },
    mountRefused: false,
    listFails: false,
  };
});

vi.mock("@ffmpeg/ffmpeg", () => ({
  FFmpeg: class {
    constructor() {
      const engine = new fake.FakeEngine();
      fake.engines.push(engine);
      return engine;
    }
  },
}));
vi.mock("./download", async (original) => ({
  ...(await original<typeof import("./download")>()),
  downloadEngineFile: async (url: string, type: string) => {
    fake.downloads.push(url);
    return new Blob([url], { type });
  },
}));

const { convertFileWithFFmpeg, ENGINE_CACHE_MS } = await import("./engine");

let urls = 0;
const revoked: string[] = [];
beforeEach(() => {
  fake.engines.length = 0;
  fake.downloads.length = 0;
  fake.script = { code: 0, lines: [], hang: false };
  fake.mountRefused = false;
  fake.listFails = false;
  URL.createObjectURL = () => `blob:morvane://localhost/engine-${++urls}`;
  URL.revokeObjectURL = (url: string) => void revoked.push(url);
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
});
afterEach(async () => {
  // Empties the cache slot between tests.
  await vi.advanceTimersByTimeAsync(ENGINE_CACHE_MS + 1);
  vi.useRealTimers();
});

const tiff = () => new File([new Uint8Array([0x49, 0x49, 0x2a, 0])], "scan.tiff", { type: "image/tiff" });
const toPng = (file = tiff()) => convertFileWithFFmpeg(file, "png", {}, () => {}, ["-frames:v", "1"]);

describe("the engine cache", () => {
  it("keeps one engine for conversions within 30 s, and loads anew after", async () => {
    await toPng();
    await vi.advanceTimersByTimeAsync(ENGINE_CACHE_MS - 1);
    await toPng();
    expect(fake.engines).toHaveLength(1);
    expect(fake.engines[0]!.loads).toBe(1);
    expect(fake.downloads).toEqual(["/ffmpeg-core.js", "/ffmpeg-core.wasm"]);

    // The timer restarts with each conversion: 30 s after the second one it ends.
    await vi.advanceTimersByTimeAsync(ENGINE_CACHE_MS - 1);
    expect(fake.engines[0]!.terminated).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.engines[0]!.terminated).toBe(true);

    await toPng();
    expect(fake.engines).toHaveLength(2);
    expect(fake.downloads).toHaveLength(4);
  });

  it("leaves only folders in a cached engine, and revokes the core's blob URLs", async () => {
    const before = revoked.length;
    const result = await toPng();
    expect(result.filename).toBe("output.png");
    const engine = fake.engines[0]!;
    expect(engine.runs[0]).toEqual(["-i", "input.tiff", "-frames:v", "1", "-update", "1", "output.png"]);
    expect([...engine.files.keys()]).toEqual([]);
    expect(engine.dirs.has("/tmp")).toBe(true);
    expect(engine.terminated).toBe(false);
    expect(revoked.slice(before)).toHaveLength(2);
    expect(revoked).not.toContain(result.url);
  });

  it("does not keep an engine whose cleaning failed", async () => {
    fake.listFails = true;
    await toPng();
    expect(fake.engines[0]!.terminated).toBe(true);
    fake.listFails = false;
    await toPng();
    expect(fake.engines).toHaveLength(2);
  });

  it("lets two conversions at once load their own engines, and keeps the one that ends last", async () => {
    const first = toPng();
    const second = toPng();
    await Promise.all([first, second]);
    expect(fake.engines).toHaveLength(2);
    const [a, b] = fake.engines as [InstanceType<typeof fake.FakeEngine>, InstanceType<typeof fake.FakeEngine>];
    expect([a.terminated, b.terminated].filter(Boolean)).toHaveLength(1);
    const kept = a.terminated ? b : a;
    await toPng();
    expect(fake.engines).toHaveLength(2);
    expect(kept.runs).toHaveLength(2);
  });

  it("loads a new engine for other core addresses", async () => {
    await toPng();
    await convertFileWithFFmpeg(tiff(), "png", { coreURL: "/other-core.js" }, () => {}, []);
    expect(fake.engines).toHaveLength(2);
    expect(fake.engines[0]!.terminated).toBe(true);
    expect(fake.downloads.slice(2)).toEqual(["/other-core.js", "/ffmpeg-core.wasm"]);
  });
});

describe("engine failures", () => {
  it.each([
    [
      "the last telling line",
      ["Input #0, tiff", "[png @ 0x1] Unknown encoder 'nope'", "Conversion failed!"],
      "FFmpeg conversion failed (exit code 1): [png @ 0x1] Unknown encoder 'nope'",
    ],
    ["the last line without a telling one", ["first", "Conversion failed!"], "FFmpeg conversion failed (exit code 1): Conversion failed!"],
    ["a fixed sentence without any line", [], "FFmpeg conversion failed (exit code 1): The encoder rejected these settings."],
    [
      "the no-audio sentence for an audio map that matches nothing",
      ["Stream map '0:a' matches no streams.", "Error opening output files: Invalid argument"],
      "This file has no audio track to preview or convert.",
    ],
  ])("names %s, carries the log and drops the engine", async (_name, lines, message) => {
    fake.script = { code: 1, lines, hang: false };
    const error = (await toPng().catch((e: unknown) => e)) as Error & { encoderLog?: string };
    expect(error.message).toBe(message);
    expect(error.encoderLog).toBe(lines.join("\n"));
    expect(fake.engines[0]!.terminated).toBe(true);
  });

  it("keeps only the last 40 log lines", async () => {
    const lines = Array.from({ length: 45 }, (_, i) => `line ${i}`);
    fake.script = { code: 1, lines, hang: false };
    const error = (await toPng().catch((e: unknown) => e)) as { encoderLog: string };
    expect(error.encoderLog.split("\n")).toEqual(lines.slice(5));
  });

  it("ends the engine at once on a cancel, and the next conversion loads a new one", async () => {
    fake.script = { code: 0, lines: [], hang: true };
    const session = await beginConversionSession(false);
    try {
      const running = toPng().catch((e: unknown) => e);
      await vi.waitFor(() => expect(fake.engines[0]?.runs).toHaveLength(1));
      await session.cancel();
      expect(fake.engines[0]!.terminated).toBe(true);
      expect(await running).toMatchObject({ name: "AbortError" });
    } finally {
      await session.finish();
    }
    fake.script = { code: 0, lines: [], hang: false };
    await toPng();
    expect(fake.engines).toHaveLength(2);
  });
});

describe("preview clips", () => {
  const clip = () => new File([new Uint8Array(16)], "Holiday.mp4", { type: "video/mp4" });
  const previewArgs = ["-mrv-preview-start", "12.5", "-t", "4", "-c:v", "libvpx", "-deadline", "good"];

  it("reads the source through a WORKERFS mount, seeks before the input and unmounts after", async () => {
    await convertFileWithFFmpeg(clip(), "webm", {}, () => {}, previewArgs);
    const engine = fake.engines[0]!;
    expect(engine.mounts).toEqual([{ fsType: "WORKERFS", names: ["input.mp4"], point: "/preview-input" }]);
    expect(engine.files.has("input.mp4")).toBe(false);
    const run = engine.runs[0]!;
    expect(run.slice(0, 4)).toEqual(["-ss", "12.5", "-i", "/preview-input/input.mp4"]);
    expect(run[run.length - 1]).toBe("output.webm");
    // The user's "-deadline" stays; the other realtime options are added.
    expect(run.join(" ")).toContain("-deadline good");
    expect(run.join(" ")).toContain("-cpu-used 8 -lag-in-frames 0");
    expect(engine.unmounted).toEqual(["/preview-input"]);
    expect(engine.dirs.has("/preview-input")).toBe(false);
    expect(engine.terminated).toBe(false);
  });

  it("copies a clip longer than 20 s into the engine instead", async () => {
    await convertFileWithFFmpeg(clip(), "webm", {}, () => {}, ["-mrv-preview-start", "0", "-t", "21"]);
    expect(fake.engines[0]!.mounts).toEqual([]);
    expect(fake.engines[0]!.runs[0]).toContain("input.mp4");
  });

  it("fails with its sentence when the engine refuses the mount", async () => {
    fake.mountRefused = true;
    await expect(convertFileWithFFmpeg(clip(), "webm", {}, () => {}, previewArgs)).rejects.toThrow(
      "This conversion engine cannot read a large preview by ranges.",
    );
    expect(fake.engines[0]!.terminated).toBe(true);
  });
});
