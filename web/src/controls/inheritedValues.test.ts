import { describe, expect, it } from "vitest";
import { visibleOptions } from "../conversion/settings";
import {
  clampToDuration,
  removeInheritedArgs,
  sameOptionValue,
  sourceValueFor,
  valueUnlessInherited,
  withSourceValues,
  type SourceAwareOption,
} from "./inheritedValues";
import { parseSourceHeaders, sourceAudioArgs, sourceCodecArgs, type SourceProbe } from "./sourceProbe";

const probe = (lines: string): SourceProbe => ({ ...parseSourceHeaders(lines), encoderPixels: null });
const CLIP = (seconds: string, rate = "48000") =>
  probe(
    `  Duration: 00:00:${seconds}, bitrate: 4200 kb/s\n` +
      "  Stream #0:0: Video: h264 (High), yuv420p(tv), 1280x720 [SAR 1:1 DAR 16:9], 4000 kb/s, 25 fps\n" +
      `  Stream #0:1: Audio: aac (LC), ${rate} Hz, stereo, fltp, 128 kb/s\n`,
  );
const byKey = (options: SourceAwareOption[]) => Object.fromEntries(options.map((o) => [o.key, o]));

describe("withSourceValues", () => {
  const video = visibleOptions("mov", "mp4");

  it("without probes the options stay as they are", () => {
    expect(withSourceValues(video, [], "mp4")).toEqual(video);
  });

  it("shows the source's codec, size and rate as what automatic gives, codecs first", () => {
    const options = withSourceValues(video, [CLIP("05.00")], "mp4");
    expect(options.slice(0, 4).map((o) => o.key)).toEqual(["c:v", "acodec", "s", "r"]);
    const o = byKey(options);
    expect([o["c:v"]!.inheritedValue, o["c:v"]!.defaultLabel]).toEqual(["libx264", "H.264"]);
    expect([o.s!.inheritedValue, o.s!.defaultLabel]).toEqual(["1280x720", "1280 × 720"]);
    expect(o.r!.inheritedValue).toBe("25");
    expect(o["b:a"]!.inheritedValue).toBeUndefined(); // a bitrate is never carried over
    expect([o.ss!.max, o.t!.max]).toEqual([5, 5]);
  });

  it("differing sources say so, and the shortest duration limits the times", () => {
    const o = byKey(withSourceValues(video, [CLIP("05.00", "48000"), CLIP("03.50", "44100")], "mp4"));
    expect([o.ar!.inheritedValue, o.ar!.defaultLabel, o.ar!.sourceVaries]).toEqual([undefined, "Same as source", true]);
    expect(o.t!.max).toBe(3.5);
  });

  it("a video filter hides the inherited size, a non-x26x encoder drops the preset", () => {
    const filtered = byKey(withSourceValues(video, [CLIP("05.00")], "mp4", ["-vf", "scale=640:-1"]));
    expect(filtered.s!.inheritedValue).toBeUndefined();
    expect(filtered.preset).toBeDefined();
    expect(byKey(withSourceValues(video, [CLIP("05.00")], "mp4", ["-c:v", "mpeg4"])).preset).toBeUndefined();
  });
});

describe("inherited value rules", () => {
  it.each([
    ["b:a", "128k", "128", true],
    ["ar", "44100", "44100.0", true],
    ["ss", "00:00:01.0004", "1", true],
    ["ss", "00:00:01.002", "1", false],
    ["c:v", "libx264", "libx265", false],
    ["s", "", "", false],
  ])("%s: %s vs %s", (key, a, b, same) => expect(sameOptionValue(key, a, b)).toBe(same));

  const rate: SourceAwareOption = { key: "ar", type: "dropdown", description: "", options: ["44100", "48000"], inheritedValue: "48000", sourceValue: "48000" };
  it("a value equal to the inherited one is shown and sent as automatic", () => {
    expect(valueUnlessInherited(rate, "48000")).toBe("");
    expect(valueUnlessInherited(rate, "44100")).toBe("44100");
    expect(removeInheritedArgs(["-ar", "48000", "-b:a", "128k", "-ac", "2"], [rate, { ...rate, key: "b:a", inheritedValue: "128" }])).toEqual([
      "-b:a", "128k", "-ac", "2",
    ]);
  });

  it("preselects the source value only where the control can show it", () => {
    expect(sourceValueFor(rate)).toBe("");
    expect(sourceValueFor({ ...rate, inheritedValue: undefined })).toBe("48000");
    expect(sourceValueFor({ ...rate, inheritedValue: undefined, sourceValue: "22050" })).toBeUndefined();
    expect(sourceValueFor({ key: "r", type: "slider", description: "", min: 10, max: 120, sourceValue: "240" })).toBeUndefined();
    expect(sourceValueFor({ ...rate, readonly: true })).toBeUndefined();
  });

  it.each([
    ["00:01:00", 30, "30"],
    ["20", 30, "20"],
    ["", 30, ""],
    ["00:01:00", Number.NaN, "00:01:00"],
  ])("clampToDuration(%s, %s)", (time, duration, expected) => expect(clampToDuration(time, duration)).toBe(expected));
});

describe("source codec arguments", () => {
  it("keep a shared audio encoder and the lowest rate unless chosen", () => {
    const a = CLIP("05.00", "48000");
    const b = CLIP("05.00", "44100");
    expect(sourceAudioArgs([], [a, b], "mkv")).toEqual(["-acodec", "aac", "-ar", "44100"]);
    expect(sourceAudioArgs(["-c:a", "flac", "-ar", "96000"], [a], "mkv")).toEqual(["-c:a", "flac", "-ar", "96000"]);
    expect(sourceAudioArgs([], [a, null], "mkv")).toEqual([]);
  });

  it("add the shared video encoder, or the webm default for a known input", () => {
    expect(sourceCodecArgs([], [CLIP("05.00")], "mkv")).toEqual(["-acodec", "aac", "-ar", "48000", "-c:v", "libx264"]);
    expect(sourceCodecArgs(["-c", "copy"], [CLIP("05.00")], "mkv")).toEqual(["-c", "copy", "-acodec", "aac", "-ar", "48000"]);
    expect(sourceCodecArgs([], [], "webm", "png")).toEqual(["-c:v", "libvpx-vp9"]);
  });
});
