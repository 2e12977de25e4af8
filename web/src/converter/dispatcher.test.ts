import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { makeInput, probe, runFfmpeg } from "../drivers/ffmpegRun.testkit";
import { convertOne, dispatchConversion, requireMemoryBudget } from "./dispatcher";
import { installTestChannel, type TestChannel } from "./nativeChannel.testkit";

let channel: TestChannel;
let dir: string;
beforeEach(() => {
  channel = installTestChannel();
  dir = join(channel.tempDir, "src");
  mkdirSync(dir);
});
afterEach(() => channel.remove());

const ref = (path: string) => ({ name: path.split("/").pop()!, path });

describe("dispatcher with the real ffmpeg", () => {
  it("converts a WAV and saves it beside the source without replacing an existing file", async () => {
    const wav = join(dir, "tone.wav");
    expect(runFfmpeg(["-f", "lavfi", "-i", "sine=d=1", wav]).status).toBe(0);
    writeFileSync(join(dir, "tone.mp3"), "mine");
    const result = await convertOne({ file: ref(wav), selectedFormat: "mp3", args: [], local: true, originalFilePath: wav, outputPath: { kind: "beside", source: wav }, onLog: () => {} });
    expect(result.kind).toBe("single");
    const saved = (result as { output: { tempFilePath: string; filename: string } }).output;
    expect(saved).toMatchObject({ tempFilePath: join(dir, "tone (1).mp3"), filename: "tone (1).mp3" });
    expect(probe(saved.tempFilePath).streams[0]!.codec_name).toBe("mp3");
    expect(readFileSync(join(dir, "tone.mp3"), "utf8")).toBe("mine");
  });

  it("copies an MP4 kept at its own quality instead of re-encoding", async () => {
    const mp4 = join(dir, "clip.mp4");
    makeInput(mp4, ["-c:v", "libx264", "-pix_fmt", "yuv420p"]);
    const lines: string[] = [];
    const out = await dispatchConversion(ref(mp4), "mp4", null, (l) => lines.push(l), [], mp4);
    expect(lines).toContain("Preserving the original MP4 file without re-encoding");
    expect(readFileSync((out as { tempFilePath: string }).tempFilePath)).toEqual(readFileSync(mp4));
    expect(channel.calls.map((c) => c.command)).not.toContain("call_local_tool");
  });

  it("puts an FFmpeg identity step before a step that cannot filter, and cleans the intermediate", async () => {
    const jpg = join(dir, "photo.jpg");
    expect(runFfmpeg(["-f", "lavfi", "-i", "testsrc=s=64x48:d=1", "-frames:v", "1", jpg]).status).toBe(0);
    const lines: string[] = [];
    // The PDF step's converter is not built yet, so the run fails at step 2 after FFmpeg scaled the image.
    await expect(dispatchConversion(ref(jpg), "pdf", null, (l) => lines.push(l), ["-vf", "scale=32:-1"], jpg)).rejects.toThrow(
      "Multi-step conversion failed at step 2: No conversion method implemented for pdf",
    );
    expect(lines).toContain("Added FFmpeg preprocessing step (jpg → jpg) to apply filters/parameters");
    const [scaled] = channel.calls.filter((c) => c.command === "call_local_tool").map((c) => c.args.args as string[]);
    expect(scaled).toEqual(expect.arrayContaining(["-vf", "scale=32:-1"]));
    expect(channel.liveTempFiles()).toEqual([]);
  });

  it("refuses a pair no route reaches, and a driver that is not built", async () => {
    await expect(dispatchConversion(ref("/x/a.mp3"), "docx", null, () => {}, [], null)).rejects.toThrow("No conversion path found from mp3 to docx");
    await expect(dispatchConversion(ref("/x/a.docx"), "pdf", null, () => {}, [], null)).rejects.toThrow("No conversion method implemented for pdf");
  });

  it.each([
    [NaN, "Could not determine file size. The file was not loaded into memory."],
    [101 * 1048576, "exceeds the 100 MB limit in Settings"],
  ])("memory guard for %s bytes", (size, message) => expect(() => requireMemoryBudget(size, 100 * 1048576)).toThrow(message));
});
