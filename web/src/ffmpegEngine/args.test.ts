import { describe, expect, it } from "vitest";
import { speedFilterGraph } from "../conversion/edits";
import { isShortPreviewClip, prepareEngineArgs } from "./args";
import { jpegQuality, pageJpegOptions } from "./images";

const edit = (value: object) => ["-mrv-trim-edit", JSON.stringify(value)];

describe("prepareEngineArgs", () => {
  it.each([
    ["no markers: nothing moves", ["-c:v", "libx264"], ["-c:v", "libx264"], []],
    [
      "an output -ss without markers becomes the input seek, with timestamps reset",
      ["-ss", "7", "-t", "2"],
      ["-t", "2", "-vf", "setpts=PTS-STARTPTS", "-af", "asetpts=PTS-STARTPTS"],
      ["-ss", "7"],
    ],
    [
      "the preview start wins and appends to existing filters",
      ["-mrv-preview-start", "3.5", "-t", "4", "-vf", "scale=320:-2"],
      ["-t", "4", "-vf", "scale=320:-2,setpts=PTS-STARTPTS", "-af", "asetpts=PTS-STARTPTS"],
      ["-ss", "3.5"],
    ],
    [
      "the preview start leaves a user -ss where it was",
      ["-mrv-preview-start", "1", "-ss", "9", "-t", "2"],
      ["-ss", "9", "-t", "2", "-vf", "setpts=PTS-STARTPTS", "-af", "asetpts=PTS-STARTPTS"],
      ["-ss", "1"],
    ],
    [
      "a preview from the very start still seeks",
      ["-mrv-preview-start", "0", "-t", "4"],
      ["-t", "4", "-vf", "setpts=PTS-STARTPTS", "-af", "asetpts=PTS-STARTPTS"],
      ["-ss", "0"],
    ],
    [
      "the preserve-animation marker is dropped",
      ["-mrv-preserve-animation", "-r", "10"],
      ["-r", "10"],
      [],
    ],
  ])("%s", (_name, args, expected, inputArgs) => {
    expect(prepareEngineArgs(args)).toEqual({ args: expected, inputArgs });
  });

  it.each([["-1"], ["soon"], [""]])("refuses the preview start %j", (value) => {
    expect(() => prepareEngineArgs(["-mrv-preview-start", value])).toThrow("Invalid preview start time");
  });

  it("turns an edit into filter graphs and drops stream copies, keeping -ss as an output option", () => {
    const trim = { start: 2, end: 10, removed: [{ start: 4, end: 5 }], cuts: [], speeds: [] };
    const { args, inputArgs } = prepareEngineArgs(["-ss", "1", "-c:v", "copy", "-c:a", "aac", "-acodec", "copy", ...edit(trim)]);
    expect(inputArgs).toEqual([]);
    expect(args).toEqual(["-ss", "1", "-c:a", "aac", "-vf", speedFilterGraph(trim), "-af", speedFilterGraph(trim, true)]);
  });

  it("moves an edit into the preview window and times the clip by the edited length", () => {
    // Source 10…40 s with 15…20 removed and 25…35 at double speed; the preview shows 20…30.
    const trim = {
      start: 10,
      end: 40,
      removed: [{ start: 15, end: 20 }],
      cuts: [],
      speeds: [{ start: 25, end: 35, rate: 2 }],
    };
    const { args, inputArgs } = prepareEngineArgs(["-mrv-preview-start", "20", "-t", "10", ...edit(trim)]);
    const shifted = { start: 0, end: 10, removed: [], cuts: [], speeds: [{ start: 5, end: 10, rate: 2 }] };
    expect(inputArgs).toEqual(["-ss", "20"]);
    // 0…5 at 1× and 5…10 at 2×: 7.5 s of output.
    expect(args).toEqual(["-t", "7.5", "-vf", speedFilterGraph(shifted), "-af", speedFilterGraph(shifted, true)]);
  });

  it("ends a shifted edit at its own end when that comes before the clip's", () => {
    const trim = { start: 0, end: 12, removed: [{ start: 11, end: 30 }], cuts: [], speeds: [] };
    const { args } = prepareEngineArgs(["-mrv-preview-start", "8", "-t", "10", ...edit(trim)]);
    // Kept: 8…11 of the source, so 3 s.
    expect(args.slice(0, 2)).toEqual(["-t", "3"]);
    expect(args[3]).toBe(speedFilterGraph({ start: 0, end: 4, removed: [{ start: 3, end: 4 }] }));
  });
});

describe("isShortPreviewClip", () => {
  it.each([
    [["-mrv-preview-start", "0", "-t", "20"], true],
    [["-mrv-preview-start", "5", "-t", "0.5"], true],
    [["-mrv-preview-start", "0", "-t", "20.01"], false],
    [["-mrv-preview-start", "0", "-t", "0"], false],
    [["-mrv-preview-start", "-1", "-t", "5"], false],
    [["-mrv-preview-start", "x", "-t", "5"], false],
    [["-t", "5"], false],
    [["-mrv-preview-start", "3"], false],
  ])("%j gives %s", (args, expected) => {
    expect(isShortPreviewClip(args)).toBe(expected);
  });
});

describe("JPEG options in the page", () => {
  it.each([
    [["-quality", "80"], 0.8],
    [["-q:v", "2"], 0.946],
    [["-qscale:v", "31"], 0.018],
    [["-q:v", "40"], 0.01],
    [["-quality", "150"], 1],
    [["-background", "black"], 0.9],
    [["-quality", "70", "-q:v", "2"], 0.7],
  ])("%j encodes at quality %s", (args, quality) => {
    expect(jpegQuality(args)).toBeCloseTo(quality, 6);
  });

  it("splits an engine PNG's options from the page JPEG's", () => {
    expect(pageJpegOptions(["-vf", "scale=10:10", "-quality", "60", "-background", "red", "-strip"])).toEqual({
      fits: true,
      engineArgs: ["-vf", "scale=10:10", "-background", "red", "-strip"],
      jpegArgs: ["-quality", "60", "-background", "red"],
    });
    expect(pageJpegOptions(["-vf", "scale=10:10", "-c:v", "mjpeg"]).fits).toBe(false);
  });
});
