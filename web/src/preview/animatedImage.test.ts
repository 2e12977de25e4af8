// @vitest-environment node
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { createAnimationPainter, frameCacheSize, parseAnimatedImage, type Animation, type DecodedFrame } from "./animatedImage";

// ---- hand-made GIF and WebP bytes ----

interface GifFrameSpec {
  x?: number;
  y?: number;
  w: number;
  h: number;
  /** Hundredths of a second; null writes no control extension. */
  delay?: number | null;
  dispose?: number;
  transparent?: boolean;
  controlSize?: number;
}

const u16 = (v: number) => [v & 0xff, (v >> 8) & 0xff];
const u24 = (v: number) => [v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff];
const u32 = (v: number) => [...u24(v), (v >>> 24) & 0xff];
const chars = (s: string) => [...s].map((c) => c.charCodeAt(0));

function gif(width: number, height: number, frames: GifFrameSpec[], { bgIndex = 1, trailer = true } = {}): Uint8Array {
  // Global table of two colours: black, then (10, 20, 30).
  const out = [...chars("GIF89a"), ...u16(width), ...u16(height), 0x80, bgIndex, 0, 0, 0, 0, 10, 20, 30];
  for (const f of frames) {
    if (f.delay !== null) {
      const flags = ((f.dispose ?? 0) << 2) | (f.transparent ? 1 : 0);
      const size = f.controlSize ?? 4;
      out.push(0x21, 0xf9, size, flags, ...u16(f.delay ?? 10), 0, ...new Array(size - 4).fill(0), 0);
    }
    out.push(0x2c, ...u16(f.x ?? 0), ...u16(f.y ?? 0), ...u16(f.w), ...u16(f.h), 0, 2, 2, 0x44, 0x01, 0);
  }
  if (trailer) out.push(0x3b);
  return new Uint8Array(out);
}

const chunk = (type: string, data: number[]) => [...chars(type), ...u32(data.length), ...data, ...(data.length & 1 ? [0] : [])];

function webp(chunks: number[][]): Uint8Array {
  const body = [...chars("WEBP"), ...chunks.flat()];
  return new Uint8Array([...chars("RIFF"), ...u32(body.length), ...body]);
}
const vp8x = (w: number, h: number, flags = 0x02) => chunk("VP8X", [flags, 0, 0, 0, ...u24(w - 1), ...u24(h - 1)]);
const anmf = (x: number, y: number, w: number, h: number, ms: number, flags: number, payload = chunk("VP8L", [1, 2, 3])) =>
  chunk("ANMF", [...u24(x / 2), ...u24(y / 2), ...u24(w - 1), ...u24(h - 1), ...u24(ms), flags, ...payload]);

const bytesOf = async (blob: Blob) => new Uint8Array(await blob.arrayBuffer());

describe("parseAnimatedImage on GIF data", () => {
  it("times frames, with delays under 20 ms and missing controls lasting 100 ms", () => {
    const a = parseAnimatedImage(gif(4, 4, [{ w: 4, h: 4, delay: 1 }, { w: 4, h: 4, delay: null }, { w: 4, h: 4, delay: 2 }, { w: 4, h: 4, delay: 5 }]))!;
    expect(a.frames.map((f) => [f.start, f.duration])).toEqual([[0, 100], [100, 100], [200, 20], [220, 50]]);
    expect(a.duration).toBeCloseTo(0.27);
    expect([a.width, a.height]).toEqual([4, 4]);
  });

  it("reads disposal, independence and the background colour", () => {
    const a = parseAnimatedImage(
      gif(4, 4, [{ w: 4, h: 4, dispose: 2 }, { x: 1, y: 1, w: 2, h: 2, dispose: 3 }, { w: 4, h: 4, transparent: true, dispose: 1 }]),
    )!;
    expect(a.frames.map((f) => [f.dispose, f.independent, f.blend, f.background ?? null])).toEqual([
      [2, true, true, [10, 20, 30]],
      [3, false, true, [10, 20, 30]],
      [1, false, true, null],
    ]);
    expect(a.background).toEqual([10, 20, 30]);
    // An index past the table gives no colour.
    expect(parseAnimatedImage(gif(4, 4, [{ w: 4, h: 4 }], { bgIndex: 2 }))!.background).toBeUndefined();
  });

  it("makes each frame a standalone GIF of the frame's size at the origin", async () => {
    const a = parseAnimatedImage(gif(8, 6, [{ w: 8, h: 6 }, { x: 3, y: 2, w: 2, h: 1, delay: 7 }]))!;
    expect([a.frames[1]!.x, a.frames[1]!.y]).toEqual([3, 2]);
    const file = await bytesOf(a.frames[1]!.blob);
    expect(a.frames[1]!.blob.type).toBe("image/gif");
    expect([...file.subarray(0, 6)]).toEqual(chars("GIF89a"));
    expect([...file.subarray(6, 10)]).toEqual([...u16(2), ...u16(1)]);
    const control = [0x21, 0xf9, 4, 0, ...u16(7), 0, 0];
    const image = [0x2c, 0, 0, 0, 0, ...u16(2), ...u16(1), 0, 2, 2, 0x44, 0x01, 0];
    expect([...file.subarray(19)]).toEqual([...control, ...image, 0x3b]);
  });

  it.each([
    ["truncated inside an image", gif(4, 4, [{ w: 4, h: 4 }]).subarray(0, 30), "Incomplete animated image"],
    ["truncated inside the header", gif(4, 4, []).subarray(0, 9), "Incomplete animated image"],
    ["a huge canvas", gif(4096, 4096, [{ w: 1, h: 1 }]), "Animated image is too large to preview"],
    ["a zero-width canvas", gif(0, 4, [{ w: 1, h: 1 }]), "Animated image is too large to preview"],
    ["no images", gif(4, 4, []), "Animated image is too large to preview"],
    ["a frame outside the canvas", gif(4, 4, [{ x: 3, w: 2, h: 2 }]), "Invalid animated image dimensions"],
    ["a frame of zero size", gif(4, 4, [{ w: 0, h: 2 }]), "Invalid animated image dimensions"],
    ["a control of the wrong size", gif(4, 4, [{ w: 4, h: 4, controlSize: 5 }]), "Invalid GIF frame control"],
    ["an unknown block", new Uint8Array([...gif(4, 4, [], { trailer: false }), 0x99]), "Invalid GIF frame"],
  ])("refuses %s", (_, data, message) => {
    expect(() => parseAnimatedImage(data)).toThrow(message);
  });

  it("stops at 10,000 frames and accepts exactly that many", () => {
    const frames = (n: number) => Array.from({ length: n }, () => ({ w: 1, h: 1, delay: null }));
    expect(parseAnimatedImage(gif(1, 1, frames(10_000)))!.frames).toHaveLength(10_000);
    expect(() => parseAnimatedImage(gif(1, 1, frames(10_001)))).toThrow("Animated image has too many frames to preview");
  });
});

describe("parseAnimatedImage on WebP data", () => {
  it("reads frames, offsets, flags and the stored blue-green-red-alpha background", () => {
    const a = parseAnimatedImage(
      webp([vp8x(8, 6), chunk("ANIM", [3, 2, 1, 4, 0, 0]), anmf(0, 0, 8, 6, 10, 0b10), anmf(2, 4, 4, 2, 250, 0b01)]),
    )!;
    expect(a.background).toEqual([1, 2, 3, 4]);
    expect(a.frames.map((f) => [f.x, f.y, f.width, f.height, f.duration, f.dispose, f.blend, f.independent])).toEqual([
      [0, 0, 8, 6, 100, 0, false, true],
      [2, 4, 4, 2, 250, 2, true, false],
    ]);
    expect(a.duration).toBeCloseTo(0.35);
  });

  it("frame files carry a kept ICC profile and the ICC flag 0x20", async () => {
    const icc = chunk("ICCP", [9, 8, 7]);
    const payload = chunk("VP8L", [1, 2, 3, 4]);
    const a = parseAnimatedImage(webp([vp8x(4, 4, 0x22), icc, anmf(0, 0, 4, 4, 40, 0, payload)]))!;
    const file = await bytesOf(a.frames[0]!.blob);
    expect(a.frames[0]!.blob.type).toBe("image/webp");
    expect([...file]).toEqual([
      ...chars("RIFF"), ...u32(22 + payload.length + icc.length), ...chars("WEBP"), ...chars("VP8X"), ...u32(10),
      16 | 32, 0, 0, 0, ...u24(3), ...u24(3), ...icc, ...payload,
    ]);
    const plain = await bytesOf(parseAnimatedImage(webp([vp8x(4, 4), anmf(0, 0, 4, 4, 40, 0, payload)]))!.frames[0]!.blob);
    expect(plain[20]).toBe(16);
  });

  it.each([
    ["a still WebP", webp([chunk("VP8L", [1, 2, 3])]), null],
    ["a PNG", new Uint8Array([0x89, 0x50, 0x4e, 0x47, 13, 10, 26, 10]), null],
    ["an empty file", new Uint8Array(0), null],
  ])("gives no animation for %s", (_, data, expected) => {
    expect(parseAnimatedImage(data)).toBe(expected);
  });

  it.each([
    ["a truncated frame", webp([vp8x(4, 4), anmf(0, 0, 4, 4, 40, 0)]).subarray(0, 50), "Incomplete animated image"],
    ["a short ANIM", webp([vp8x(4, 4), chunk("ANIM", [1, 2, 3, 4, 5]), anmf(0, 0, 4, 4, 40, 0)]), "Invalid WebP animation"],
    ["a short ANMF", webp([vp8x(4, 4), chunk("ANMF", new Array(15).fill(0))]), "Invalid WebP frame"],
    ["a huge canvas", webp([vp8x(4000, 4000), anmf(0, 0, 4, 4, 40, 0)]), "Animated image is too large to preview"],
    ["no canvas size", webp([anmf(0, 0, 4, 4, 40, 0)]), "Animated image is too large to preview"],
    ["a frame past the edge", webp([vp8x(4, 4), anmf(2, 0, 4, 4, 40, 0)]), "Invalid animated image dimensions"],
  ])("refuses %s", (_, data, message) => {
    expect(() => parseAnimatedImage(data)).toThrow(message);
  });
});

describe("parseAnimatedImage on files made by the real tools", () => {
  const dir = mkdtempSync(join(tmpdir(), "mrv-animated-"));
  afterAll(() => rmSync(dir, { recursive: true, force: true }));
  const path = (name: string) => join(dir, name);

  it("splits an ImageMagick GIF into frames another decoder reads, with a partial frame in place", async () => {
    execFileSync("convert", [
      "-delay", "1", "-size", "8x8", "xc:red",
      "-delay", "30", "-page", "+3+2", "-size", "2x3", "xc:blue",
      "-loop", "0", path("anim.gif"),
    ]);
    const a = parseAnimatedImage(readFileSync(path("anim.gif")))!;
    expect(a.frames.map((f) => [f.x, f.y, f.width, f.height, f.duration, f.independent])).toEqual([
      [0, 0, 8, 8, 100, true],
      [3, 2, 2, 3, 300, false],
    ]);
    writeFileSync(path("frame.gif"), await bytesOf(a.frames[1]!.blob));
    expect(execFileSync("identify", ["-format", "%m %w %h %X %Y", path("frame.gif")]).toString()).toBe("GIF 2 3 +0 +0");
  });

  it("splits an img2webp animation with an ICC profile into frames dwebp decodes", async () => {
    execFileSync("convert", ["-size", "4x4", "xc:red", path("a.png")]);
    execFileSync("convert", ["-size", "4x4", "xc:blue", path("b.png")]);
    execFileSync("img2webp", ["-loop", "0", "-d", "40", path("a.png"), "-d", "70", path("b.png"), "-o", path("anim.webp")]);
    const icc = "/usr/share/texlive/texmf-dist/tex/generic/colorprofiles/sRGB.icc";
    execFileSync("webpmux", ["-set", "icc", icc, path("anim.webp"), "-o", path("icc.webp")]);
    const a = parseAnimatedImage(readFileSync(path("icc.webp")))!;
    expect(a.frames.map((f) => f.duration)).toEqual([40, 70]);
    const frame = await bytesOf(a.frames[1]!.blob);
    expect(frame[20]! & 0x20).toBe(0x20);
    writeFileSync(path("frame.webp"), frame);
    expect(execFileSync("webpmux", ["-info", path("frame.webp")]).toString()).toContain("ICC profile");
    execFileSync("dwebp", ["-quiet", path("frame.webp"), "-o", path("frame.png")]);
    expect(execFileSync("identify", ["-format", "%w %h", path("frame.png")]).toString()).toBe("4 4");
  });
});

// ---- the painter against a recording context ----

type Call = [string, ...unknown[]];

function recordingCanvas() {
  const calls: Call[] = [];
  const context = {
    clearRect: (...a: number[]) => calls.push(["clear", ...a]),
    drawImage: (image: { frame: number }, x: number, y: number) => calls.push(["draw", image.frame, x, y]),
    getImageData: () => {
      calls.push(["save"]);
      return { saved: true } as unknown as ImageData;
    },
    putImageData: () => calls.push(["restore"]),
  };
  const canvas = { width: 0, height: 0, getContext: () => context as never };
  return { canvas, calls };
}

function animationOf(frames: { x?: number; y?: number; w?: number; h?: number; dispose?: number; blend?: boolean; independent?: boolean }[], size = 10): Animation {
  let start = 0;
  return {
    width: size,
    height: size,
    duration: frames.length * 0.1,
    frames: frames.map((f, i) => {
      const frame = {
        x: f.x ?? 0, y: f.y ?? 0, width: f.w ?? size, height: f.h ?? size, duration: 100, start,
        dispose: f.dispose ?? 0, blend: f.blend ?? true, independent: f.independent ?? false, blob: new Blob([String(i)]),
      };
      start += 100;
      return frame;
    }),
  };
}

function decoder() {
  const decoded: number[] = [];
  const closed: number[] = [];
  const decode = async (blob: Blob): Promise<DecodedFrame> => {
    const frame = Number(await blob.text());
    decoded.push(frame);
    return { image: { frame } as unknown as CanvasImageSource, close: () => closed.push(frame) };
  };
  return { decode, decoded, closed };
}

describe("createAnimationPainter", () => {
  it("draws a partial frame over the one before and skips a repaint of the same frame", async () => {
    const { canvas, calls } = recordingCanvas();
    const painter = createAnimationPainter(canvas, animationOf([{ independent: true }, { x: 2, y: 3, w: 4, h: 4 }]), decoder().decode);
    expect([canvas.width, canvas.height]).toEqual([10, 10]);
    await painter.paint(0);
    await painter.paint(0.15);
    await painter.paint(0.19);
    expect(calls).toEqual([["draw", 0, 0, 0], ["draw", 1, 2, 3]]);
  });

  it("seeking forward starts on a cleared canvas at the last independent frame before the target", async () => {
    const { canvas, calls } = recordingCanvas();
    const frames = [{ independent: true }, {}, { independent: true }, { x: 1, w: 2, h: 2 }, {}];
    const painter = createAnimationPainter(canvas, animationOf(frames), decoder().decode);
    await painter.paint(0);
    await painter.paint(0.35);
    expect(calls).toEqual([["draw", 0, 0, 0], ["clear", 0, 0, 10, 10], ["draw", 2, 0, 0], ["draw", 3, 1, 0]]);
  });

  it("without an independent frame in between, draws every skipped frame in order", async () => {
    const { canvas, calls } = recordingCanvas();
    const painter = createAnimationPainter(canvas, animationOf([{ independent: true }, {}, {}]), decoder().decode);
    await painter.paint(0);
    await painter.paint(0.25);
    expect(calls).toEqual([["draw", 0, 0, 0], ["draw", 1, 0, 0], ["draw", 2, 0, 0]]);
  });

  it("going backwards clears and starts again; times past the end show the last frame", async () => {
    const { canvas, calls } = recordingCanvas();
    const painter = createAnimationPainter(canvas, animationOf([{}, {}]), decoder().decode);
    await painter.paint(99);
    await painter.paint(-1);
    expect(calls).toEqual([["draw", 0, 0, 0], ["draw", 1, 0, 0], ["clear", 0, 0, 10, 10], ["draw", 0, 0, 0]]);
  });

  it("applies the previous frame's disposal and clears the area of a frame that does not blend", async () => {
    const { canvas, calls } = recordingCanvas();
    const frames = [
      { dispose: 2, x: 1, y: 1, w: 3, h: 3 },
      { dispose: 3 },
      { blend: false, x: 5, y: 5, w: 5, h: 5 },
    ];
    const painter = createAnimationPainter(canvas, animationOf(frames), decoder().decode);
    await painter.paint(0);
    await painter.paint(0.1);
    await painter.paint(0.2);
    expect(calls).toEqual([
      ["draw", 0, 1, 1],
      ["clear", 1, 1, 3, 3], ["save"], ["draw", 1, 0, 0],
      ["restore"], ["clear", 5, 5, 5, 5], ["draw", 2, 5, 5],
    ]);
  });

  it("keeps at most 12 decoded frames, fewer for large canvases, and releases them all on close", async () => {
    expect([frameCacheSize(10, 10), frameCacheSize(1024, 1024), frameCacheSize(2048, 2048), frameCacheSize(4096, 4096)]).toEqual([12, 4, 1, 1]);
    const { canvas, calls } = recordingCanvas();
    const { decode, decoded, closed } = decoder();
    const painter = createAnimationPainter(canvas, animationOf(Array.from({ length: 14 }, () => ({}))), decode);
    await painter.paint(1.35);
    expect(closed).toEqual([0, 1]);
    await painter.paint(0);
    expect(decoded.filter((f) => f === 0)).toHaveLength(2);
    painter.close();
    await new Promise((r) => setTimeout(r, 0));
    expect(closed.sort((x, y) => x - y)).toEqual([0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13]);
    const before = calls.length;
    await painter.paint(0.5);
    expect(calls).toHaveLength(before);
  });
});
