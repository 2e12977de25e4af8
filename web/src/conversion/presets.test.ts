import { describe, expect, it } from "vitest";
import {
  compressibleFormats,
  compressionFromArgs,
  compressionOption,
  isVideoRecompressOnly,
  losslessIndicator,
  presetArgs,
  presetCompressionValue,
  preservesOriginalVideo,
} from "./presets";

describe("presetArgs", () => {
  it.each([
    ["mp4", "balanced", undefined, ["-video_size_percent", "55"]],
    ["mp4", "smallest", undefined, ["-video_size_percent", "28"]],
    ["mp4", "adjust", 0, ["-crf", "0"]],
    ["mp4", "adjust", 30, ["-video_size_percent", "73"]],
    ["webm", "balanced", undefined, ["-crf", "28"]],
    ["webm", "smallest", undefined, ["-crf", "32"]],
    ["pdf", "smallest", undefined, ["-compressionLevel", "6"]],
    ["pdf", "adjust", 75, ["-compressionLevel", "6"]],
    ["mp3", "balanced", undefined, ["-b:a", "128k"]],
    ["mp3", "adjust", 100, ["-b:a", "64k"]],
    ["png", "balanced", undefined, ["-quality", "55", "-compression_level", "5"]],
    ["jpg", "smallest", undefined, ["-q:v", "25", "-quality", "20", "-compression_level", "7"]],
    ["docx", "balanced", undefined, null],
  ])("%s %s %s", (format, preset, level, expected) => {
    expect(presetArgs(format, preset, level)).toEqual(expected);
  });

  it("uses the encoder form when the source is another container", () => {
    expect(presetArgs("mp4", "balanced", null, "mov")).toEqual(["-crf", "28"]);
  });
});

describe("presetCompressionValue", () => {
  it.each([
    ["adjust", 100.5, "Choose a compression level before compressing"],
    ["adjust", undefined, "Choose a compression level before compressing"],
    ["adjust", -1, "Choose a compression level before compressing"],
    ["medium", 10, "Unknown compression preset"],
    [42, 10, "Unknown compression preset"],
  ])("preset %s level %s fails", (preset, level, message) => {
    expect(() => presetCompressionValue("mp4", preset as string, level as number)).toThrow(message);
  });

  it("snaps to the option's steps and choices", () => {
    expect(presetCompressionValue("flac", "balanced")!.value).toBe(5); // the effort's default
    // m2ts has no crf: its bitrate slider runs 100 to 50000 in steps of 100.
    expect(presetCompressionValue("m2ts", "adjust", 0)).toMatchObject({ value: 8000 });
    expect(presetCompressionValue("m2ts", "adjust", 99)).toMatchObject({ value: 600 });
    expect(presetCompressionValue("mp4", "adjust", 60)).toMatchObject({ value: 30 });
  });
});

describe("compression options", () => {
  it("picks the first compression setting a format offers", () => {
    expect(compressionOption("pdf")?.key).toBe("compressionLevel");
    expect(compressionOption("png")?.key).toBe("compression");
    expect(compressionOption("mov")?.key).toBe("crf");
    expect(compressionOption("avi")?.key).toBe("b:v");
    expect(compressionOption("mp3")?.key).toBe("b:a");
    expect(compressionOption("flac")?.key).toBe("compression_level");
    expect(compressionOption("wav")).toBeNull(); // PCM takes neither bitrate nor effort
    expect(compressionOption("docx")).toBeNull();
    expect(compressionOption(7)).toBeNull();
    const formats = compressibleFormats();
    expect(formats).toEqual([...formats].sort());
    expect(formats).toEqual(expect.arrayContaining(["mp4", "png", "pdf", "mp3"]));
    expect(formats).not.toContain("eps");
    expect(formats).not.toContain("gif"); // its options size and time a GIF, none compresses it
  });
});

describe("compressionFromArgs", () => {
  it.each([
    ["webp q:v", "webp", ["-q:v", "70"], {}, 30],
    ["png quality", "png", ["-quality", "45"], {}, 44],
    ["jpg q:v", "jpg", ["-q:v", "16"], {}, 50],
    ["compression_level only", "tiff", ["-compression_level", "9"], {}, 100],
    ["the user's value when it writes the same flags", "jpg", ["-q:v", "7", "-quality", "79", "-compression_level", "2"], { compression: 21 }, 21],
    ["derived when the user's value writes other flags", "jpg", ["-q:v", "7", "-quality", "80", "-compression_level", "2"], { compression: 21 }, 20],
    ["avif crf read back", "avif", ["-crf", "32", "-b:v", "0"], {}, 51],
    ["lossless webp", "webp", ["-q:v", "50", "-lossless", "1"], {}, 0],
  ])("%s", (_name, format, args, settings, compression) => {
    expect(compressionFromArgs(format, args, settings).compression).toBe(compression);
  });

  it("reads other values and tolerates junk", () => {
    expect(compressionFromArgs("mp4", ["-crf", "23", "-b:a", "128k"])).toMatchObject({ crf: 23, "b:a": 128, lossless: false });
    expect(compressionFromArgs("png", null as unknown as string[])).toEqual({ lossless: false });
  });
});

describe("same-container re-encodes", () => {
  it.each([
    ["mp4", "MP4", ["-crf", "23"], true, false],
    ["mkv", "mkv", ["-video_size_percent", "100", "-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2"], true, true],
    ["mov", "mov", [], true, true],
    ["mp4", "mp4", ["-crf", "0"], true, true],
    ["mp4", "mp4", ["-crf"], false, false],
    ["mp4", "mp4", ["-video_size_percent", "5"], false, false],
    ["mp4", "mp4", ["-an", "1"], false, false],
    ["webm", "webm", [], false, false],
    ["mp4", "mov", [], false, false],
  ])("%s to %s with %j", (from, to, args, recompress, preserve) => {
    expect(isVideoRecompressOnly(from, to, args)).toBe(recompress);
    expect(preservesOriginalVideo(from, to, args)).toBe(preserve);
  });

  it.each([
    ["png", [], null, { kind: "range", scope: "image" }],
    ["png", ["-c:v", "png"], null, { kind: "range", scope: "image" }],
    ["png", ["-c:v", "apng"], null, null],
    ["mp4", ["-crf", "23"], "mp4", { kind: "point", position: 0, scope: "file" }],
    ["mp4", ["-crf", "23", "-pass", "1"], "mp4", null],
    ["mp4", ["-c:a", "aac", "-crf", "23"], "mp4", null],
    ["mp4", ["-c", "copy"], "mp4", null],
  ])("lossless indicator of %s %j", (format, args, input, expected) => {
    expect(losslessIndicator(format, args, input)).toEqual(expected);
  });
});
