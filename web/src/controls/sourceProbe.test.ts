import { statSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { installTestChannel } from "../converter/nativeChannel.testkit";
import { runFfmpeg } from "../drivers/ffmpegRun.testkit";
import { installFakeChannel } from "../tools/channel.testkit";
import { flacHighResolutionArgs, keepSourceStreams, losslessPixelFormat, parseSourceHeaders, probeSourceMedia, probeSourcesAhead, probeSourcesAheadTogether, probeSourceStreams, sourceFitsContainer } from "./sourceProbe";

const probe = (lines: string) => ({ ...parseSourceHeaders(lines), encoderPixels: null });
const H264 = "  Stream #0:0: Video: h264 (High), yuv420p(tv, bt709), 1920x1080 [SAR 1:1 DAR 16:9], 4000 kb/s, 29.97 fps\n";
const VP9 = "  Stream #0:0: Video: vp9 (Profile 0), yuv420p(tv), 640x360, 30 fps\n";

describe("source headers", () => {
  it("reads a rotated phone video as portrait", () => {
    const p = probe(`  Duration: 00:00:05.00\n${H264}    side data:\n      displaymatrix: rotation of -90.00 degrees\n`);
    expect(p.values).toMatchObject({ s: "1080x1920", aspect: "9:16", r: "29.97", "b:v": "4000", pix_fmt: "yuv420p", "c:v": "libx264", t: "00:00:05.00" });
  });

  it("reads audio precision, layout and rate", () => {
    const p = probe("  Stream #0:0: Audio: flac, 96000 Hz, 5.1, s32 (24 bit)\n");
    expect(p.values).toMatchObject({ acodec: "flac", ar: "96000", ac: "6", sample_fmt: "s32" });
    expect(p.audioPrecision).toEqual({ kind: "integer", bits: 24 });
  });

  it("marks VP9 with alpha and ignores the text after Output #", () => {
    const p = probe(`${VP9}    Metadata:\n      alpha_mode      : 1\nOutput #0\n  Stream #0:0: Audio: aac\n`);
    expect(p.values.pix_fmt).toBe("yuva420p");
    expect(p.audioCodec).toBeUndefined();
  });
});

describe("keeping the source", () => {
  it.each([
    [H264, "mp4", ["-c:v", "libx264", "-pix_fmt", "yuv420p"]],
    [VP9, "mp4", ["-c:v", "libx264"]],
    [VP9, "webm", ["-c:v", "libvpx-vp9", "-pix_fmt", "yuv420p"]],
  ])("video %#", (line, container, expected) => expect(keepSourceStreams([], probe(line), container)).toEqual(expected));

  it("an explicit codec wins and audio is kept where allowed", () => {
    const p = probe(`${H264}  Stream #0:1: Audio: aac (LC), 48000 Hz, stereo, fltp, 128 kb/s\n`);
    expect(keepSourceStreams(["-c:v", "mpeg4"], p, "mkv")).toEqual(["-c:v", "mpeg4", "-pix_fmt", "yuv420p", "-c:a", "aac"]);
  });

  it("MP4 does not take Opus or an untagged HEVC as it is", () => {
    expect(sourceFitsContainer(probe(`${H264}  Stream #0:1: Audio: opus, 48000 Hz, stereo\n`), "mp4")).toBe(false);
    expect(sourceFitsContainer(probe("  Stream #0:0: Video: hevc (Main) (hev1 / 0x31766568), yuv420p, 64x64\n"), "mp4")).toBe(false);
    expect(sourceFitsContainer(probe("  Stream #0:0: Video: hevc (Main) (hvc1 / 0x31637668), yuv420p, 64x64\n"), "mp4")).toBe(true);
  });

  it.each([
    ["  Stream #0:0: Audio: flac, 96000 Hz, stereo, s32 (24 bit)\n", []],
    ["  Stream #0:0: Audio: pcm_s32le, 96000 Hz, stereo, s32, 6144 kb/s\n", ["-bits_per_raw_sample", "32", "-strict", "-2"]],
  ])("FLAC precision %#", (line, extra) => expect(flacHighResolutionArgs([], probe(line), "flac")).toEqual(extra));

  it.each([
    ["rgb24", "libx264", "mp4", undefined, { pixel: "yuv444p", preserves: false }],
    ["rgb24", "libx264rgb", "mp4", undefined, { pixel: "rgb24", preserves: true }],
    ["rgba", "ffv1", "mkv", undefined, { pixel: "bgra", preserves: true }],
    ["yuv420p10le", "libx264", "mkv", undefined, { pixel: "yuv420p10le", preserves: true }],
    ["rgb24", "libx264", "mp4", "yuv420p", { pixel: "yuv420p", preserves: false }],
  ])("lossless pixels of %s with %s", (source, encoder, container, chosen, expected) => {
    expect(losslessPixelFormat(source, encoder, container, chosen, null)).toEqual(expected);
  });
});

describe("probing for a conversion's arguments", () => {
  // Real FFmpeg headers through the stand-in channel; the encoders' answer is the channel's own.
  const stat = async (path: string) => {
    const info = statSync(path);
    return { size: info.size, mtimeMs: info.mtimeMs };
  };

  it("asks FFmpeg about its encoders only for a source with a video stream, and reads each file's headers once", async () => {
    const channel = installTestChannel({ video_encoder_pixel_formats: () => ({ libx264: ["yuv420p"] }) });
    try {
      const wav = join(channel.tempDir, "tone.wav");
      const mp4 = join(channel.tempDir, "clip.mp4");
      expect(runFfmpeg(["-f", "lavfi", "-i", "sine=d=1", wav]).status).toBe(0);
      expect(runFfmpeg(["-f", "lavfi", "-i", "testsrc2=s=64x48:d=1", "-c:v", "libx264", mp4]).status).toBe(0);
      const asked = (command: string) => channel.calls.filter((c) => c.command === command).length;

      const audio = await probeSourceStreams(wav, { stat });
      expect(audio.encoderPixels).toBeNull();
      expect(audio.values.ar).toBe("44100");
      expect(asked("video_encoder_pixel_formats")).toBe(0);

      const video = await probeSourceStreams(mp4, { stat });
      expect(video.encoderPixels).toEqual({ libx264: ["yuv420p"] });
      expect(video.values["c:v"]).toBe("libx264");
      expect(asked("video_encoder_pixel_formats")).toBe(1);

      // The settings' whole probe of the same file reuses its headers; a changed file is read again.
      expect((await probeSourceMedia(wav, { stat })).encoderPixels).toEqual({ libx264: ["yuv420p"] });
      expect(asked("compression_source_headers")).toBe(2);
      expect(runFfmpeg(["-f", "lavfi", "-i", "sine=d=2", wav]).status).toBe(0);
      expect((await probeSourceStreams(wav, { stat })).values.t).toBe("00:00:02.00");
      expect(asked("compression_source_headers")).toBe(3);
    } finally {
      channel.remove();
    }
  }, 60000);
});

describe("reading a batch's headers ahead of it", () => {
  // Held reads: the test answers each header read when it chooses.
  const WAV = "Input #0, wav\n  Stream #0:0: Audio: pcm_s16le ([1][0][0][0] / 0x0001), 11025 Hz, mono, s16, 176 kb/s\n";
  const settle = () => new Promise((r) => setTimeout(r, 0));
  const setup = (tag: string) => {
    const channel = installFakeChannel();
    channel.hold.add("compression_source_headers");
    const sizes = new Map<string, number>();
    const stat = async (path: string) => ({ size: sizes.get(path) ?? 1, mtimeMs: 1 });
    const paths = Array.from({ length: 8 }, (_, i) => `/ahead/${tag}/f${i}.wav`);
    const reading = () => channel.held.map((h) => h.args.path);
    const answer = async (path: unknown, text: unknown = WAV) => {
      const call = channel.held.find((h) => h.args.path === path)!;
      channel.held.splice(channel.held.indexOf(call), 1);
      if (typeof text === "string") call.resolve(text);
      else call.reject(text);
      await settle();
      await settle();
    };
    return { channel, stat, sizes, paths, reading, answer };
  };

  it("reads in order, a few at a time and no further than asked past the item reached", async () => {
    const { channel, stat, paths, reading, answer } = setup("order");
    try {
      const ahead = probeSourcesAhead([paths[0]!, null, ...paths.slice(2)], { stat }, { parallel: 2, ahead: 3 });
      await settle();
      await settle();
      expect(reading()).toEqual([paths[0], paths[2]]); // the item without a path is skipped
      await answer(paths[0]);
      expect(reading()).toEqual([paths[2], paths[3]]);
      await answer(paths[2]);
      await answer(paths[3]);
      expect(reading()).toEqual([]); // item 4 is more than 3 past item 0
      ahead.reached(2);
      await settle();
      await settle();
      expect(reading()).toEqual([paths[4], paths[5]]);
      ahead.stop();
      ahead.reached(7);
      await answer(paths[4]);
      await answer(paths[5]);
      expect(reading()).toEqual([]);
      expect(channel.callsOf("compression_source_headers")).toHaveLength(5);
    } finally {
      channel.remove();
    }
  });

  it("a conversion awaits the read under way or takes the one done; a failed or outdated read is read again", async () => {
    const { channel, stat, sizes, paths, reading, answer } = setup("share");
    try {
      probeSourcesAhead(paths.slice(0, 3), { stat }, { parallel: 3, ahead: 3 });
      await settle();
      await settle();
      expect(reading()).toEqual(paths.slice(0, 3));
      const waiting = probeSourceStreams(paths[0]!, { stat });
      await answer(paths[0]);
      expect((await waiting).values.ar).toBe("11025");
      await answer(paths[1]);
      expect((await probeSourceStreams(paths[1]!, { stat })).values.ac).toBe("1");
      expect(channel.callsOf("compression_source_headers")).toHaveLength(3);

      await answer(paths[2], new Error("unreadable"));
      const again = probeSourceStreams(paths[2]!, { stat });
      await settle();
      await settle();
      expect(reading()).toEqual([paths[2]]);
      await answer(paths[2]);
      expect((await again).values.ar).toBe("11025");

      sizes.set(paths[1]!, 2); // the file changed after its read
      const changed = probeSourceStreams(paths[1]!, { stat });
      await settle();
      await settle();
      expect(reading()).toEqual([paths[1]]);
      await answer(paths[1]);
      await changed;
      expect(channel.callsOf("compression_source_headers")).toHaveLength(5);
    } finally {
      channel.remove();
    }
  });
});

describe("reading a batch's headers in groups, one FFmpeg run a group", () => {
  const WAV = "Input #0, wav\n  Stream #0:0: Audio: pcm_s16le ([1][0][0][0] / 0x0001), 22050 Hz, mono, s16, 352 kb/s\n";
  const settle = async () => {
    for (let i = 0; i < 4; i++) await new Promise((r) => setTimeout(r, 0));
  };
  const setup = (tag: string) => {
    const channel = installFakeChannel({ compression_source_headers: () => WAV });
    channel.hold.add("compression_sources_headers");
    const stat = async () => ({ size: 1, mtimeMs: 1 });
    const paths = Array.from({ length: 8 }, (_, i) => `/together/${tag}/f${i}.wav`);
    const groups = () => channel.held.map((h) => h.args.paths);
    const answer = async (texts: unknown) => {
      const call = channel.held.shift()!;
      if (texts instanceof Error) call.reject(texts);
      else call.resolve(texts);
      await settle();
    };
    return { channel, stat, paths, groups, answer };
  };

  it("reads the first items and the group after them at once, the next group once the batch reaches the one before", async () => {
    const { channel, stat, paths, groups, answer } = setup("groups");
    try {
      const ahead = probeSourcesAheadTogether([paths[0]!, paths[1]!, null, ...paths.slice(3)], { stat }, { first: 2, group: 3 });
      await settle();
      expect(groups()).toEqual([[paths[0], paths[1]], [paths[3], paths[4]]]); // the item without a path is skipped
      ahead.reached(1);
      await settle();
      expect(groups()).toHaveLength(2);
      ahead.reached(2);
      await settle();
      expect(groups()[2]).toEqual(paths.slice(5, 8));

      // A conversion waits for its group's run, and reads nothing itself.
      const waiting = probeSourceStreams(paths[1]!, { stat });
      await answer([WAV, WAV]);
      expect((await waiting).values.ar).toBe("22050");
      expect(channel.callsOf("compression_source_headers")).toHaveLength(0);
      ahead.stop();
    } finally {
      channel.remove();
    }
  });

  it("a path its group could not answer, or a failed group, is read alone once", async () => {
    const { channel, stat, paths, answer } = setup("alone");
    try {
      probeSourcesAheadTogether(paths.slice(0, 5), { stat }, { first: 2, group: 3 });
      await settle();
      await answer([WAV, null]); // FFmpeg stopped at the second input
      await answer(new Error("no FFmpeg run"));
      expect(channel.callsOf("compression_source_headers").map((c) => c.path)).toEqual([paths[1], ...paths.slice(2, 5)]);
      for (const path of paths.slice(0, 5)) expect((await probeSourceStreams(path!, { stat })).values.ac).toBe("1");
      expect(channel.callsOf("compression_source_headers")).toHaveLength(4);
    } finally {
      channel.remove();
    }
  });
});
