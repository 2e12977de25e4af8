import { describe, expect, it } from "vitest";
import { compressionArgsFor, compressionControl, KEEP_SOURCE_STRENGTH, withoutCompressionArgs } from "./compression";
import { parseSourceHeaders, type SourceProbe } from "./sourceProbe";

const probeOf = (headers: string): SourceProbe => ({ ...parseSourceHeaders(headers), encoderPixels: null });
const FLAC_24 = `Input #0, flac, from 'a.flac':
  Duration: 00:00:02.00, bitrate: 900 kb/s
  Stream #0:0: Audio: flac, 96000 Hz, stereo, s32 (24 bit)`;

describe("compressionArgsFor", () => {
  const control = (output: string, inputFormat = output, args: string[] = []) => compressionControl(output, { inputFormat, args })!;
  it.each([
    ["libx264 at 50 rounds 25.5 up", control("mkv", "mov", ["-c:v", "libx264"]), 50, ["-crf", "26"]],
    ["libx264 at 0 is crf 0", control("mkv", "mov", ["-c:v", "libx264"]), 0, ["-crf", "0"]],
    ["libx265 at 0 is lossless x265", control("mkv", "mov", ["-c:v", "libx265"]), 0, ["-x265-params", "lossless=1"]],
    ["vp9 at 0 is lossless", control("webm", "mov", ["-c:v", "libvpx-vp9"]), 0, ["-lossless", "1"]],
    ["av1 at 0", control("mkv", "mov", ["-c:v", "libaom-av1"]), 0, ["-crf", "0", "-b:v", "0"]],
    ["mpeg4 bitrate is inverted, in kbps", control("avi", "mov", ["-c:v", "mpeg4"]), 100, ["-b:v", "100k"]],
    ["mp3 bitrate at 100 is the smallest", control("mp3", "wav"), 100, ["-b:a", "32k"]],
    ["mp3 bitrate at 0 is the largest", control("mp3", "wav"), 0, ["-b:a", "320k"]],
    ["rm snaps to the nearest allowed bitrate", control("rm", "wav"), 50, ["-b:a", "256k"]],
    ["flac effort", control("flac", "wav"), 100, ["-compression_level", "12"]],
    ["webp at 0 is lossless", control("webp", "png"), 0, ["-lossless", "1"]],
    ["ffmpeg avif", control("avif", "png"), 50, ["-crf", "32", "-b:v", "0"]],
    ["keep the source", control("mp3", "wav"), KEEP_SOURCE_STRENGTH, []],
  ])("%s", (_name, c, strength, expected) => expect(compressionArgsFor(c, strength)).toEqual(expected));

  it("an ImageMagick PNG at 100 writes quality 95", () => {
    const c = compressionControl("png", { inputFormat: "heic" })!;
    expect([c.tool, compressionArgsFor(c, 100)]).toEqual(["ImageMagick", ["-quality", "95"]]);
  });

  it.each([120, -1, Number.NaN])("strength %s fails", (strength) =>
    expect(() => compressionArgsFor(compressionControl("mp3", { inputFormat: "wav" }), strength)).toThrow("Choose a valid compression setting"),
  );
  it("a missing control fails, a fixed one gives nothing", () => {
    expect(() => compressionArgsFor(null, 50)).toThrow("Choose a valid compression setting");
    expect(compressionArgsFor(compressionControl("wav", { inputFormat: "flac" }), 50)).toEqual([]);
  });
});

describe("compressionControl", () => {
  it("reads the strength back from the arguments and knows when it is at its default", () => {
    const atDefault = compressionControl("mp3", { inputFormat: "wav" })!;
    expect([atDefault.usingDefault, atDefault.strength]).toEqual([true, atDefault.defaultStrength]);
    const chosen = compressionControl("mp3", { inputFormat: "wav", args: ["-b:a", "32k"] })!;
    expect([chosen.usingDefault, chosen.strength]).toEqual([false, 100]);
    expect(compressionControl("mkv", { inputFormat: "mov", args: ["-x265-params", "lossless=1", "-c:v", "libx265"] })!.strength).toBe(0);
    expect(compressionControl("mp4", { inputFormat: "mov", args: ["-video_size_percent", "50"] })!.strength).toBeNull();
  });

  it("a same-container mp4 re-encode defaults to keeping the file", () => {
    const c = compressionControl("mp4", { inputFormat: "mp4" })!;
    expect([c.sourceDefault, c.defaultValue, c.defaultStrength, c.lossless?.kind]).toEqual([true, 0, 0, "point"]);
    expect(compressionControl("mp4", { inputFormat: "mov" })!.sourceDefault).toBe(false);
  });

  it("a video container is audio-only for a source without video, and then compresses the audio", () => {
    const audio = probeOf("  Stream #0:0: Audio: aac, 44100 Hz, stereo, fltp, 128 kb/s");
    const video = probeOf("  Stream #0:0: Video: h264 (High), yuv420p, 640x360, 25 fps\n  Stream #0:1: Audio: aac, 44100 Hz, stereo, fltp");
    const fromAudio = compressionControl("mp4", { inputFormat: "mov", media: audio })!;
    expect([fromAudio.audioOnly, fromAudio.key, fromAudio.inverted]).toEqual([true, "b:a", true]);
    const fromVideo = compressionControl("mp4", { inputFormat: "mov", media: video })!;
    expect([fromVideo.audioOnly, fromVideo.key, fromVideo.codec]).toEqual([false, "crf", "libx264"]);
  });

  it("lossless audio is marked only while the target keeps the source's precision", () => {
    const media = probeOf(FLAC_24);
    expect(compressionControl("flac", { inputFormat: "flac", media })!.lossless).toEqual({ kind: "range", scope: "audio" });
    expect(compressionControl("flac", { inputFormat: "flac", media, args: ["-ar", "44100"] })!.lossless).toBeNull();
    expect(compressionControl("flac", { inputFormat: "flac", media, args: ["-sample_fmt", "s16"] })!.lossless).toBeNull();
  });

  it("withoutCompressionArgs keeps everything else", () => {
    expect(withoutCompressionArgs(["-crf", "20", "-x265-params", "lossless=1", "-an", "-b:a", "96k"], "mkv")).toEqual(["-an", "-b:a", "96k"]);
    expect(withoutCompressionArgs(["-b:a", "96k", "-ar", "44100"], "mp3")).toEqual(["-ar", "44100"]);
  });
});
