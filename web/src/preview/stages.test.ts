import { describe, expect, it } from "vitest";
import {
  applyPreviewSizeGuard,
  canShowPortablePreview,
  estimateFromPages,
  estimateFromRate,
  outputPreviewKind,
  parseTimecode,
  pdfPreviewStages,
  previewKind,
  previewSizeEstimator,
  previewStageArgs,
  previewStagesFor,
  sampledPreviewBytes,
  trimmedDuration,
  type PreviewStage,
} from "./stages";

const close = (stage: PreviewStage, expected: { stage: string; start: number; duration?: number; position?: number }) => {
  expect(stage.stage).toBe(expected.stage);
  expect(stage.start).toBeCloseTo(expected.start, 9);
  if (expected.duration !== undefined) expect(stage.duration).toBeCloseTo(expected.duration, 9);
  else expect(stage.duration).toBeUndefined();
  if (expected.position !== undefined) expect(stage.position).toBeCloseTo(expected.position, 9);
};

describe("previewStagesFor", () => {
  it("gives stills one full stage from the trim's start", () => {
    expect(previewStagesFor({ video: false, trim: { start: 2, end: 5 } })).toEqual([{ stage: "full", start: 2 }]);
  });

  it("centres frames and clip on the position of a 60 s video at 25 fps", () => {
    const [frames, clip, full] = previewStagesFor({ video: true, position: 30, duration: 60, frameRate: 25 });
    close(frames!, { stage: "frames", start: 29.88, duration: 0.28, position: 30 });
    close(clip!, { stage: "clip", start: 29, duration: 5, position: 30 });
    expect(full).toEqual({ stage: "full", start: 0, position: 30 });
  });

  it("takes a 20 s sample instead of the full file when the source is large", () => {
    const stages = previewStagesFor({ video: true, position: 30, duration: 60, frameRate: 25, large: true });
    expect(stages.map((s) => s.stage)).toEqual(["frames", "clip", "sample"]);
    close(stages[2]!, { stage: "sample", start: 30, duration: 20, position: 30 });
  });

  it.each([
    ["past the end: one frame before it", { position: 99, duration: 10, frameRate: 25 }, 10 - 1 / 25],
    ["before a trim's start: the start", { position: 1, duration: 10, trim: { start: 4, end: 8 } }, 4],
    ["inside a removed section: the next kept section", { position: 5, duration: 10, trim: { start: 0, end: 10, removed: [{ start: 4, end: 6 }] } }, 6],
    ["after the last kept section: a frame before its end", { position: 9.5, duration: 10, frameRate: 10, trim: { start: 0, end: 10, removed: [{ start: 8, end: 10 }] } }, 7.9],
    ["no number: the start", { position: Number.NaN, duration: 10 }, 0],
    ["an absurd frame rate is capped at 240", { position: 50, duration: 10, frameRate: 1e6 }, 10 - 1 / 240],
  ])("clamps the position %s", (_name, request, expected) => {
    const stages = previewStagesFor({ video: true, ...request });
    expect(stages[0]!.position).toBeCloseTo(expected, 9);
  });

  it("gives sound a clip and the full file, no frames", () => {
    expect(previewStagesFor({ video: true, sound: true, position: 3, duration: 20 }).map((s) => s.stage)).toEqual(["clip", "full"]);
    expect(previewStagesFor({ video: true, sound: true, large: true, position: 3, duration: 20 }).map((s) => s.stage)).toEqual(["frames", "clip", "sample"]);
  });

  it("keeps an unbounded source's windows open-ended only by the position", () => {
    const [, clip] = previewStagesFor({ video: true, position: 10 });
    close(clip!, { stage: "clip", start: 9, duration: 5, position: 10 });
  });
});

describe("pdfPreviewStages", () => {
  it("samples one then three pages, after a draft when asked", () => {
    expect(pdfPreviewStages("PDF", { draft: true })).toEqual([
      { stage: "draft", pages: 1, draft: true, start: 0 },
      { stage: "pages", pages: 1, start: 0 },
      { stage: "sample", pages: 3, start: 0 },
    ]);
    expect(pdfPreviewStages("pdf").map((s) => s.stage)).toEqual(["pages", "sample"]);
    expect(pdfPreviewStages("docx")).toEqual([]);
  });
});

describe("previewStageArgs", () => {
  it("replaces the seek and length of a partial stage with its window", () => {
    const args = ["-ss", "5", "-c:v", "libx264", "-t", "3"];
    expect(previewStageArgs(args, { stage: "clip", start: 29, duration: 5 })).toEqual(["-c:v", "libx264", "-mrv-preview-start", "29", "-t", "5"]);
    expect(previewStageArgs(["-mrv-preview-start", "1", "-b:a", "128k"], { stage: "frames", start: 0.5, duration: 0.25 })).toEqual([
      "-b:a", "128k", "-mrv-preview-start", "0.5", "-t", "0.25",
    ]);
  });

  it("copies the arguments of a full stage", () => {
    const args = ["-ss", "5", "-t", "3"];
    const out = previewStageArgs(args, { stage: "full", start: 0 });
    expect(out).toEqual(args);
    expect(out).not.toBe(args);
  });
});

describe("parseTimecode", () => {
  it.each([
    [["1", "02", "03.5"].join(":"), 3723.5],
    ["", 0],
    [undefined, 0],
    ["90", 90],
    ["2:30", 150],
    ["x:10", 10],
    ["1:y", 60],
  ])("%s is %s seconds", (text, seconds) => {
    expect(parseTimecode(text)).toBe(seconds);
  });
});

describe("trimmedDuration", () => {
  it.each([
    ["no edit", 60, null, 60],
    ["a start and end", 60, { start: 10, end: 20 }, 10],
    ["an end past the source", 30, { start: 10, end: 50 }, 20],
    ["an unknown duration and no end", 0, { start: 10, end: Number.NaN }, 0],
    ["a removed section", 60, { start: 0, end: 60, removed: [{ start: 10, end: 20 }] }, 50],
    ["a doubled speed", 60, { start: 0, end: 60, speeds: [{ start: 0, end: 60, rate: 2 }] }, 30],
  ])("%s", (_name, duration, edit, expected) => {
    expect(trimmedDuration(duration, edit as never)).toBeCloseTo(expected, 9);
  });
});

describe("estimates", () => {
  it("scales bytes by total over seconds only on sound input", () => {
    expect(estimateFromRate(1000, 0.5, 10)).toBe(20000);
    expect(estimateFromRate(1000, 0.24, 10)).toBeNull();
    expect(estimateFromRate(0, 1, 10)).toBeNull();
    expect(estimateFromRate(1000, 1, 0)).toBeNull();
    expect(estimateFromRate(Number.NaN, 1, 10)).toBeNull();
  });

  it("reads FFmpeg 5.1's progress lines at most every 200 ms", () => {
    let now = 1000;
    const reports: number[] = [];
    const feed = previewSizeEstimator(10, (b) => reports.push(b), () => now);
    feed("frame=    1 fps=0.0 q=0.0 size=       0kB time=00:00:00.00 bitrate=N/A speed=N/A    \r");
    feed("size=     100kB\n"); // no time field: ignored
    feed("frame=   75 fps=0.0 q=-1.0 Lsize=     100kB time=00:00:02.88 bitrate= 284.3kbits/s speed=11.1x    \n");
    expect(reports).toEqual([Math.round((100 * 1024 * 10) / 2.88)]);
    now += 199;
    feed("size=     200KiB time=00:00:05.00 bitrate=1kbits/s\n");
    expect(reports).toHaveLength(1);
    now += 1;
    feed("size=     2MiB time=00:00:05.00\n");
    expect(reports[1]).toBe(Math.round((2 * 1024 * 1024 * 10) / 5));
  });

  it("joins a progress line split across chunks, and one without an end of line once it has its time", () => {
    const reports: number[] = [];
    let now = 0;
    const feed = previewSizeEstimator(4, (b) => reports.push(b), () => (now += 1000));
    feed("size=  1");
    feed("0kB tim");
    expect(reports).toEqual([]);
    feed("e=00:00:01.00 bitrate=x");
    expect(reports).toEqual([Math.round(10 * 1024 * 4)]);
  });

  it("stops at a source-relative estimate", () => {
    const reports: number[] = [];
    let now = 0;
    const feed = previewSizeEstimator(8, (b) => reports.push(b), () => (now += 1000));
    feed("Source-relative estimate: 1500.5 bytes/s\n");
    feed("size=100kB time=00:00:01.00\n");
    expect(reports).toEqual([12004]);
  });

  it("samples a partial output's size over the stage's length", async () => {
    const clip: PreviewStage = { stage: "clip", start: 0, duration: 5 };
    expect(await sampledPreviewBytes({ tempFilePath: "/t" }, clip, 60, async () => 1000)).toBe(12000);
    expect(await sampledPreviewBytes({ estimatedBytesPerSecond: 50 }, clip, 60, async () => 1)).toBe(3000);
    expect(await sampledPreviewBytes({ tempFilePath: "/t" }, { stage: "full", start: 0 }, 60, async () => 1000)).toBeNull();
    expect(await sampledPreviewBytes({ tempFilePath: "/t" }, clip, 60, async () => { throw new Error("gone"); })).toBeNull();
  });

  it("turns a recompression estimated above its source into a source preview", () => {
    const source = { name: "clip.MP4", size: 5000 };
    const over = applyPreviewSizeGuard(source, "mp4", ["-crf", "23"], { estimatedBytes: 9000, start: 12 });
    expect(over).toEqual({ estimatedBytes: 5000, sourcePreview: true, start: 0 });
    const under = { estimatedBytes: 4000, start: 12 };
    expect(applyPreviewSizeGuard(source, "mp4", ["-crf", "23"], under)).toBe(under);
    // Another container is a real conversion: its estimate stands.
    const other = { estimatedBytes: 9000, start: 1 };
    expect(applyPreviewSizeGuard(source, "webm", ["-crf", "23"], other)).toBe(other);
  });
});

describe("kinds", () => {
  it.each([
    ["PNG", "image"], ["mp4", "video"], ["mp3", "audio"], ["pdf", "pdf"], ["cbz", "document"], ["yml", "document"], ["exe", null],
  ])("%s is shown as %s", (format, kind) => {
    expect(previewKind(format)).toBe(kind);
  });

  it("shows a video made from sound as sound", () => {
    expect(outputPreviewKind("wav", "mp4")).toBe("audio");
    expect(outputPreviewKind("mov", "mp4")).toBe("video");
  });

  it("shows the portable preview only for known kinds with files", () => {
    expect(canShowPortablePreview({ files: [1], kind: "video" })).toBe(true);
    expect(canShowPortablePreview({ files: [], kind: "video" })).toBe(false);
    expect(canShowPortablePreview({ files: [1], kind: "video", nativeMac: true })).toBe(false);
    expect(canShowPortablePreview({ files: [1], kind: null })).toBe(false);
  });
});

describe("estimateFromPages", () => {
  it.each([
    ["no page count", [{ pages: 1, bytes: 1000 }], undefined, null],
    ["a page count of 0", [{ pages: 1, bytes: 1000 }], 0, null],
    ["no usable sample", [{ pages: 1, bytes: 0 }, { pages: 0, bytes: 500 }], 10, null],
    ["one page in proportion", [{ pages: 1, bytes: 1000 }], 224, 224_000],
    // 10 000 bytes once, 2 000 per page: a title page alone would miss by far.
    ["two samples: a fixed part and a part per page", [{ pages: 1, bytes: 12_000 }, { pages: 3, bytes: 16_000 }], 224, 458_000],
    ["samples in any order", [{ pages: 3, bytes: 16_000 }, { pages: 1, bytes: 12_000 }], 224, 458_000],
    ["a longer sample that came out smaller is taken in proportion", [{ pages: 1, bytes: 9_000 }, { pages: 3, bytes: 6_000 }], 30, 60_000],
    ["a sample holding the whole document is its size", [{ pages: 1, bytes: 5_000 }, { pages: 2, bytes: 8_000 }], 2, 8_000],
    ["a document shorter than the sample asked for", [{ pages: 3, bytes: 8_000 }], 2, 8_000],
  ])("%s", (_name, samples, pages, expected) => {
    expect(estimateFromPages(samples, pages)).toBe(expected);
  });
});
