// @vitest-environment node
// Normalised argument lists must be accepted by the ffmpeg installed here.
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { filterArgsForTool } from "./argumentWhitelists";
import {
  addAdditionalArgs,
  forceAudioOnlyOutputArgs,
  normalizeLowRateInputAudioBitrateArgs,
  normalizeRealMediaInputTimestampArgs,
  normalizeTimedAsfInputTimestampArgs,
  normalizeTimedAudioOnlyOutputTimestampArgs,
} from "./ffmpegNormalizers";
import { makeInput, makeWorkDir, missingCapability, probe, runFfmpeg, toolsPresent } from "./ffmpegRun.testkit";

/** The driver's order: defaults, whitelist, then the audio-only and timestamp repairs. */
function normalised(args: string[], input: string, output: string): string[] {
  let out = addAdditionalArgs([...args], input, output);
  out = filterArgsForTool(out, "ffmpeg");
  out = forceAudioOnlyOutputArgs(out, input, output);
  out = normalizeTimedAudioOnlyOutputTimestampArgs(out, input, output);
  out = normalizeTimedAsfInputTimestampArgs(out, input);
  out = normalizeLowRateInputAudioBitrateArgs(out, input);
  return normalizeRealMediaInputTimestampArgs(out, input);
}

// Inputs: name -> how to make it.
const INPUTS: Record<string, { extra: string[]; needs: string[] }> = {
  mp4: { extra: ["-c:v", "mpeg4", "-c:a", "aac"], needs: ["mpeg4", "aac"] },
  gif: { extra: ["-an"], needs: ["gif"] },
  png: { extra: ["-frames:v", "1", "-an"], needs: ["png"] },
  asf: { extra: ["-c:v", "wmv2", "-c:a", "wmav2"], needs: ["wmv2", "wmav2"] },
  rm: { extra: ["-c:v", "rv10", "-c:a", "ac3", "-ar", "44100"], needs: ["rv10", "ac3"] },
  wav: { extra: ["-vn"], needs: ["pcm_s16le"] },
};

interface Case {
  name: string;
  input: keyof typeof INPUTS;
  output: string;
  args: string[];
  needs: string[];
  muxers?: string[];
  expect: { video?: string; audio?: string | null };
}

const CASES: Case[] = [
  { name: "video frame to jpg", input: "mp4", output: "jpg", args: ["-frames:v", "1"], needs: ["mjpeg"], expect: { video: "mjpeg" } },
  { name: "video frame to png", input: "mp4", output: "png", args: ["-ss", "0", "-frames:v", "1"], needs: ["png"], expect: { video: "png" } },
  { name: "image to ico", input: "png", output: "ico", args: [], needs: ["bmp"], muxers: ["ico"], expect: { video: "bmp" } },
  { name: "gif to gif", input: "gif", output: "gif", args: [], needs: ["gif"], expect: { video: "gif" } },
  { name: "gif to webp", input: "gif", output: "webp", args: [], needs: ["libwebp"], expect: { video: "webp" } },
  { name: "video to webm", input: "mp4", output: "webm", args: [], needs: ["libvpx", "libvorbis"], expect: { video: "vp8", audio: "vorbis" } },
  { name: "gif to webm with VP8 alpha", input: "gif", output: "webm", args: [], needs: ["libvpx"], expect: { video: "vp8" } },
  { name: "image to webm", input: "png", output: "webm", args: [], needs: ["libvpx-vp9"], expect: { video: "vp9" } },
  { name: "video to rm with a frame size", input: "mp4", output: "rm", args: ["-s", "96x64"], needs: ["rv10", "ac3"], muxers: ["rm"], expect: { video: "rv10" } },
  { name: "video to ra", input: "mp4", output: "ra", args: ["-b:a", "128k"], needs: ["real_144"], muxers: ["rm"], expect: { audio: "ra_144" } },
  { name: "MP2 at 192k in mpg", input: "mp4", output: "mpg", args: ["-b:a", "192k"], needs: ["mpeg1video", "mp2"], muxers: ["mpeg"], expect: { video: "mpeg1video", audio: "mp2" } },
  { name: "ts", input: "mp4", output: "ts", args: [], needs: ["mpeg2video", "mp2"], muxers: ["mpegts"], expect: { video: "mpeg2video", audio: "mp2" } },
  { name: "vob", input: "mp4", output: "vob", args: ["-c:v", "mpeg2video", "-c:a", "ac3"], needs: ["mpeg2video", "ac3"], muxers: ["vob"], expect: { video: "mpeg2video", audio: "ac3" } },
  { name: "m2ts", input: "mp4", output: "m2ts", args: ["-c:v", "mpeg2video"], needs: ["mpeg2video", "ac3"], expect: { video: "mpeg2video", audio: "ac3" } },
  { name: "flv", input: "mp4", output: "flv", args: [], needs: ["flv", "aac"], expect: { video: "flv1", audio: "aac" } },
  { name: "ogv", input: "mp4", output: "ogv", args: ["-c:v", "libtheora", "-c:a", "libvorbis"], needs: ["libtheora", "libvorbis"], expect: { video: "theora" } },
  { name: "odd H.264 size", input: "mp4", output: "mkv", args: ["-c:v", "libx264", "-s", "65x49"], needs: ["libx264"], expect: { video: "h264" } },
  { name: "HEVC still in mp4", input: "png", output: "mp4", args: ["-c:v", "libx265"], needs: ["libx265"], expect: { video: "hevc" } },
  { name: "OpenH264", input: "mp4", output: "mp4", args: ["-c:v", "libopenh264"], needs: ["libopenh264"], expect: { video: "h264" } },
  { name: "video to mp3 with maps", input: "mp4", output: "mp3", args: ["-map", "0:v:0", "-map", "0:a:0"], needs: ["libmp3lame"], expect: { audio: "mp3" } },
  { name: "timed audio-only output", input: "mp4", output: "mp3", args: ["-t", "0.5"], needs: ["libmp3lame"], expect: { audio: "mp3" } },
  { name: "timed asf input", input: "asf", output: "wav", args: ["-t", "0.5"], needs: ["pcm_s16le"], expect: { audio: "pcm_s16le" } },
  { name: "rm input with a bitrate", input: "rm", output: "mp3", args: ["-b:a", "128k"], needs: ["libmp3lame"], expect: { audio: "mp3" } },
  { name: "audio to vob with AC-3", input: "wav", output: "vob", args: ["-c:a", "ac3"], needs: ["ac3"], muxers: ["vob"], expect: { audio: "ac3" } },
];

const present = toolsPresent();
let work: ReturnType<typeof makeWorkDir>;
const made = new Map<string, string>();

beforeAll(() => {
  if (!present) return;
  work = makeWorkDir();
  for (const [ext, { extra, needs }] of Object.entries(INPUTS)) {
    if (missingCapability(needs)) continue;
    const path = join(work.dir, `input.${ext}`);
    makeInput(path, extra);
    made.set(ext, path);
  }
});
afterAll(() => work?.remove());

describe.skipIf(!present)("normalised arguments run in the real ffmpeg", () => {
  it.for(CASES)("$name", (testCase, context) => {
    const missing = missingCapability([...testCase.needs, ...INPUTS[testCase.input]!.needs], testCase.muxers);
    if (missing) {
      console.log(`skipped "${testCase.name}": this ffmpeg has no ${missing}`);
      context.skip();
    }
    const input = made.get(testCase.input)!;
    const output = join(work.dir, `${testCase.name.replace(/\W+/g, "_")}.${testCase.output}`);
    const args = normalised(testCase.args, testCase.input, testCase.output);
    const run = runFfmpeg(["-i", input, ...args, output]);
    // x265 writes its own notes whatever the log level.
    const complaints = run.stderr.split("\n").filter((line) => line.trim() && !/^(x265 \[|encoded \d)/.test(line));
    expect(complaints, `ffmpeg ${args.join(" ")}`).toEqual([]);
    expect(run.status).toBe(0);
    const { streams } = probe(output);
    const codec = (type: string) => streams.find((s) => s.codec_type === type)?.codec_name;
    if (testCase.expect.video) expect(codec("video")).toBe(testCase.expect.video);
    if (testCase.expect.audio) expect(codec("audio")).toBe(testCase.expect.audio);
    if (testCase.output === "mp3" || testCase.output === "ra") expect(codec("video")).toBeUndefined();
  });
});
