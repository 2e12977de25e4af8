// The media stream probe through the page's channel of the real executable:
// the record reaches the page with its keys in the record's own order (the
// core's usual JSON sorts keys), and a path the page may not name is refused
// with the one sentence, before any FFmpeg starts.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, waitFor } from "./lib/driver.mjs";

describe("media stream probe", () => {
  let session;
  let folder;
  let sample;
  before(async () => {
    folder = mkdtempSync(join(tmpdir(), "morvane-probe-e2e-"));
    sample = join(folder, "it's \"a\" clip.mp4");
    execFileSync("ffmpeg", [
      "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
      "-f", "lavfi", "-i", "testsrc=s=64x48:d=1:r=10", "-f", "lavfi", "-i", "sine=d=1",
      "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-t", "1", sample,
    ]);
    session = await Session.start();
    await waitFor("the page", async () => (await session.execute("return document.readyState")) === "complete");
  });
  after(async () => {
    await session?.close();
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  it("answers the probe with its keys in the record's order", async () => {
    const made = await session.invoke("write_temp_file", { fileBytes: [...readFileSync(sample)], extension: "mp4" });
    assert.equal(made.ok, true, JSON.stringify(made));
    try {
      const got = await session.executeAsync(
        `const done = arguments[arguments.length - 1];
         window.__VESSA_INTERNALS__.invoke("probe_media_streams", { filePath: arguments[0] }).then(
           (value) => done({
             keys: Object.keys(value),
             audio: Object.keys(value.audioStreamDetails[0]),
             video: Object.keys(value.videoStreamDetails[0]),
             value,
           }),
           (error) => done({ error: String(error) }));`,
        [made.value],
      );
      assert.equal(got.error, undefined, got.error);
      assert.deepEqual(got.keys, [
        "audioStreams", "videoStreams", "audioCodecs", "videoCodecs", "audioStreamDetails", "videoStreamDetails",
        "durationSeconds", "decodedDurationSeconds", "decodedVideoFrames", "decodedAudioBytes", "decodeSucceeded",
      ]);
      assert.deepEqual(got.audio, ["streamIndex", "codec", "sampleRate", "channels", "channelLayout", "sampleFormat", "bitsPerRawSample"]);
      assert.deepEqual(got.video, [
        "streamIndex", "codec", "pixelFormat", "width", "height", "frameRate", "sampleAspectRatio", "displayAspectRatio",
        "aspectMetadataState",
      ]);
      const { value } = got;
      assert.equal(value.decodeSucceeded, true);
      assert.deepEqual([value.audioCodecs, value.videoCodecs], [["aac"], ["h264"]]);
      assert.equal(value.decodedVideoFrames, 10);
      assert.deepEqual([value.videoStreamDetails[0].width, value.videoStreamDetails[0].height], [64, 48]);
      assert.equal(value.audioStreamDetails[0].bitsPerRawSample, null);
    } finally {
      assert.ok((await session.invoke("remove_owned_temp_file", { filePath: made.value })).ok);
    }
  });

  it("refuses a file outside every scope with the one sentence", async () => {
    for (const filePath of [sample, join(folder, "missing.mp4"), "relative.mp4"]) {
      assert.deepEqual(await session.invoke("probe_media_streams", { filePath }), {
        ok: false,
        error: `Media probe input does not exist: ${filePath}`,
        type: "string",
      });
    }
  });
});
