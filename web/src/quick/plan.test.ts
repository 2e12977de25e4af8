import { describe, expect, it } from "vitest";
import { planQuickJob } from "./plan";
import type { PlannedAction, QuickJob } from "./types";

const job = (action: PlannedAction, files: string[]): QuickJob => ({ id: "j", action, files });

describe("planQuickJob", () => {
  it("compresses what can be compressed into its own format and skips the rest", () => {
    const plan = planQuickJob(job({ action: "compress", preset: "balanced" }, ["/a/p.png", "/a/d.pdf", "/a/n.txt"]));
    expect(plan.items.map((i) => [i.path, i.inputFormat, i.target, i.compress])).toEqual([
      ["/a/p.png", "png", "png", true],
      ["/a/d.pdf", "pdf", "pdf", true],
    ]);
    expect(plan.items.every((i) => i.extraArgs.length > 0)).toBe(true);
    expect(plan.skipped).toEqual([{ path: "/a/n.txt", reason: "not-compressible" }]);
  });

  it("uses an empty compressionArgs entry as given, and presets size the same-container video", () => {
    const given = planQuickJob(job({ action: "compress", preset: "smallest", compressionArgs: { "/a/p.png": [] } }, ["/a/p.png"]));
    expect(given.items[0]!.extraArgs).toEqual([]);
    const balanced = planQuickJob(job({ action: "compress", preset: "balanced" }, ["/a/v.mp4"]));
    const smallest = planQuickJob(job({ action: "compress", preset: "smallest" }, ["/a/v.mp4"]));
    expect(balanced.items[0]!.extraArgs).toEqual(["-video_size_percent", "55"]);
    expect(smallest.items[0]!.extraArgs).toEqual(["-video_size_percent", "28"]);
  });

  it.each([
    ["own format", "/a/clip.mp4", "mp4"],
    ["no route within three steps", "/a/song.mp3", "docx"],
  ])("skips a convert job to %s as unsupported", (_name, path, format) => {
    const plan = planQuickJob(job({ action: "convert", format }, [path]));
    expect(plan).toEqual({ items: [], skipped: [{ path, reason: "unsupported" }] });
  });

  it("plans capitals like lower case and keeps the path unchanged", () => {
    const plan = planQuickJob(job({ action: "convert", format: "mp3" }, ["/Videos/HOLIDAY.MP4"]));
    expect(plan.items).toEqual([{ path: "/Videos/HOLIDAY.MP4", inputFormat: "mp4", target: "mp3", compress: false, extraArgs: [] }]);
  });

  it("plans a crop before the editor without arguments and after it with the crop filter", () => {
    const before = planQuickJob(job({ action: "crop" }, ["/a/v.mp4", "/a/p.png"]));
    expect(before.items.map((i) => [i.needsEdit, i.extraArgs])).toEqual([
      [true, []],
      [true, []],
    ]);
    const after = planQuickJob(
      job({ action: "crop", edits: { "/a/v.mp4": { crop: { x: 10, y: 20, width: 300, height: 200 } } }, edit: { crop: { x: 0, y: 0, width: 5, height: 5 } } }, [
        "/a/v.mp4",
        "/a/p.png",
      ]),
    );
    expect(after.items.map((i) => [i.needsEdit, i.extraArgs])).toEqual([
      [false, ["-vf", "crop=300:200:10:20"]],
      [false, ["-vf", "crop=5:5:0:0"]],
    ]);
  });

  it("writes a trim as -ss and -t, and throws the helpers' sentences for bad edits", () => {
    const plan = planQuickJob(job({ action: "trim", edit: { trim: { start: 1, end: 3.5 } } }, ["/a/s.mp3"]));
    expect(plan.items[0]!.extraArgs).toEqual(["-ss", "1", "-t", "2.5"]);
    expect(() => planQuickJob(job({ action: "trim", edit: { trim: { start: 3, end: 3 } } }, ["/a/s.mp3"]))).toThrow("Choose a valid trim range");
    expect(() => planQuickJob(job({ action: "crop", edit: { crop: { x: -1, y: 0, width: 5, height: 5 } } }, ["/a/p.png"]))).toThrow(
      "Choose a valid crop area",
    );
    expect(planQuickJob(job({ action: "trim" }, ["/a/notes.txt"])).skipped).toEqual([{ path: "/a/notes.txt", reason: "unsupported" }]);
  });

  it("adds the GIF settings of a video-to-GIF edit to the convert arguments", () => {
    const plan = planQuickJob(
      job({ action: "convert", format: "gif", edits: { "/a/v.mp4": { trim: { start: 0, end: 4 }, gif: { frameRate: 15, width: "640" } } } }, ["/a/v.mp4"]),
    );
    const args = plan.items[0]!.extraArgs;
    expect(args).toEqual(expect.arrayContaining(["-r", "15"]));
    expect(args[args.indexOf("-vf") + 1]).toMatch(/scale=640:-1$/);
  });

  it("never plans an open action", () => {
    expect(planQuickJob(job({ action: "open" }, ["/a/p.png"]))).toEqual({ items: [], skipped: [] });
  });
});
