import { afterEach, describe, expect, it, vi } from "vitest";
import type { ConversionOutput } from "./dispatcher";
import { extensionOf } from "./files";
import { createLiveSvgPreview, liveSvgApplies, type LiveSvgDeps, type LiveSvgRequest, type LiveSvgState } from "./liveSvgPreview";

afterEach(() => vi.useRealTimers());

function harness() {
  const commands: string[] = [];
  const traced: string[][] = [];
  const removed: string[] = [];
  const pending: { resolve: (o: ConversionOutput) => void; reject: (e: unknown) => void }[] = [];
  let ids = 0;
  const deps: LiveSvgDeps = {
    trace: (request) =>
      new Promise((resolve, reject) => {
        traced.push([...request.args]);
        pending.push({ resolve, reject });
      }),
    readText: async (path) => `<svg id="${path}"/>`,
    removeFile: async (path) => {
      removed.push(path);
    },
    invoke: async (command, args) => {
      commands.push(`${command} ${String(args.conversionId)}`);
      return null;
    },
    newId: () => `id-${++ids}`,
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  };
  const states: LiveSvgState[] = [];
  const preview = createLiveSvgPreview((s) => states.push(s), deps);
  return { preview, deps, commands, traced, removed, pending, states };
}

const file = new File([new Uint8Array(4)], "logo.png");
const req = (args: string[]): LiveSvgRequest => ({ file, args, path: "/home/u/logo.png" });

describe("live SVG preview", () => {
  it("reports a state only when it changes: nothing asked for while nothing is shown stays silent", async () => {
    vi.useFakeTimers();
    const h = harness();
    h.preview.update(null);
    h.preview.update(null);
    expect(h.states).toEqual([]);
    h.preview.update(req(["-a", "1"]));
    h.preview.update(req(["-a", "2"]));
    expect(h.states).toEqual([{ svgText: null, url: null, error: null, loading: true }]);
    h.preview.update(null);
    h.preview.update(null);
    expect(h.states.slice(1)).toEqual([{ svgText: null, url: null, error: null, loading: false }]);
    expect(h.traced).toEqual([]);
  });

  it("restarts its 350 ms wait on every change and traces only the last settings", async () => {
    vi.useFakeTimers();
    const h = harness();
    h.preview.update(req(["-a", "1"]));
    await vi.advanceTimersByTimeAsync(300);
    h.preview.update(req(["-a", "2"]));
    await vi.advanceTimersByTimeAsync(300);
    h.preview.update(req(["-a", "3"]));
    await vi.advanceTimersByTimeAsync(349);
    expect(h.traced).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.traced).toEqual([["-a", "3"]]);
    expect(h.states.at(-1)!.loading).toBe(true);
    h.pending[0]!.resolve({ filename: "logo.svg", tempFilePath: "/tmp/vessa-temp-a.svg" });
    await vi.advanceTimersByTimeAsync(0);
    expect(h.states.at(-1)).toEqual({ svgText: '<svg id="/tmp/vessa-temp-a.svg"/>', url: null, error: null, loading: false });
    expect(h.removed).toEqual(["/tmp/vessa-temp-a.svg"]);
    expect(h.commands).toEqual(["begin_conversion id-1", "finish_conversion id-1"]);
  });

  it("throws away a trace that a newer change overtook, with its file, and traces again", async () => {
    vi.useFakeTimers();
    const h = harness();
    h.preview.update(req(["-a", "1"]));
    await vi.advanceTimersByTimeAsync(350);
    h.preview.update(req(["-a", "2"]));
    expect(h.commands).toContain("cancel_conversion id-1");
    await vi.advanceTimersByTimeAsync(350);
    // The first round still runs: the second waits for it.
    expect(h.traced).toHaveLength(1);
    h.pending[0]!.resolve({ filename: "logo.svg", tempFilePath: "/tmp/vessa-temp-old.svg" });
    await vi.advanceTimersByTimeAsync(0);
    expect(h.removed).toEqual(["/tmp/vessa-temp-old.svg"]);
    expect(h.states.every((s) => s.svgText === null)).toBe(true);
    expect(h.traced).toEqual([["-a", "1"], ["-a", "2"]]);
    h.pending[1]!.resolve({ filename: "logo.svg", tempFilePath: "/tmp/vessa-temp-new.svg" });
    await vi.advanceTimersByTimeAsync(0);
    expect(h.states.at(-1)!.svgText).toContain("vessa-temp-new");
    expect(h.states.at(-1)!.loading).toBe(false);
  });

  it("shows the failure of the current round and clears everything when the conditions fail", async () => {
    vi.useFakeTimers();
    const h = harness();
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    h.preview.update(req([]));
    await vi.advanceTimersByTimeAsync(350);
    h.pending[0]!.reject(new Error("tracer exploded"));
    await vi.advanceTimersByTimeAsync(0);
    expect(h.states.at(-1)).toMatchObject({ error: "tracer exploded", loading: false });
    expect(errors).toHaveBeenCalledWith("Live SVG preview failed:", expect.any(Error));
    h.preview.update(null);
    expect(h.states.at(-1)).toEqual({ svgText: null, url: null, error: null, loading: false });
    errors.mockRestore();
  });

  it("fails with its sentence when the trace gave nothing to show", async () => {
    vi.useFakeTimers();
    const h = harness();
    vi.spyOn(console, "error").mockImplementation(() => {});
    h.preview.update(req([]));
    await vi.advanceTimersByTimeAsync(350);
    h.pending[0]!.resolve({ filename: "logo.svg" });
    await vi.advanceTimersByTimeAsync(0);
    expect(h.states.at(-1)!.error).toBe("No SVG preview was generated");
  });
});

describe("liveSvgApplies", () => {
  const base = {
    native: true,
    portablePreviewShown: false,
    converting: false,
    justCancelled: false,
    files: [new File([new Uint8Array(10)], "photo.JPG")],
    format: "SVGZ",
    memoryLimitBytes: 100,
    extension: extensionOf,
  };
  it.each([
    ["one small raster picture to svgz", {}, true],
    ["while the preview component shows", { portablePreviewShown: true }, false],
    ["while converting", { converting: true }, false],
    ["for inputs just cancelled", { justCancelled: true }, false],
    ["for a file over the limit", { memoryLimitBytes: 9 }, false],
    ["for two files", { files: [base.files[0]!, base.files[0]!] }, false],
    ["for a GIF", { files: [new File([], "a.gif")] }, false],
    ["to PNG", { format: "png" }, false],
    ["without the native side", { native: false }, false],
  ])("%s", (_name, over, expected) => {
    expect(liveSvgApplies({ ...base, ...over })).toBe(expected);
  });
});
