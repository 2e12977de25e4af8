import { describe, expect, it } from "vitest";
import { scenarioDefaults } from "./scenarios";
import { commonOptions, scenarioMessages, settingsCategory, visibleOptions } from "./settings";

const keys = (from: string, to: string, args: string[] = []) => visibleOptions(from, to, { args }).map((o) => o.key);
const option = (from: string, to: string, key: string, args: string[] = []) =>
  visibleOptions(from, to, { args }).find((o) => o.key === key);

describe("settingsCategory", () => {
  it.each([
    ["srt", "vtt", null], ["mp3", "sd2", "afconvert"], ["png", "icns", "iconutil"], ["png", "ico", "ico"],
    ["docx", "pdf", "libreoffice"], ["pdf", "png", "pdfToPng"], ["md", "png", "pdfToPng"], ["pdf", "jpg", "image"],
    ["mp3", "mp4", "audio"], ["mp4", "rm", "video"], ["mp4", "mp3", "audio"], ["png", "pcx", "image-magick"],
    ["mp4", "png", "image"], ["mp4", "mkv", "video"], ["cbz", "pdf", null], ["eml", "pdf", null], ["png", "pdf", null],
    ["pdf", "md", null], ["md", "html", "doc"], ["", "pdf", null],
  ])("%s to %s is %s", (from, to, expected) => {
    expect(settingsCategory(from, to)).toBe(expected);
  });
});

describe("visibleOptions", () => {
  it("shows scenario options first and only the flatten set for png to jpg", () => {
    expect(keys("png", "jpg")).toEqual(["resize", "background", "background_custom", "compression"]);
  });

  it("adds the ico options to the RAW adjustments, narrowed for ICO", () => {
    const shown = visibleOptions("dng", "ico");
    expect(shown.map((o) => o.key)).toEqual([
      "resize", "normalize", "auto-level", "auto-gamma", "contrast-stretch", "despeckle", "background",
    ]);
    expect(shown[0]).toMatchObject({ type: "dropdown", default: "", options: expect.arrayContaining(["multi"]) });
    expect(shown[0]!.allowCustom).toBeUndefined();
  });

  it.each([
    ["pdf", "md", []],
    ["docx", "odt", []],
    ["svg", "png", []],
    ["eps", "eps", []],
    ["srt", "vtt", []],
    ["mp4", "ra", ["af", "ss", "t"]],
    ["eml", "png", ["downloadImages", "width", "scale"]],
    ["msg", "pdf", ["scale"]],
  ])("%s to %s shows %j", (from, to, expected) => {
    expect(keys(from, to)).toEqual(expected);
  });

  it("hides standalone where the output is standalone anyway", () => {
    expect(keys("docx", "html")).not.toContain("standalone");
    expect(keys("docx", "markdown")).toContain("standalone");
  });

  it.each([
    ["preset with libx264", "mp4", ["-c:v", "libx264"], "preset", true],
    ["preset with mpeg4", "mp4", ["-c:v", "mpeg4"], "preset", false],
    ["crf for avi", "avi", [], "crf", false],
    ["size percent for avi", "avi", [], "video_size_percent", false],
  ])("%s", (_name, to, args, key, shown) => {
    expect(keys("mov", to, args).includes(key)).toBe(shown);
  });

  it("narrows ranges and choices to the container", () => {
    expect(option("mkv", "webm", "crf")).toMatchObject({ min: 4, max: 63 });
    expect(option("mkv", "ts", "r")).toMatchObject({ type: "dropdown", options: ["24", "25", "30", "50", "60"] });
    expect(option("wav", "mp3", "b:a")).toMatchObject({ min: 32, max: 320, step: 8, default: 192 });
    const m2tsRates = ["64", "80", "96", "112", "128", "160", "224", "256", "320", "384"];
    expect(option("mp4", "m2ts", "b:a")).toMatchObject({ type: "dropdown", default: "", options: m2tsRates });
    expect(option("mp4", "rm", "b:a")!.options).toContain("448");
    expect(option("wav", "opus", "ac")).toMatchObject({ options: ["1", "2", "5", "6", "7", "8"], default: "2" });
    expect(option("wav", "flac", "compression_level")).toMatchObject({ min: 0, max: 12, default: 5 });
    expect(option("wav", "mp3", "compression_level")).toBeUndefined();
  });

  it("offers no audio option for an ra output", () => {
    const audioKeys = ["b:a", "q:a", "compression_level", "ar", "ac", "sample_fmt", "acodec", "map"];
    expect(keys("wav", "ra").filter((k) => audioKeys.includes(k))).toEqual([]);
  });

  it("turns afconvert's bitrate into bits per second for m4a only", () => {
    expect(option("sd2", "m4a", "b")).toMatchObject({ min: 64000, max: 256000, step: 8000, default: 192000 });
    expect(keys("sd2", "m4a")).toEqual(["b", "q", "s"]);
    expect(keys("sd2", "wav")).toEqual([]);
  });

  it("drops none and transparent from a background for JPEG", () => {
    const background = option("pcx", "jpg", "background") ?? option("gif", "jpeg", "background");
    const list = visibleOptions("png", "jpg").find((o) => o.key === "background")!;
    expect(list.options).not.toContain("transparent");
    if (background) expect(background.options).not.toContain("none");
  });

  it("falls back to the file type while a format is missing", () => {
    expect(visibleOptions("", "", { fileType: "ico" }).map((o) => o.key)).toEqual(["resize", "background", "quality"]);
    expect(visibleOptions(undefined, 5, { fileType: "nonsense" })).toEqual([]);
  });
});

describe("scenarios", () => {
  it.each([
    ["mp4", "gif", { args: ["-r", "15"], settings: { r: 15, ss: "0", t: "", vf_scale: "0" } }],
    ["mp3", "docx", { args: [], settings: {} }],
    ["avi", "jpg", { args: ["-ss", "0", "-frames:v", "1"], settings: { "frames:v": 1, ss: "0" } }],
    ["mkv", "png", { args: ["-ss", "0", "-frames:v", "1"], settings: { "frames:v": 1, ss: "0" } }],
    ["pdf", "pdf", { args: [], settings: { compressionLevel: 3 } }],
  ])("defaults of %s to %s", (from, to, expected) => {
    expect(scenarioDefaults(from, to)).toEqual(expected);
  });

  it("starts tracing with the balanced preset", () => {
    const { args } = scenarioDefaults("png", "svg");
    expect(args.slice(0, 4)).toEqual(["-tracekit_preset", "balanced", "-tracekit_color_mode", "color"]);
    expect(args).toHaveLength(24);
  });

  it("gives the notices every input shares", () => {
    expect(scenarioMessages(["mp4", "mov"], "gif")).toEqual(["Video to GIF conversion"]);
    expect(scenarioMessages(["gif", "mp4"], "png")).toEqual(["Extracting frame from video"]);
    expect(scenarioMessages([], "gif")).toEqual([]);
  });
});

describe("commonOptions", () => {
  it("keeps options identical for every input", () => {
    expect(commonOptions(["mp4"], "mkv")).toEqual([]);
    const shared = commonOptions(["mp4", "mov"], "mkv").map((o) => o.key);
    expect(shared).toContain("crf");
    expect(commonOptions(["mp4", "docx"], "pdf")).toEqual([]);
  });
});
