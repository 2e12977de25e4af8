// Posters and GIF playback movies through the page's channel of the real
// executable with the real FFmpeg: the main window gets a poster of a file
// it was handed and a movie of a GIF result; what it may not name is refused
// with the one sentence, and nothing is left in the window's temporary folder.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { handOver, startConverter } from "./lib/converter_page.mjs";
import { waitFor } from "./lib/driver.mjs";

const ffprobe = (path) =>
  execFileSync("ffprobe", [
    "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0", path,
  ]).toString().trim();

describe("editor previews", () => {
  let session;
  let tmp;
  let folder;
  let clip;
  let gif;
  before(async () => {
    folder = mkdtempSync(join(tmpdir(), "morvane-previews-e2e-"));
    clip = join(folder, "clip.mp4");
    gif = join(folder, "loop.gif");
    execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=s=320x240:d=2:r=10",
      "-c:v", "libx264", "-pix_fmt", "yuv420p", "-y", clip]);
    execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=s=1000x500:r=10",
      "-frames:v", "4", "-loop", "0", "-y", gif]);
    ({ session, tmp } = await startConverter());
  });
  after(async () => {
    await session?.close();
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  it("makes a poster of a handed-over file and a movie of a GIF result", async () => {
    // Two files: the main window then shows no preview of its own, whose files would join the folder.
    await handOver(session, clip, gif);
    const poster = await session.invoke("quick_editor_poster", { path: clip, position: 1 });
    assert.equal(poster.ok, true, JSON.stringify(poster));
    assert.equal(dirname(poster.value), tmp);
    assert.equal(ffprobe(poster.value), "png,320,240");
    assert.equal(statSync(poster.value).mode & 0o777, 0o600);

    const result = await session.invoke("write_temp_file", { fileBytes: [...readFileSync(gif)], extension: "gif" });
    assert.equal(result.ok, true, JSON.stringify(result));
    const movie = await session.invoke("gif_preview_movie", { path: result.value });
    assert.equal(movie.ok, true, JSON.stringify(movie));
    assert.equal(ffprobe(movie.value), "h264,640,320");

    for (const path of [poster.value, result.value, movie.value]) {
      assert.equal((await session.invoke("remove_owned_temp_file", { filePath: path })).ok, true);
      assert.equal(existsSync(path), false);
    }
    // Tools run in run folders of their own, gone once each run ends (the window's own probes included).
    await waitFor("the temporary folder to empty", () => readdirSync(tmp).length === 0, 30000).catch(() => {});
    assert.deepEqual(readdirSync(tmp), []);
  });

  it("refuses what the page may not name, before any tool runs", async () => {
    const outside = join(folder, "never-handed.mp4");
    execFileSync("cp", [clip, outside]);
    // An owned-looking name this program never made, as another user could leave it.
    const planted = join(tmp, "vessa-temp-0b8f3c1e-55aa-4c1d-9e0f-1234567890ab.gif");
    writeFileSync(planted, readFileSync(gif));
    const cases = [
      ["quick_editor_poster", { path: outside, position: 0 }, "Invalid preview frame"],
      ["quick_editor_poster", { path: clip, position: -1 }, "Invalid preview frame"],
      ["gif_preview_movie", { path: gif }, "Invalid GIF preview"],  // the user's GIF, not a result
      ["gif_preview_movie", { path: planted }, "Invalid GIF preview"],
      ["quick_editor_poster", { path: planted, position: 0 }, "Invalid preview frame"],
    ];
    for (const [command, args, error] of cases) {
      assert.deepEqual(await session.invoke(command, args), { ok: false, error, type: "string" }, command);
    }
    rmSync(planted);
    // Tools run in run folders of their own, gone once each run ends (the window's own probes included).
    await waitFor("the temporary folder to empty", () => readdirSync(tmp).length === 0, 30000).catch(() => {});
    assert.deepEqual(readdirSync(tmp), []);
  });
});
