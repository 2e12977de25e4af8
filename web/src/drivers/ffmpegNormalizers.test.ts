import { describe, expect, it } from "vitest";
import {
  addAdditionalArgs,
  forceAudioOnlyOutputArgs,
  forceLegacyVideoOutputArgs,
  forceMpegAudioOutputArgs,
  forceRealAudioOutputArgs,
  MACROBLOCK_LIMIT,
  normalizeGifVpxAlphaArgs,
  normalizeImageHevcIsoBmffArgs,
  normalizeLowRateInputAudioBitrateArgs,
  normalizeRealMediaInputTimestampArgs,
  normalizeTimedAudioOnlyOutputTimestampArgs,
  OPENH264_LIMIT,
  PAD_TO_16,
  PAD_TO_EVEN,
} from "./ffmpegNormalizers";

describe("addAdditionalArgs", () => {
  it.each([
    ["jpeg gets -update", [], "mp4", "jpg", ["-update", "1"]],
    ["existing -update unchanged", ["-update", "1"], "mp4", "jpg", ["-update", "1"]],
    ["ico keeps its -vf", ["-vf", "scale=32:32"], "png", "ico", ["-vf", "scale=32:32", "-frames:v", "1"]],
    ["gif to gif", [], "gif", "gif", ["-gifflags", "-offsetting", "-map_metadata", "-1", "-disposition", "attached_pic"]],
    ["gif to webp loops", [], "gif", "webp", ["-update", "1", "-loop", "0"]],
    ["video to webm", [], "mp4", "webm", ["-fflags", "+genpts", "-c:v", "libvpx", "-c:a", "libvorbis"]],
    ["image to webm keeps alpha", [], "png", "webm", ["-c:v", "libvpx-vp9", "-pix_fmt", "yuva420p"]],
    ["lossless image to webm", ["-lossless", "1"], "png", "webm", ["-lossless", "1", "-c:v", "libvpx-vp9"]],
  ])("%s", (_name, args, input, output, expected) => {
    expect(addAdditionalArgs([...args], input, output)).toEqual(expected);
  });

  it("appends to the array it is given", () => {
    const args = ["-crf", "20"];
    addAdditionalArgs(args, "mp4", "png");
    expect(args).toEqual(["-crf", "20", "-update", "1"]);
  });
});

describe("normalisers", () => {
  it("keeps only the audio maps for an audio-only output", () => {
    expect(forceAudioOnlyOutputArgs(["-map", "0:v:0", "-map", "0:a:1", "-b:a", "128k"], "mp4", "mp3")).toEqual([
      "-b:a", "128k", "-vn", "-map", "0:a:1",
    ]);
    expect(forceAudioOnlyOutputArgs(["-an"], "mp4", "wav")).toEqual(["-vn", "-map", "0:a:0"]);
    expect(forceAudioOnlyOutputArgs(["-c:a", "ac3"], "wav", "vob")).toEqual(["-c:a", "ac3", "-packetsize", "512"]);
    expect(forceAudioOnlyOutputArgs(["-map", "0"], "mp4", "mkv")).toEqual(["-map", "0"]);
  });

  it("routes a named graph output through a fresh label", () => {
    const args = ["-filter_complex", "[0:a]volume=2[loud]", "-map", "[loud]"];
    expect(forceAudioOnlyOutputArgs(args, "mp4", "mp3")).toEqual([
      "-filter_complex", "[0:a]volume=2[loud];[loud]anull[__mrv_audio_0]", "-vn", "-map", "[__mrv_audio_0]",
    ]);
    expect(() => forceAudioOnlyOutputArgs(["-filter_complex", "[loud]volume=2", "-map", "[loud]"], "mp4", "mp3")).toThrow(
      "Cannot validate named filter output [loud] for audio-only conversion: no matching output label was found.",
    );
  });

  it("makes RealAudio 1.0 from any audio settings", () => {
    expect(forceRealAudioOutputArgs(["-b:a", "192k", "-ac", "2", "-an", "-t", "3"], "ra")).toEqual([
      "-t", "3", "-vn", "-map", "0:a:0", "-c:a", "real_144", "-ar", "8000", "-ac", "1",
    ]);
  });

  it.each([
    ["rm frame size", ["-s", "640x360"], "rm",
      ["-vf", `scale=640:360,${MACROBLOCK_LIMIT},${PAD_TO_16}`, "-maxrate", "200k", "-bufsize", "400k"]],
    ["rm with its own quality", ["-q:v", "5"], "rm", ["-q:v", "5", "-vf", `${MACROBLOCK_LIMIT},${PAD_TO_16}`]],
    ["H.264 even size", ["-c:v", "libx264", "-s", "641x359"], "mkv", ["-c:v", "libx264", "-s", "642x360", "-vf", PAD_TO_EVEN]],
    ["OpenH264 bounded size", ["-c:v", "libopenh264", "-s", "4000x3000"], "mp4",
      ["-c:v", "libopenh264", "-s", "3072x2304", "-vf", OPENH264_LIMIT]],
    ["complex graphs are left alone", ["-filter_complex", "[0:v]null[v]"], "mp4", ["-filter_complex", "[0:v]null[v]"]],
    ["existing filter extended", ["-vf", "hflip"], "mp4", ["-vf", `hflip,${PAD_TO_EVEN}`]],
    ["other codecs unchanged", ["-c:v", "libvpx"], "mkv", ["-c:v", "libvpx"]],
  ])("legacy video: %s", (_name, args, output, expected) => {
    expect(forceLegacyVideoOutputArgs(args, output)).toEqual(expected);
  });

  it.each([
    [["-b:a", "192k"], ["-b:a", "192k", "-ar", "48000"]],
    [["-b:a", "160k"], ["-b:a", "160k"]],
    [["-b:a", "0.2m", "-c:a", "mp2"], ["-b:a", "0.2m", "-c:a", "mp2", "-ar", "48000"]],
    [["-b:a", "192k", "-c:a", "copy"], ["-b:a", "192k", "-c:a", "copy"]],
  ])("MPEG audio %j", (args, expected) => {
    expect(forceMpegAudioOutputArgs(args, "mpg")).toEqual(expected);
  });

  it("repairs alpha, B-frames and timestamps", () => {
    expect(normalizeGifVpxAlphaArgs(["-c:v", "libvpx"], "gif")).toEqual(["-c:v", "libvpx", "-pix_fmt", "yuva420p", "-auto-alt-ref", "0"]);
    expect(normalizeGifVpxAlphaArgs(["-c:v", "libvpx-vp9", "-pix_fmt", "yuv420p"], "gif")).toEqual(["-c:v", "libvpx-vp9", "-pix_fmt", "yuv420p"]);
    expect(normalizeImageHevcIsoBmffArgs(["-c:v", "libx265"], "png", "mp4")).toEqual(["-c:v", "libx265", "-bf", "0"]);
    expect(normalizeImageHevcIsoBmffArgs(["-c:v", "libx265", "-x265-params", "crf=20:bframes=2"], "png", "mp4")).toHaveLength(4);
    expect(normalizeTimedAudioOnlyOutputTimestampArgs(["-t", "2", "-af", "volume=2"], "mp4", "mp3")).toEqual([
      "-t", "2", "-af", "asetpts=N/SR/TB,volume=2",
    ]);
    expect(normalizeTimedAudioOnlyOutputTimestampArgs(["-t", "2"], "rm", "mp3")).toEqual(["-t", "2"]);
    expect(normalizeRealMediaInputTimestampArgs([], "rm")).toEqual(["-af", "asetpts=STARTPTS+N/SR/TB"]);
    expect(normalizeLowRateInputAudioBitrateArgs(["-b:a", "64k"], "paf")).toEqual(["-b:a", "64k", "-ar", "48000"]);
    expect(normalizeLowRateInputAudioBitrateArgs(["-b:a", "64k", "-ar", "8000"], "ra")).toEqual(["-b:a", "64k", "-ar", "8000"]);
  });
});
