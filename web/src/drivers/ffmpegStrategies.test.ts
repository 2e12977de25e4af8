import { describe, expect, it } from "vitest";
import { parseSourceHeaders } from "../controls/sourceProbe";
import {
  applySizeBudget,
  buildGifPaletteCommandArgs,
  buildGifPaletteUseFilter,
  buildTwoPassControl,
  measureSource,
  normalizeTwoPassRateControl,
  selectTwoPassDefaultVideoBitrate,
  withRealMediaQuality,
  realMediaQualitySearch,
} from "./ffmpegStrategies";

const header = (streams: string) => ({
  ...parseSourceHeaders(`Input #0, mov,mp4, from 'a.mp4':\n  Duration: 00:00:10.00, start: 0.000000, bitrate: 2200 kb/s\n${streams}`),
  encoderPixels: null,
});
const VIDEO = "  Stream #0:0(und): Video: h264 (High) (avc1 / 0x31637661), yuv420p, 1280x720, 2000 kb/s, 30 fps\n";
const AUDIO = "  Stream #0:1(und): Audio: aac (LC), 48000 Hz, stereo, fltp, 128 kb/s\n";

describe("size budget", () => {
  const measured = measureSource(header(VIDEO + AUDIO), 2_750_000);

  it.each([
    [50, 970000],
    [10, 194000],
    [100, 1940000],
  ])("%i percent of a 2,000,000 bit/s video targets %i", (percent, target) => {
    const budget = applySizeBudget(["-video_size_percent", String(percent), "-crf", "23"], "mkv", "mp4", measured);
    expect(budget.videoRate).toBe(target);
    expect(budget.args).toEqual(expect.arrayContaining(["-b:v", String(target), "-two_pass", "-c:v", "libx264"]));
    expect(budget.args).not.toContain("-crf");
  });

  it.each([9, 101, NaN])("refuses %s percent", (percent) => {
    expect(() => applySizeBudget(["-video_size_percent", String(percent)], "mp4", "mp4", measured)).toThrow(
      "Video size must be between 10 and 100 percent.",
    );
  });

  it("keeps every other stream when only the video is recompressed", () => {
    const budget = applySizeBudget(["-video_size_percent", "50"], "mp4", "mp4", measured);
    expect(budget.preserveIfLarger).toBe(true);
    expect(budget.args.slice(0, 6)).toEqual(["-map", "0", "-c", "copy", "-c:v:0", "libx264"]);
  });

  it.each([
    [AUDIO, 2_750_000, "This file has no video stream to compress."],
    [VIDEO, 0, "Could not measure this video for source-relative compression."],
  ])("measurement failures", (streams, bytes, message) => {
    expect(() => measureSource(header(streams), bytes)).toThrow(message);
  });

  it("a video line without a rate gets what the audio leaves", () => {
    const m = measureSource(header(VIDEO.replace(", 2000 kb/s", "") + AUDIO), 2_500_000);
    expect(m.videoRate).toBe(2_000_000 - 128_000);
    expect(m.otherRate).toBe(128_000);
  });
});

describe("two-pass", () => {
  it.each([
    ["gif", 1_000_000, "10000k"],
    ["gif", 999_999, "500k"],
    ["mp4", 5_000_000, "500k"],
    ["gif", NaN, "500k"],
  ])("%s of %i bytes uses %s", (format, size, rate) => expect(selectTwoPassDefaultVideoBitrate(format, size)).toBe(rate));

  it.each([
    [["-crf", "23", "-preset", "slow"], ["-preset", "slow", "-b:v", "500k"]],
    [["-crf:v=20", "-b:v:0", "1M"], ["-b:v:0", "1M"]],
    [["-crf:v:0", "-an"], ["-an", "-b:v", "500k"]],
  ])("rate control of %j", (args, expected) => expect(normalizeTwoPassRateControl([...args])).toEqual(expected));

  it("owns three pass-log paths, six for libx265, and refuses bad passes", () => {
    expect(buildTwoPassControl(1, "/t/p").ownedPaths).toHaveLength(3);
    const x265 = buildTwoPassControl(2, "/t/p", "libx265");
    expect(x265.ownedPaths).toHaveLength(6);
    expect(x265.args).toEqual(["-pass", "2", "-passlogfile", "/t/p", "-x265-stats", "/t/p"]);
    expect(() => buildTwoPassControl(3, "/t/p")).toThrow("Two-pass pass number must be 1 or 2, received 3");
    expect(() => buildTwoPassControl(1, "")).toThrow("Two-pass conversion requires a temporary pass-log prefix");
  });
});

describe("GIF palette", () => {
  it("trims the palette to the seek window", () => {
    const args = buildGifPaletteCommandArgs("in.mp4", "pal.png", ["-ss", "1:30", "-t", "5"], "");
    expect(args[args.indexOf("-vf") + 1]).toBe("trim=start=90:duration=5,setpts=PTS-STARTPTS,palettegen=max_colors=256:stats_mode=diff");
    expect(args.slice(0, 5)).toEqual(["-y", "-i", "in.mp4", "-t", "5"]);
  });

  it.each([
    [["-ss", "1:75"], "Invalid GIF seek timestamp: 1:75"],
    [["-t", "later"], "Invalid GIF duration: later"],
  ])("refuses %j", (args, message) => expect(() => buildGifPaletteCommandArgs("i", "p", args, "")).toThrow(message));

  it.each([
    ["", "12", "[0:v]fps=12[processed];[processed][1:v]paletteuse=dither=sierra2_4a:diff_mode=rectangle"],
    ["", "x", "[0:v][1:v]paletteuse=dither=sierra2_4a:diff_mode=rectangle"],
    [" scale=320:-1 ", "30000/1001", "[0:v]scale=320:-1,fps=30000/1001[processed];[processed][1:v]paletteuse=dither=sierra2_4a:diff_mode=rectangle"],
  ])("palette use of %j at %s", (filters, rate, graph) => expect(buildGifPaletteUseFilter(filters, rate)).toBe(graph));
});

describe("RealMedia quality search", () => {
  const tooLarge = "Muxing packets larger than 64 kB (70000) is not supported";
  it("halves the range to the best quality that fits", async () => {
    const tried: number[] = [];
    const run = async (args: string[]) => {
      const q = Number(args[args.indexOf("-q:v") + 1] ?? 2);
      tried.push(args.includes("-q:v") ? q : 0);
      if (!args.includes("-q:v") || q < 9) throw new Error(tooLarge);
      return "";
    };
    const lines: string[] = [];
    await realMediaQualitySearch(["-i", "a.png", "out.rm"], run, (l) => lines.push(l));
    expect(tried.at(-1)).toBe(9);
    expect(tried.length).toBeLessThanOrEqual(8);
    expect(lines.at(-1)).toContain("requires quality 9");
    expect(withRealMediaQuality(["-i", "a", "-q:v", "4", "o.rm"], 7)).toEqual(["-i", "a", "-q:v", "7", "o.rm"]);
  });

  it("gives up when even quality 31 is too large, and passes other failures on", async () => {
    await expect(realMediaQualitySearch(["o.rm"], () => Promise.reject(new Error(tooLarge)), () => {})).rejects.toThrow(
      "RealMedia cannot store this image within its 64 KB frame limit",
    );
    await expect(realMediaQualitySearch(["o.rm"], () => Promise.reject(new Error("disk full")), () => {})).rejects.toThrow("disk full");
  });
});
