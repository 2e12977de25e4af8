import { describe, expect, it } from "vitest";
import { scenarioDefaults } from "../conversion/scenarios";
import { planQuickJob } from "./plan";
import {
  initialQuickEdits,
  metadataFiles,
  metadataRequest,
  quickEditorTitle,
  quickEditResult,
  quickPreviewArgs,
  validateQuickEdits,
  withFrameRate,
  withWidth,
} from "./quickEditor";
import type { QuickJob } from "./types";

const crop = (...files: string[]): QuickJob => ({ id: "c", action: { action: "crop" }, files });
const trim = (...files: string[]): QuickJob => ({ id: "t", action: { action: "trim" }, files });
const gif = (...files: string[]): QuickJob => ({ id: "g", action: { action: "convert", format: "gif" }, files });

describe("the editor's request to the native side", () => {
  it.each([
    ["a crop job", crop("/a/p.PNG", "/a/v.mp4"), "crop", [false, true], [false, true]],
    ["a trim job", trim("/a/s.wav", "/a/v.MKV"), "trim", [true, true], [false, true]],
    ["a GIF job asks in trim mode", gif("/a/v.mov"), "trim", [true], [true]],
  ])("%s", (_name, job, mode, temporal, video) => {
    expect(metadataRequest(job)).toEqual({ files: job.files, mode, temporal, video });
  });

  it("titles the window by action; a GIF job is a convert job", () => {
    expect([crop("/a.png"), trim("/a.wav"), gif("/a.mp4")].map(quickEditorTitle)).toEqual(["Crop", "Trim", "Compress"]);
  });

  it("collects every poster and playback movie, and only those", () => {
    expect(metadataFiles([{ poster: "/t/vessa-temp-1.png" }, { width: 4 }, { poster: "/t/vessa-temp-2.png", playbackPath: "/t/vessa-temp-3.mp4" }])).toEqual([
      "/t/vessa-temp-1.png",
      "/t/vessa-temp-2.png",
      "/t/vessa-temp-3.mp4",
    ]);
  });
});

describe("initial edits", () => {
  it("crops the whole frame and trims the whole file, matched by position", () => {
    expect(initialQuickEdits(crop("/a/x.png", "/a/y.mp4"), [{ width: 800, height: 600 }, { width: 320, height: 240 }])).toEqual({
      "/a/x.png": { crop: { x: 0, y: 0, width: 800, height: 600 } },
      "/a/y.mp4": { crop: { x: 0, y: 0, width: 320, height: 240 } },
    });
    expect(initialQuickEdits(trim("/a/one.mp4", "/a/two.mp4"), [{ duration: 12.5 }, { duration: 3 }])).toEqual({
      "/a/one.mp4": { trim: { start: 0, end: 12.5 } },
      "/a/two.mp4": { trim: { start: 0, end: 3 } },
    });
  });

  it.each([
    [4, { start: 0, end: 4 }],
    [60, { start: 0, end: 10 }],
  ])("a GIF of a %s s video starts with %o at 15 fps, 640 wide", (duration, range) => {
    const edits = initialQuickEdits(gif("/a/v.mp4"), [{ duration }]);
    expect(edits["/a/v.mp4"]).toMatchObject({ trim: range, gif: { frameRate: 15, width: "640" } });
  });

  it("refuses a GIF source without a duration", () => {
    expect(() => initialQuickEdits(gif("/a/v.mp4"), [{ duration: null }])).toThrow("Could not read the animation duration");
  });
});

describe("applying", () => {
  it("a trim left as it opened still trims: -ss 0 -t the duration, for each file", () => {
    const job = trim("/a/one.mp4", "/a/two.mp4");
    const result = quickEditResult(job, initialQuickEdits(job, [{ duration: 12.5 }, { duration: 3 }]), {});
    expect(result.strength).toBe(101);
    expect(result.compressionArgs).toEqual({ "/a/one.mp4": [], "/a/two.mp4": [] });
    expect(result.previews.size).toBe(0);
    const planned = planQuickJob({ ...job, action: { ...job.action, ...result } });
    expect(planned.items.map((item) => item.extraArgs)).toEqual([
      ["-ss", "0", "-t", "12.5"],
      ["-ss", "0", "-t", "3"],
    ]);
  });

  it("a cleared frame rate goes back to 15 and a changed width is kept", () => {
    const [edit] = Object.values(initialQuickEdits(gif("/a/v.mp4"), [{ duration: 30 }]));
    expect(withFrameRate(withFrameRate(edit!, 24), null).gif).toEqual({ frameRate: 15, width: "640" });
    expect(withWidth(withFrameRate(edit!, 24), "320").gif).toEqual({ frameRate: 24, width: "320" });
  });

  it.each([
    ["frame rate 4", (e: never) => withFrameRate(e, 4), "Choose valid GIF settings"],
    ["frame rate 61", (e: never) => withFrameRate(e, 61), "Choose valid GIF settings"],
    ["a width not offered", (e: never) => withWidth(e, "500"), "Choose valid GIF settings"],
    ["frame rate 5", (e: never) => withFrameRate(e, 5), null],
    ["frame rate 60", (e: never) => withFrameRate(e, 60), null],
  ])("a GIF with %s", (_name, change, message) => {
    const job = gif("/a/v.mp4", "/a/w.mp4");
    const edits = initialQuickEdits(job, [{ duration: 30 }, { duration: 30 }]);
    edits["/a/w.mp4"] = change(edits["/a/w.mp4"] as never);
    if (message) expect(() => validateQuickEdits(job, edits)).toThrow(message);
    else expect(() => validateQuickEdits(job, edits)).not.toThrow();
  });

  it.each([
    ["a crop off the whole pixels", crop("/a/p.png"), { "/a/p.png": { crop: { x: 0.5, y: 0, width: 10, height: 10 } } }, "Choose a valid crop area"],
    ["a file without its crop", crop("/a/p.png", "/a/q.png"), { "/a/p.png": { crop: { x: 0, y: 0, width: 10, height: 10 } } }, "Choose a valid crop area"],
    ["a trim that ends where it starts", trim("/a/s.wav"), { "/a/s.wav": { trim: { start: 2, end: 2 } } }, "Choose a valid trim range"],
  ])("refuses %s", (_name, job, edits, message) => {
    expect(() => validateQuickEdits(job, edits)).toThrow(message);
  });
});

describe("the preview's arguments", () => {
  it("carry the GIF's clip, frame rate and width", () => {
    const job = gif("/a/v.mp4");
    const edits = initialQuickEdits(job, [{ duration: 4 }]);
    const args = quickPreviewArgs(job, { name: "v.mp4" }, "/a/v.mp4", withFrameRate(edits["/a/v.mp4"]!, 20), [], scenarioDefaults);
    expect(args.join(" ")).toContain("-t 4");
    expect(args.join(" ")).toContain("-r 20");
    expect(args[args.indexOf("-vf") + 1]).toContain("scale=640:-1");
  });

  it("show a GIF whose settings do not validate with its clip alone", () => {
    const job = gif("/a/v.mp4");
    const edits = initialQuickEdits(job, [{ duration: 4 }]);
    const args = quickPreviewArgs(job, { name: "v.mp4" }, "/a/v.mp4", withFrameRate(edits["/a/v.mp4"]!, 2), [], scenarioDefaults);
    expect(args).toEqual(["-t", "4"]);
  });
});
