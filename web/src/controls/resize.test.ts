import { describe, expect, it } from "vitest";
import { formatResizeValue, mergeResizeIntoFilter, parseResizeValue, resizedDimensions, resizeScaleFilter } from "./resize";

describe("resize grammar", () => {
  it.each(["0x100", "70000x10", "x", "100x!", "x100^", "abc", "-5%", "0%"])("%s is not a resize value", (text) =>
    expect(parseResizeValue(text)).toBeNull(),
  );

  it.each([
    ["1920x1080>", 1280, 720, [1280, 720]],
    ["1920x1080", 1280, 720, [1920, 1080]],
    ["800x600^", 1000, 1000, [800, 600]],
    ["x100>", 400, 200, [200, 100]],
    ["50%", 101, 51, [51, 26]],
    ["640X480!", 10, 10, [640, 480]],
  ] as const)("%s on %ix%i gives %j", (value, w, h, size) => expect(resizedDimensions(value, w, h)).toEqual(size));

  it("formats the forms back", () => {
    expect(formatResizeValue({ percent: 100 })).toBe("");
    expect(formatResizeValue({ width: 800, height: 600, fill: true })).toBe("800x600^");
    expect(formatResizeValue({ width: 800, keepAspect: true, onlyShrink: true })).toBe("800x>");
    expect(formatResizeValue({ width: 800, keepAspect: false })).toBe("");
  });
});

describe("resize as an FFmpeg filter", () => {
  it("scales by half for 50% and drops 100%", () => {
    expect(resizeScaleFilter("50%")).toBe("scale=w='max(1,floor(iw*0.5+0.5))':h='max(1,floor(ih*0.5+0.5))'");
    expect(mergeResizeIntoFilter(["-resize", "100%", "-an"], "mp4")).toEqual(["-an"]);
  });

  it.each([
    [["-resize", "640x480!", "-vf", "hflip"], "mp4", ["-vf", "hflip,scale=w=640:h=480"]],
    [["-vf=hflip", "-resize", "640x480!"], "mp4", ["-vf=hflip,scale=w=640:h=480"]],
    [["-resize", "640x480!"], "mp4", ["-vf", "scale=w=640:h=480"]],
    [["-resize", "640x480!", "-resize", "bad"], "mp4", ["-vf", "scale=w=640:h=480"]],
    [["-resize", "640x480!"], "ico", []],
    [["-resize", "640x480!", "-filter_complex", "x"], "mp4", ["-filter_complex", "x"]],
  ])("merges %j for %s", (args, output, expected) => expect(mergeResizeIntoFilter(args, output)).toEqual(expected));
});
