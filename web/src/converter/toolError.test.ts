import { describe, expect, it } from "vitest";
import { extractToolError, runLogText } from "./toolError";

const unsupported = [
  "[clip.mp4] Running ffmpeg",
  "[clip.mp4] [ffmpeg] [aost#0:0 @ 0x1] Codec 'mp3' is not supported by the muxer 'ogg'",
  "[clip.mp4] [ffmpeg] Supported codecs:",
  "[clip.mp4] [ffmpeg] ] vorbis",
  "[clip.mp4] [ffmpeg] ] opus",
  "[clip.mp4] [ffmpeg] ] not one word",
  "[clip.mp4] [ffmpeg] ] flac",
  "[clip.mp4] [ffmpeg] Error while opening encoder",
  "[clip.mp4] [ffmpeg] ] speex",
].join("\n");

describe("extractToolError", () => {
  it.each([
    ["a missing filter, wherever it stands", "x\n[a] [ffmpeg] No such filter: 'zscale'\nNo such filter: 'other'", "No such filter: 'zscale'"],
    [
      "an unsupported codec with the supported ones, to the first error line",
      unsupported,
      "Codec 'mp3' is not supported by the muxer 'ogg'\nSupported codecs:\n  vorbis\n  opus\n  flac",
    ],
    ["an unsupported line whose list is more than ten lines away", `a is not supported by b\n${"x\n".repeat(10)}Supported: y`, null],
    ["a log without either", "[a] Conversion failed\n[a] Error: exit 1", null],
    ["an empty line ends the list", "[t] c is not supported by d\n[t] Supported:\n] one\n\n] two", "c is not supported by d\nSupported:\n  one"],
  ])("%s", (_case, log, error) => {
    expect(extractToolError(log)).toBe(error);
  });

  it("takes at most twenty entries", () => {
    const log = ["x is not supported by y", "Supported:", ...Array.from({ length: 25 }, (_, i) => `] f${i}`)].join("\n");
    expect(extractToolError(log)!.split("\n")).toHaveLength(22);
  });
});

describe("runLogText", () => {
  it.each([
    ["a line", "Running ffmpeg", "Running ffmpeg"],
    ["an error gives its message", new Error("exit 1"), "exit 1"],
    ["the engine's Aborted() says nothing", "Aborted()", null],
    ["nor as an error", new Error("Aborted()"), null],
    ["a line that only mentions it stays", "Aborted() at step 2", "Aborted() at step 2"],
  ])("%s", (_case, value, text) => {
    expect(runLogText(value)).toBe(text);
  });
});
