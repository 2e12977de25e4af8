import { describe, expect, it } from "vitest";
import {
  canCropConversion,
  canEditFormat,
  canTrimConversion,
  createEditHistory,
  editArgs,
  editableFormats,
  editedDuration,
  editsFromArgs,
  formatTimecode,
  outputToSourceTime,
  parseTimeValue,
  readTrimEdit,
  sourceToOutputTime,
  speedFilterGraph,
  speedSegments,
  trimSegments,
  writeTrimEdit,
} from "./edits";

describe("sections and speeds", () => {
  it("keeps what the deleted sections leave, clamped to the range", () => {
    const removed = [{ start: 2, end: 4 }, { start: 3, end: 5 }, { start: 8, end: 20 }];
    expect(trimSegments({ start: 0, end: 10, removed })).toEqual([{ start: 0, end: 2 }, { start: 5, end: 8 }]);
  });

  it("maps time over speed segments", () => {
    const edit = { start: 0, end: 10, speeds: [{ start: 0, end: 5, rate: 2 }] };
    const segments = speedSegments(edit);
    expect(segments).toEqual([{ start: 0, end: 5, rate: 2 }, { start: 5, end: 10, rate: 1 }]);
    expect(editedDuration(edit)).toBe(7.5);
    expect(outputToSourceTime(segments, 3)).toBe(5.5);
    expect(sourceToOutputTime(segments, 6)).toBe(3.5);
    expect(outputToSourceTime(segments, 100)).toBe(10);
    expect(outputToSourceTime([], 3)).toBe(0);
  });

  it.each([
    [{ start: 5, end: 5 }, "Choose a valid trim range"],
    [{ start: -1, end: 5 }, "Choose a valid trim range"],
    [{ start: "0", end: 5 }, "Choose a valid trim range"],
    [{ start: 0, end: 5, removed: [{ start: 3, end: 1 }] }, "Invalid deleted section"],
    [{ start: 0, end: 5, speeds: [{ start: 0, end: 1, rate: 8 }] }, "Choose a segment speed between 0.25× and 4×"],
    [{ start: 0, end: 5, removed: [{ start: 0, end: 5 }] }, "Keep at least one section before saving"],
  ])("rejects %j", (edit, message) => {
    expect(() => speedFilterGraph(edit as never)).toThrow(message);
  });
});

describe("speedFilterGraph", () => {
  it("writes a plain trim as one segment", () => {
    expect(speedFilterGraph({ start: 1.5, end: 4 })).toBe(
      "split=1[mrv_v_in0];[mrv_v_in0]trim=start=1.5:end=4,setpts=(PTS-1.5/TB)/1[mrv_v_out0];[mrv_v_out0]concat=n=1:v=1:a=0",
    );
  });

  it.each([
    [0.25, ",atempo=0.5,atempo=0.5"],
    [4, ",atempo=2,atempo=2"],
    [3, ",atempo=2,atempo=1.5"],
    [1, ""],
  ])("chains tempo filters for rate %s", (rate, chain) => {
    const graph = speedFilterGraph({ start: 0, end: 2, speeds: [{ start: 0, end: 2, rate }] }, true);
    expect(graph).toBe(
      `asplit=1[mrv_a_in0];[mrv_a_in0]atrim=start=0:end=2,asetpts=(PTS-0/TB)${chain}[mrv_a_out0];[mrv_a_out0]concat=n=1:v=0:a=1`,
    );
  });
});

describe("trim edits in argument arrays", () => {
  it.each([
    [["-ss", "00:01:05", "-t", "10"], undefined, { start: 65, end: 75, duration: 10 }],
    [["-to", "30"], undefined, { start: 0, end: 30, duration: 30 }],
    [["-to", "30"], 20, { start: 0, end: 20, duration: 20 }],
    [["-ss", "5"], undefined, { start: 5, end: null, duration: null }],
    [["-ss", "5"], 12, { start: 5, end: 12, duration: 7 }],
    [["-crf", "20"], undefined, null],
    [["-mrv-trim-edit", "{not json"], undefined, null],
  ])("reads %j", (args, duration, expected) => {
    expect(readTrimEdit(args, duration)).toEqual(expected);
  });

  it("writes plain trims as -ss/-t and section edits as the marker", () => {
    expect(writeTrimEdit(["-ss", "3", "-crf", "20"], { start: 0, end: 12 })).toEqual(["-crf", "20", "-t", "12"]);
    expect(writeTrimEdit(["-ss", "3", "-t", "4"], null)).toEqual([]);
    const edit = { start: 1, end: 9, removed: [{ start: 2, end: 3 }] };
    const written = writeTrimEdit(["-mrv-trim-edit", "{}"], edit);
    expect(written[0]).toBe("-mrv-trim-edit");
    expect(JSON.parse(written[1]!)).toEqual({ ...edit, cuts: [], speeds: [] });
    expect(readTrimEdit(written)).toMatchObject({ ...edit, duration: 7 });
    expect(() => writeTrimEdit([], { start: 0, end: 2, removed: [{ start: 0, end: 2 }] })).toThrow(
      "Keep at least one section before saving",
    );
  });

  it("gives editors the crop and the trim", () => {
    const crop = { x: 1, y: 2, width: 3, height: 4 };
    expect(editsFromArgs({ args: ["-ss", "2", "-t", "3"], crop, canTrim: true })).toEqual({ crop, trim: { start: 2, end: 5 } });
    expect(editsFromArgs({ args: ["-ss", "2"], canTrim: false })).toEqual({});
  });

  it.each([
    ["1:05", 65], ["01:02:05.5", 3725.5], ["7", 7], ["1:2:3:4", null], ["-3", null], ["1.5:00", null], ["", null],
  ])("parses time %s", (text, seconds) => {
    expect(parseTimeValue(text)).toBe(seconds);
  });

  it.each([
    [3725.5, "01:02:05.500"], [59, "00:00:59"], [-3, "00:00:00"], [360000, "100:00:00"],
  ])("formats %s as %s", (seconds, text) => {
    expect(formatTimecode(seconds)).toBe(text);
  });
});

describe("edit history", () => {
  it("drops the oldest of 101 steps and ignores equal commits", () => {
    const history = createEditHistory({ start: 0, end: 1 });
    for (let i = 1; i <= 101; i++) history.commit({ start: 0, end: 1 + i });
    let undone = 0;
    while (history.canUndo) {
      history.undo();
      undone++;
    }
    expect(undone).toBe(100);
    expect(history.current).toEqual({ start: 0, end: 2 });
    history.redo();
    history.commit({ start: 0, end: 3 }); // equal to the current edit
    expect(history.canRedo).toBe(true);
  });

  it("keeps copies, not the caller's objects", () => {
    const edit = { start: 0, end: 5 };
    const history = createEditHistory(null);
    history.commit(edit);
    edit.end = 99;
    expect(history.current).toEqual({ start: 0, end: 5 });
  });
});

describe("crop and trim permissions", () => {
  it.each([
    ["crop", { category: "video", inputFormat: "mp4", outputFormat: "mp4" }, true],
    ["crop", { category: "image", inputFormat: "eps", outputFormat: "eps" }, false],
    ["crop", { category: "image-magick", inputFormat: "png", outputFormat: "pcx" }, true],
    ["crop", { category: "doc", inputFormat: "md", outputFormat: "html" }, false],
    ["trim", { category: "image", inputFormat: "mp4", outputFormat: "gif" }, true],
    ["trim", { category: "image", inputFormat: "png", outputFormat: "gif" }, false],
    ["trim", { category: "audio", inputFormat: "wav", outputFormat: "mp3" }, true],
  ] as const)("%s %j", (action, context, allowed) => {
    const check = action === "crop" ? canCropConversion : canTrimConversion;
    expect(check(context)).toBe(allowed);
  });

  it("lists the formats that can be edited in place", () => {
    expect(editableFormats("trim")).toEqual(expect.arrayContaining(["mp3", "mp4", "wav"]));
    expect(editableFormats("trim")).not.toContain("png");
    expect(editableFormats("crop")).toEqual(expect.arrayContaining(["png", "mp4"]));
    expect(editableFormats("crop")).not.toContain("mp3");
    expect(canEditFormat("docx", "crop")).toBe(false);
    expect(canEditFormat("mp4", "rotate")).toBe(false);
  });

  it.each([
    ["crop", { x: 0, y: 0, width: 0, height: 10 }, "Choose a valid crop area"],
    ["crop", { x: 0.5, y: 0, width: 2, height: 10 }, "Choose a valid crop area"],
    ["trim", { start: 3, end: 1 }, "Choose a valid trim range"],
    ["rotate", {}, "Unknown edit action"],
  ])("edit arguments refuse %s %j", (action, edit, message) => {
    expect(() => editArgs(action, edit)).toThrow(message);
  });

  it("builds quick edit arguments", () => {
    expect(editArgs("crop", { x: 4, y: 2, width: 100, height: 50 })).toEqual(["-vf", "crop=100:50:4:2"]);
    expect(editArgs("trim", { start: 0.1, end: 0.3 })).toEqual(["-ss", "0.1", "-t", "0.2"]);
  });
});
