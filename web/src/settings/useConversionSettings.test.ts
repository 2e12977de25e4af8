import { afterEach, describe, expect, it } from "vitest";
import { installFakeChannel, type FakeChannel } from "../tools/channel.testkit";
import { gatherSourceFacts } from "./useConversionSettings";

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
