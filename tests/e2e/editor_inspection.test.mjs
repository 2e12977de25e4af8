// The editor's inspection commands through the main window's channel with the
// real FFmpeg and ImageMagick: metadata with posters of handed-over files,
// the source headers the page's probe parses, and the encoder pixel map.
// The window's own live preview may keep files in the temporary folder, so
// only this test's files are looked for there.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { handOver, startConverter } from "./lib/converter_page.mjs";

describe("editor inspection", () => {
  let session;
  let tmp;
  let folder;
  let clip;
  let still;
  before(async () => {
    folder = mkdtempSync(join(tmpdir(), "morvane-inspection-e2e-"));
    clip = join(folder, "clip.mp4");
    still = join(folder, "still.png");
    execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=s=320x240:d=2:r=10",
      "-c:v", "libx264", "-pix_fmt", "yuv420p", "-y", clip]);
    execFileSync("convert", ["-size", "2000x1000", "xc:#204060", still]);
    ({ session, tmp } = await startConverter());
    await handOver(session, clip, still);
  });
  after(async () => {
    await session?.close();
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  it("answers metadata with private posters, which the page then removes", async () => {
    const answer = await session.invoke("quick_editor_metadata", {
      files: [clip, still], temporal: [true, false], video: [true, false], mode: "crop",
    });
    assert.equal(answer.ok, true, JSON.stringify(answer));
    const [video, image] = answer.value;
    assert.deepEqual({ ...video, poster: undefined },
      { temporal: true, video: true, duration: 2, width: 320, height: 240, frameRate: 10, poster: undefined });
    assert.deepEqual({ ...image, poster: undefined },
      { temporal: false, video: false, width: 2000, height: 1000, posterWidth: 1600, posterHeight: 800, poster: undefined });
    for (const { poster } of [video, image]) {
      assert.equal(dirname(poster), tmp);
      assert.equal(statSync(poster).mode & 0o777, 0o600);
      assert.equal((await session.invoke("remove_owned_temp_file", { filePath: poster })).ok, true);
      assert.equal(existsSync(poster), false);
    }
  });

  it("gives the page the header text and the encoder pixel map it parses", async () => {
    const headers = await session.invoke("compression_source_headers", { path: clip, manualToolPath: "" });
    assert.equal(headers.ok, true, JSON.stringify(headers));
    assert.equal(typeof headers.value, "string");
    assert.match(headers.value, /Stream #0:0.*Video: h264.*yuv420p.*320x240/);

    const pixels = await session.invoke("video_encoder_pixel_formats", { manualToolPath: "" });
    assert.equal(pixels.ok, true, JSON.stringify(pixels));
    assert.equal(Object.keys(pixels.value).length, 27);
    assert.deepEqual(pixels.value.libopenh264, []);
    assert.deepEqual(pixels.value.libx264.slice(0, 2), ["yuv420p", "yuvj420p"]);

    const refused = await session.invoke("compression_source_headers", { path: join(folder, "elsewhere.mp4"), manualToolPath: "" });
    assert.deepEqual(refused, { ok: false, error: "The compression source is no longer available", type: "string" });
  });
});
