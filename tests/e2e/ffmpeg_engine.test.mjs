// The page's own FFmpeg in the main window, served from the program's scheme
// under the page's policy: TIFF, PCX and TGA page files decoded to PNG as the
// preview asks (first frame), one download for conversions within 30 s, the
// page's own JPEG encoding, a cancel that ends the engine, and the scheme's
// byte ranges that the engine's download resumes with.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { waitFor } from "./lib/driver.mjs";
import { choose, click, handOver, startConverter, text, windowLog } from "./lib/converter_page.mjs";
import { collect, convertInPage, engineDownloads, startInPage, watchDownloads } from "./lib/ffmpeg_engine.mjs";

let scratch = 0;
/** The first frame's pixels as FFmpeg reads them, in 8-bit RGB. */
function rgb(bytes, extension = "png") {
  const path = join(process.env.TMPDIR ?? "/tmp", `engine-oracle-${process.pid}-${++scratch}.${extension}`);
  writeFileSync(path, bytes);
  try {
    return execFileSync("ffmpeg", ["-v", "error", "-i", path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], { maxBuffer: 1 << 26 });
  } finally {
    rmSync(path);
  }
}
const identify = (bytes, format) => execFileSync("identify", ["-format", format, "-"], { input: bytes, encoding: "utf8" });

describe("the page's FFmpeg engine", () => {
  let session;
  let tmp;
  before(async () => {
    ({ session, tmp } = await startConverter({ scriptTimeout: 120000 }));
    await watchDownloads(session);
  });
  after(() => session?.close());

  const made = (name, args) => {
    const path = join(tmp, name);
    execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=64x48:r=1", "-frames:v", "1", ...args, path]);
    const bytes = readFileSync(path);
    execFileSync("rm", [path]);
    return bytes;
  };

  it("encodes a JPEG in the page when only quality and background are asked, without the engine", async () => {
    const png = execFileSync("convert", ["-size", "20x10", "xc:none", "-fill", "#ff0000", "-draw", "rectangle 0,0 9,9", "png:-"]);
    const result = await convertInPage(session, { name: "clear.png", bytes: png, target: "jpg", args: ["-quality", "80", "-background", "black"] });
    assert.equal(result.ok, true, result.error);
    assert.equal(result.filename, "output.jpg");
    assert.equal(identify(result.bytes, "%m %wx%h %Q"), "JPEG 20x10 80");
    const pixels = rgb(result.bytes);
    const at = (x, y) => [...pixels.subarray((y * 20 + x) * 3, (y * 20 + x) * 3 + 3)];
    assert.ok(at(15, 5).every((v) => v < 12), `transparent part: ${at(15, 5)}`);
    assert.ok(at(3, 3)[0] > 230 && at(3, 3)[1] < 30, `red part: ${at(3, 3)}`);
    assert.equal(await engineDownloads(session), 0);
  });

  it("decodes the first frame of TIFF, PCX and TGA page files into PNG, loading the engine once", async () => {
    const sources = [
      ["scan.tiff", made("s.tiff", ["-c:v", "tiff"]), "tiff"],
      ["paint.pcx", made("s.pcx", ["-c:v", "pcx", "-pix_fmt", "rgb24"]), "pcx"],
      ["icon.tga", made("s.tga", ["-c:v", "targa"]), "tga"],
    ];
    // An 8-bit palette PCX whose palette-info word is 0, as some writers leave it.
    const palette = execFileSync("convert", ["-size", "64x48", "plasma:", "-colors", "200", "-type", "Palette", "pcx:-"]);
    palette[68] = 0;
    sources.push(["old.pcx", palette, "pcx"]);
    for (const [name, bytes, codec] of sources) {
      const result = await convertInPage(session, { name, bytes, target: "png", args: ["-frames:v", "1"] });
      assert.equal(result.ok, true, `${name}: ${result.error}`);
      assert.equal(result.filename, "output.png");
      assert.equal(identify(result.bytes, "%m %wx%h"), "PNG 64x48", name);
      assert.ok(rgb(result.bytes).equals(rgb(bytes, codec)), `${name}: the PNG's pixels differ from the source's`);
    }
    assert.equal(await engineDownloads(session), 1);
  });

  it("makes a JPEG from the engine's PNG and the page's encoder, and flattens a PNG before the engine", async () => {
    const resized = await convertInPage(session, {
      name: "scan.tiff",
      bytes: made("r.tiff", ["-c:v", "tiff"]),
      target: "jpg",
      args: ["-vf", "scale=32:24", "-quality", "70"],
    });
    assert.equal(resized.ok, true, resized.error);
    assert.equal(identify(resized.bytes, "%m %wx%h %Q"), "JPEG 32x24 70");

    // Options only the engine knows: the page lays the background under the PNG first.
    const png = execFileSync("convert", ["-size", "20x10", "xc:none", "-fill", "#00ff00", "-draw", "rectangle 0,0 9,9", "png:-"]);
    const flattened = await convertInPage(session, { name: "clear.png", bytes: png, target: "jpg", args: ["-background", "black", "-pix_fmt", "yuvj444p"] });
    assert.equal(flattened.ok, true, flattened.error);
    const pixels = rgb(flattened.bytes, "jpg");
    assert.ok([...pixels.subarray((5 * 20 + 15) * 3, (5 * 20 + 15) * 3 + 3)].every((v) => v < 16), "black where it was transparent");
  });

  it("reads a preview clip by ranges and cuts it from its start", async () => {
    const video = execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=10", "-c:v", "mpeg4", "-f", "matroska", "-"], { maxBuffer: 1 << 26 });
    const clip = await convertInPage(session, { name: "walk.mkv", bytes: video, target: "webm", args: ["-mrv-preview-start", "4", "-t", "2", "-c:v", "libvpx", "-an"] });
    assert.equal(clip.ok, true, clip.error);
    const path = join(tmp, "clip.webm");
    writeFileSync(path, clip.bytes);
    const seconds = Number(execFileSync("ffprobe", ["-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path], { encoding: "utf8" }));
    rmSync(path);
    assert.ok(Math.abs(seconds - 2) < 0.1, `duration ${seconds}`);
  });

  it("ends the engine when the conversion session is cancelled; the next one loads it again", async () => {
    const before = await engineDownloads(session);
    // A native conversion holds the window's session open while the engine works under it.
    const long = join(session.home.home, "long.mp4");
    execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1280x720:d=120", "-c:v", "libx264", "-preset", "ultrafast", long]);
    await handOver(session, long);
    assert.equal(await choose(session, "webm"), "webm");
    await click(session, "convert");
    await waitFor("the conversion to run", async () => (await text(session, "convert")) === "Click to cancel");

    const video = execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc2=s=640x360:d=60", "-c:v", "mpeg4", "-q:v", "5", "-f", "matroska", "-"], { maxBuffer: 1 << 28 });
    await startInPage(session, "cancelled", { name: "movie.mkv", bytes: video, target: "webm", args: ["-c:v", "libvpx", "-b:v", "1M"] });
    await waitFor("the engine to encode", () =>
      session.execute(`return (window.__engineRuns.cancelled?.lines ?? []).some((l) => /frame=/.test(l))`), 60000);
    await click(session, "convert");
    const run = await collect(session, "cancelled");
    assert.equal(run.ok, false);
    assert.equal(run.name, "AbortError", run.error);
    // Waited out, the engine would have reported all 1500 frames of the minute first.
    const frames = run.lines.map((l) => Number(/frame=\s*(\d+)/.exec(l)?.[1] ?? 0));
    assert.ok(Math.max(...frames) < 1500, `the engine stopped at frame ${Math.max(...frames)}`);
    await waitFor("the window's conversion to stop", async () => (await text(session, "convert")) === "Convert", 30000);
    assert.match(await windowLog(session), /Conversion cancelled/);
    // The cancelled run may have found the engine still warm from an earlier test.
    const afterCancel = await engineDownloads(session);
    assert.ok(afterCancel <= before + 1, `${afterCancel - before} downloads for one run`);

    const again = await convertInPage(session, { name: "again.tiff", bytes: made("a.tiff", ["-c:v", "tiff"]), target: "png", args: ["-frames:v", "1"] });
    assert.equal(again.ok, true, again.error);
    assert.equal(await engineDownloads(session), afterCancel + 1, "the cancel ended the engine, so it loads again");
  });

  it("answers byte ranges of its own files with 206, and 416 past the end", async () => {
    const core = readFileSync(new URL("../../web/dist/ffmpeg-core.js", import.meta.url));
    const answers = await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const ask = (range) => fetch("/ffmpeg-core.js", { headers: range ? { Range: range } : {} }).then(async (r) =>
         { const body = new Uint8Array(await r.arrayBuffer()); return { status: r.status, range: r.headers.get("content-range"), type: r.headers.get("content-type"), body: Array.from(body.slice(0, 16)), length: body.length }; });
       Promise.all([ask(null), ask("bytes=100-109"), ask("bytes=${core.length - 5}-"), ask("bytes=${core.length}-")]).then(done);`,
    );
    const [whole, closed, tail, past] = answers;
    assert.deepEqual([whole.status, whole.range, whole.length], [200, null, core.length]);
    assert.deepEqual(closed, { status: 206, range: `bytes 100-109/${core.length}`, type: whole.type, body: [...core.subarray(100, 110)], length: 10 });
    assert.deepEqual([tail.status, tail.range, tail.body], [206, `bytes ${core.length - 5}-${core.length - 1}/${core.length}`, [...core.subarray(core.length - 5)]]);
    assert.deepEqual([past.status, past.range, past.body], [416, `bytes */${core.length}`, []]);
  });
});
