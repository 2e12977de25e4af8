import { describe, expect, it } from "vitest";
import { applicableOption, audioCapabilities, defaultVideoCodec, standaloneAllowed } from "./applicability";
import { CATEGORY_OPTIONS } from "./optionTables";

const caps = (container: string, args: string[] = []) => {
  const c = audioCapabilities(container, args);
  return c && { codec: c.codec, rates: c.sampleRates, max: c.maxChannels, channels: c.channels, bitrate: c.bitrate };
};

describe("audioCapabilities", () => {
  it.each([
    ["mkv takes mp3's limits for libmp3lame", "mkv", ["-c:a", "libmp3lame"],
      { codec: "libmp3lame", rates: [22050, 32000, 44100, 48000], max: 2, channels: undefined, bitrate: { min: 32, max: 320, step: 8, default: 192 } }],
    ["eac3 bitrate from the sample rate", "mkv", ["-acodec", "eac3", "-ar", "48000"],
      { codec: "eac3", rates: [32000, 44100, 48000], max: 6, channels: undefined, bitrate: { min: 32, max: 6144, step: 32, default: 448 } }],
    ["vorbis at a low rate", "ogg", ["-ar", "22050"],
      { codec: "libvorbis", rates: [22050, 44100, 48000, 96000], max: 8, channels: undefined, bitrate: { min: 64, max: 128, step: 8, default: 128 } }],
    ["vorbis above 48 kHz has no bitrate", "webm", ["-ar", "96000"],
      { codec: "libvorbis", rates: [22050, 44100, 48000, 96000], max: 8, channels: undefined, bitrate: null }],
    ["vorbis in 5 channels", "mka", ["-ac", "5"],
      { codec: "libvorbis", rates: [22050, 44100, 48000, 96000], max: 8, channels: undefined, bitrate: { min: 192, max: 512, step: 8, default: 128 } }],
    ["flv with mp3", "flv", ["-c:a", "libmp3lame"],
      { codec: "libmp3lame", rates: [22050, 44100], max: 2, channels: undefined, bitrate: { min: 32, max: 320, step: 8, default: 192 } }],
    ["opus channel list cut to mp3's limit", "mp3", ["-c:a", "libopus"],
      { codec: "libopus", rates: [48000], max: 2, channels: [1, 2], bitrate: { min: 32, max: 256, step: 8, default: 128 } }],
  ])("%s", (_name, container, args, expected) => {
    expect(caps(container, args)).toEqual(expected);
  });

  it("knows PCM and unknown containers", () => {
    expect(audioCapabilities("mov", ["-c:a", "pcm_s24le"])).toMatchObject({ bitrate: null, maxChannels: 8 });
    expect(audioCapabilities("png")).toBeNull();
    expect(audioCapabilities(undefined as unknown as string)).toBeNull();
  });
});

describe("video codecs and document routes", () => {
  it("picks default video codecs", () => {
    expect(defaultVideoCodec("webm", "png")).toBe("libvpx-vp9");
    expect(defaultVideoCodec("webm", "mp4")).toBe("libvpx");
    expect(defaultVideoCodec("AVI")).toBe("mpeg4");
    expect(defaultVideoCodec("docx")).toBeUndefined();
  });

  it.each([
    ["txt", "markdown", [{ from: "txt", to: "markdown" }], false],
    ["html", "markdown", [{ from: "html", to: "markdown" }], true],
    ["epub", "rst", [{ from: "epub", to: "pdf" }, { from: "pdf", to: "md" }, { from: "md", to: "rst" }], false],
    ["opml", "org", [{ from: "opml", to: "commonmark_x" }, { from: "commonmark_x", to: "org" }], false],
  ])("standalone %s to %s", (input, output, route, allowed) => {
    expect(standaloneAllowed(input, output, route)).toBe(allowed);
  });

  it("returns a copy without an output and never changes the option", () => {
    const crf = CATEGORY_OPTIONS.video.find((o) => o.key === "crf")!;
    const before = JSON.stringify(crf);
    expect(applicableOption(crf, {})).toEqual(crf);
    expect(applicableOption(crf, { inputFormat: "mkv", outputFormat: "webm", category: "video" })).toMatchObject({ min: 4 });
    expect(JSON.stringify(crf)).toBe(before);
    expect(applicableOption(null as never, { outputFormat: "mp4" })).toBeNull();
  });
});
