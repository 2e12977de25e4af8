import { describe, expect, it } from "vitest";
import { formatArgsString, mergeArgs, parseArgsString, removeArg, setArgValue } from "./args";

describe("removeArg", () => {
  it.each([
    ["a value token goes with its flag", ["-crf", "23", "-an"], "crf", ["-an"]],
    ["boolean flags take no value", ["-an", "-crf", "23"], "an", ["-crf", "23"]],
    ["a negative number is a value", ["-ss", "-5", "-an"], "ss", ["-an"]],
    ["inline and double-dash forms", ["--crf=20", "-crf", "18", "-r", "30"], "crf", ["-r", "30"]],
    ["a following flag stays", ["-vf", "-an"], "vf", ["-an"]],
    ["a key given with its dash", ["-track-changes", "all"], "-track-changes", []],
    ["not an array", "nonsense" as unknown as string[], "crf", []],
  ])("%s", (_name, args, key, expected) => {
    expect(removeArg(args, key)).toEqual(expected);
  });
});

describe("setArgValue", () => {
  it.each([
    ["png compression", [], "compression", 20, "png", ["-quality", "25", "-compression_level", "2"]],
    ["webp compression", [], "compression", 20, "webp", ["-q:v", "80", "-quality", "80", "-lossless", "0"]],
    ["jpg compression", [], "compression", 20, "jpg", ["-q:v", "7", "-quality", "80", "-compression_level", "2"]],
    ["gif compression", [], "compression", 20, "gif", ["-q:v", "7", "-compression_level", "2"]],
    ["lossless webp at 0", [], "compression", 0, "webp", ["-q:v", "100", "-quality", "100", "-lossless", "1"]],
    ["avif compression clears crf", ["-crf", "10"], "compression", 50, "avif", ["-crf", "32", "-b:v", "0", "-quality", "50"]],
    ["empty compression only clears", ["-quality", "5", "-an"], "compression", "", "png", ["-an"]],
    ["bitrate in kbps", ["-crf", "23", "-video_size_percent", "50"], "b:v", 2500, "mp4", ["-b:v", "2500k"]],
    ["size percent drops two-pass", ["-two_pass", "-b:v", "900k"], "video_size_percent", 70, "mp4", ["-video_size_percent", "70"]],
    ["lossless x265 dropped by crf", ["-x265-params", "lossless=1"], "crf", 20, "mkv", ["-crf", "20"]],
    ["q:a replaces b:a", ["-b:a", "192k"], "q:a", 2, "mp3", ["-q:a", "2"]],
    ["decimal aspect ratio", [], "aspect", "2.35:1", "mp4", ["-aspect", "2.35"]],
    ["integer aspect ratio kept", [], "aspect", "16:9", "mp4", ["-aspect", "16:9"]],
    ["metadata as one token", ["-metadata", "x"], "metadata", "author=Ann", "docx", ["--metadata=author=Ann"]],
    ["accepting changes is the default", ["-track-changes", "all"], "-track-changes", "accept", "md", []],
    ["zero start removed", ["-ss", "5"], "ss", "00:00:00", "mp4", []],
    ["a lone zero start stays", ["-ss", "0", "-frames:v", "1"], "ss", "0", "jpg", ["-ss", "0", "-frames:v", "1"]],
    ["vf_scale writes a scale", ["-vf", "x"], "vf_scale", "480", "gif", ["-vf", "scale=480:-1"]],
    ["vf_scale 0 only clears", ["-vf", "x"], "vf_scale", "0", "gif", []],
    ["lossless true", [], "lossless", "true", "webp", ["-lossless", "1"]],
    ["custom drop-down value", [], "aspect", { custom: "7:3" }, "mp4", ["-aspect", "7:3"]],
    ["true writes a bare flag", [], "an", true, "mp4", ["-an"]],
    ["custom background replaces background", ["-background", "white"], "background_custom", "#123456", "jpg", ["-background", "#123456"]],
  ])("%s", (_name, args, key, value, outputFormat, expected) => {
    expect(setArgValue(args as string[], key, value, { outputFormat })).toEqual(expected);
  });

  it("drops audio settings the new codec cannot take", () => {
    expect(setArgValue(["-ar", "96000"], "acodec", "libmp3lame", { outputFormat: "mkv" })).toEqual([
      "-acodec",
      "libmp3lame",
    ]);
    expect(setArgValue(["-ar", "44100", "-b:a", "400k"], "acodec", "libmp3lame", { outputFormat: "mkv" })).toEqual([
      "-ar",
      "44100",
      "-acodec",
      "libmp3lame",
    ]);
    expect(setArgValue(["-ac", "6"], "acodec", "libmp3lame", { outputFormat: "mkv" })).toEqual(["-acodec", "libmp3lame"]);
  });

  it("keeps -update in step with -frames:v", () => {
    expect(setArgValue([], "frames:v", 1, { ensureFrameUpdate: true })).toEqual(["-frames:v", "1", "-update", "1"]);
    expect(setArgValue(["-frames:v", "1", "-update", "1"], "frames:v", "", { ensureFrameUpdate: true })).toEqual([]);
  });

  it("takes malformed arrays and values without throwing", () => {
    expect(setArgValue(null as unknown as string[], "crf", 20)).toEqual(["-crf", "20"]);
    expect(setArgValue([1, null, "-an"] as unknown as string[], "crf", null)).toEqual(["1", "-an"]);
    expect(setArgValue([], "compression", "lots", { outputFormat: "png" })).toEqual([]);
  });
});

describe("parseArgsString and formatArgsString", () => {
  it("parses quotes and escapes", () => {
    expect(parseArgsString(`-vf "scale=1280:-1" -metadata ''`)).toEqual(["-vf", "scale=1280:-1", "-metadata", ""]);
    expect(parseArgsString(`-x "a\\"b\\n\\q" 'c d'`)).toEqual(["-x", 'a"b\n\\q', "c d"]);
    expect(parseArgsString(42)).toEqual([]);
  });

  it("round-trips tokens with spaces, quotes and empty ones", () => {
    const tokens = ["-vf", "drawtext=text='hi there'", "", "-metadata", 'title="A"', "-c:v", "libx264"];
    expect(parseArgsString(formatArgsString(tokens))).toEqual(tokens);
  });
});

describe("mergeArgs", () => {
  it.each([
    ["override replaces flags with their values", ["-crf", "23", "-an"], ["-crf", "18"], ["-an", "-crf", "18"]],
    ["rate controls replace each other", ["-b:v", "5000k", "-two_pass"], ["-video_size_percent", "60"], ["-video_size_percent", "60"]],
    ["inline base flags drop alone", ["-r=30", "15", "-an"], ["-r", "24"], ["15", "-an", "-r", "24"]],
    ["a flag value is not taken along", ["-an", "-vn"], ["-an"], ["-vn", "-an"]],
  ])("%s", (_name, base, override, expected) => {
    expect(mergeArgs(base, override)).toEqual(expected);
  });
});
