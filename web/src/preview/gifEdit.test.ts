// @vitest-environment node
import { describe, expect, it } from "vitest";
import { gifEditArgs, initialGifEdit, isGifSetupJob, isVideoToGif } from "./gifEdit";

describe("video-to-GIF jobs", () => {
  it.each([
    [{ action: { action: "convert", format: "gif" }, files: ["/a/b.txt", "/a/Clip.MP4"] }, true],
    [{ action: { action: "convert", format: "gif" }, files: ["/a/b.gif"] }, false],
    [{ action: { action: "convert", format: "webp" }, files: ["/a/b.mp4"] }, false],
    [{ action: { action: "trim" }, files: ["/a/b.mp4"] }, false],
    [{ action: { action: "convert", format: "gif" }, files: ["/a/mp4"] }, false],
  ])("isGifSetupJob(%j) is %s", (job, expected) => {
    expect(isGifSetupJob(job)).toBe(expected);
  });

  it("isVideoToGif needs a video source other than gif", () => {
    expect([isVideoToGif("mov", "gif"), isVideoToGif("gif", "gif"), isVideoToGif("png", "gif"), isVideoToGif("mov", "mp4")]).toEqual([true, false, false, false]);
  });
});

describe("initialGifEdit", () => {
  it.each([
    ["no arguments on a 30 s video", [], 30, { start: 0, end: 10 }, 15, "640"],
    ["a short video", [], 4, { start: 0, end: 4 }, 15, "640"],
    ["a trim and settings", ["-ss", "5", "-t", "3", "-r", "24", "-vf", "fps=10,scale=480:-1"], 30, { start: 5, end: 8 }, 24, "480"],
    ["a start past the end, clamped before it", ["-ss", "50"], 30, { start: 29.99, end: 30 }, 15, "640"],
    ["a rate out of range and a scale that is not a width filter", ["-r", "4", "-vf", "scale=480:360"], 30, { start: 0, end: 10 }, 15, "640"],
    ["the last -r and -vf", ["-r", "10", "-r", "61", "-vf", "scale=320:-1", "-vf", "x"], 30, { start: 0, end: 10 }, 15, "640"],
  ])("%s", (_, args, duration, trim, frameRate, width) => {
    const edit = initialGifEdit(args, duration);
    expect(edit.trim).toMatchObject(trim);
    expect(edit.trim.end).toBeLessThanOrEqual(duration);
    expect(edit.gif).toEqual({ frameRate, width });
  });

  it.each([0, -1, NaN, Infinity])("refuses the duration %s", (duration) => {
    expect(() => initialGifEdit([], duration)).toThrow("Could not read the animation duration");
  });
});

describe("gifEditArgs", () => {
  const edit = (width: string, frameRate = 12, trim = { start: 2, end: 5 }) => ({ trim, gif: { frameRate, width } });

  it("writes trim, rate and one width filter at the end of the other filters", () => {
    const args = ["-vf", "scale=320:-1,,fps=10,scale=480:-1", "-ss", "9", "-c:v", "gif"];
    expect(gifEditArgs(args, edit("720"))).toEqual(["-c:v", "gif", "-ss", "2", "-t", "3", "-r", "12", "-vf", "fps=10,scale=720:-1"]);
  });

  it("width 0 removes every width filter and adds none, dropping an empty -vf", () => {
    expect(gifEditArgs(["-vf", "scale=640:-1"], edit("0"))).toEqual(["-ss", "2", "-t", "3", "-r", "12"]);
    expect(gifEditArgs(["-vf", "scale=640:-1,hflip"], edit("0"))).toEqual(["-ss", "2", "-t", "3", "-r", "12", "-vf", "hflip"]);
  });

  it.each([
    ["a rate below 5", edit("640", 4)],
    ["a rate above 60", edit("640", 61)],
    ["an unknown width", edit("500")],
    ["an empty trim", edit("640", 12, { start: 3, end: 3 })],
    ["a negative start", edit("640", 12, { start: -1, end: 3 })],
  ])("refuses %s", (_, bad) => {
    expect(() => gifEditArgs([], bad)).toThrow("Choose valid GIF settings");
  });
});
