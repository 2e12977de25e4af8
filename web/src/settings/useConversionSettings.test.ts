import { afterEach, describe, expect, it, onTestFinished } from "vitest";
import { installFakeChannel, type FakeChannel } from "../tools/channel.testkit";
import { gatherSourceFacts, headerReadsAtOnce, readSourceHeadersOnArrival } from "./useConversionSettings";

let channel: FakeChannel;
afterEach(() => channel?.remove());

describe("source facts", () => {
  it("gives one record per path: probed for audio and video, empty for the rest and for a failed probe", async () => {
    const pixels = { libx264: ["yuv420p"] };
    channel = installFakeChannel({
      video_encoder_pixel_formats: () => pixels,
      compression_source_headers: ({ path }) => (String(path).endsWith(".mp4") ? Promise.reject("unreadable") : "Stream #0:0: Audio: flac, 48000 Hz, stereo, s16"),
    });
    const stat = async () => ({ size: 1, mtimeMs: 1 });
    const facts = await gatherSourceFacts(["/f/a.PNG", "/f/b.mp4", "/f/c.wav"], { stat, ffmpegLocation: async () => "/opt/ff/ffmpeg" });
    expect(facts).toHaveLength(3);
    expect(facts[0]).toEqual({ values: {}, audioPrecision: null, diagnostic: "", encoderPixels: pixels });
    expect(facts[1]).toEqual({ values: {}, audioPrecision: null, diagnostic: "", encoderPixels: pixels });
    expect(facts[2]!.audioCodec).toBe("flac");
    expect(channel.callsOf("compression_source_headers").map((a) => a.path)).toEqual(["/f/b.mp4", "/f/c.wav"]);
    expect(new Set(channel.calls.map((c) => c.args.manualToolPath))).toEqual(new Set(["/opt/ff/ffmpeg"]));
  });
});

describe("headers read as the files arrive", () => {
  const WAV = "Input #0, wav\n  Stream #0:0: Audio: pcm_s16le ([1][0][0][0] / 0x0001), 44100 Hz, stereo, s16, 1411 kb/s\n";
  const settle = async () => {
    for (let i = 0; i < 6; i++) await new Promise((r) => setTimeout(r, 0));
  };

  it.each([
    [Number.NaN, 3],
    [0, 3],
    [2, 3],
    [3, 3],
    [8, 8],
    [15, 15],
    [64, 16],
  ])("reads %s cores' worth at once: %i", (cores, reads) => expect(headerReadsAtOnce(cores)).toBe(reads));

  it("starts the first files' reads side by side, skips what is not media, and leaves the rest to the settings' walk, which reads nothing twice", async () => {
    channel = installFakeChannel({ video_encoder_pixel_formats: () => ({}) });
    channel.hold.add("compression_source_headers");
    // A machine of eight cores, more than a batch's three lanes.
    Object.defineProperty(navigator, "hardwareConcurrency", { value: 8, configurable: true });
    onTestFinished(() => void delete (navigator as { hardwareConcurrency?: number }).hardwareConcurrency);
    const reads = headerReadsAtOnce();
    expect(reads).toBe(8);
    const paths = ["/arrive/cover.png", ...Array.from({ length: reads + 2 }, (_, i) => `/arrive/clip${i}.wav`)];
    const env = { stat: async () => ({ size: 7, mtimeMs: 3 }), ffmpegLocation: async () => "" };
    const reading = () => channel.held.map((h) => h.args.path);

    readSourceHeadersOnArrival(paths, env);
    await settle();
    // Every read of the first files is under way before any answers: none waits for another.
    expect(reading()).toEqual(paths.slice(1, reads));

    const facts = gatherSourceFacts(paths, env);
    await settle();
    for (const held of channel.held.splice(0)) held.resolve(WAV);
    for (let round = 0; round < 4; round++) {
      await settle();
      for (const held of channel.held.splice(0)) held.resolve(WAV);
    }
    const found = await facts;
    expect(found.slice(1).map((f) => f.values.ar)).toEqual(paths.slice(1).map(() => "44100"));
    const asked = channel.callsOf("compression_source_headers").map((a) => a.path);
    expect([...asked].sort()).toEqual(paths.slice(1).sort());
  });
});
