// A video far larger than the in-memory limit in the main window's preview:
// it plays from the native media server, seeks to its middle, crops and
// trims with the editor, and its before-and-after preview shows both sides.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { request } from "node:http";
import { mkdirSync, rmSync, statSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { sleep, waitFor } from "./lib/driver.mjs";
import { choose, convertAll, handOverForPreview, startConverter } from "./lib/converter_page.mjs";

const has = (name) => spawnSync("sh", ["-c", 'command -v "$0"', name]).status === 0;
const skip = has("ffmpeg") && has("ffprobe") ? false : "needs ffmpeg and ffprobe";
if (skip) console.log(`skipped: ${skip}`);

const SERVED = /^http:\/\/127\.0\.0\.1:(\d+)\/[0-9a-f]{32}$/;
const DURATION = 16;

const probe = (path, entries) =>
  execFileSync("ffprobe", ["-v", "error", "-select_streams", "v:0", "-show_entries", entries, "-of", "csv=p=0", path], { encoding: "utf8" }).trim();
const formatDuration = (path) =>
  Number(execFileSync("ffprobe", ["-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path], { encoding: "utf8" }));

/** A GET from outside the page, with the server's own Host; answers the status, or the error code. */
const outsideGet = (address) =>
  new Promise((resolve) => {
    const url = new URL(address);
    const req = request({ host: "127.0.0.1", port: url.port, path: url.pathname, headers: { Host: url.host, Range: "bytes=0-0" } }, (res) => {
      res.resume();
      resolve(res.statusCode);
    });
    req.on("error", (error) => resolve(error.code));
    req.end();
  });

/** Types into a React number field as a user would. */
const typeInto = (session, selector, value) =>
  session.execute(
    `const input = document.querySelector(arguments[0]);
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, arguments[1]);
     input.dispatchEvent(new Event("input", { bubbles: true }));
     input.dispatchEvent(new Event("change", { bubbles: true }));
     input.dispatchEvent(new FocusEvent("blur"));
     input.dispatchEvent(new FocusEvent("focusout", { bubbles: true }));`,
    [selector, String(value)],
  );
const click = (session, selector) => session.execute(`document.querySelector(arguments[0]).click()`, [selector]);

/** The before side's element: its address, readiness, time and an 8 x 8 drawing of its frame. */
const beforeSide = (session) =>
  session.execute(
    `const v = document.querySelector('.portable-source video');
     if (!v) return null;
     let frame = null;
     if (v.readyState >= 2) {
       const c = document.createElement("canvas"); c.width = 8; c.height = 8;
       const g = c.getContext("2d"); g.drawImage(v, 0, 0, 8, 8);
       frame = Array.from(g.getImageData(0, 0, 8, 8).data);
     }
     return { src: v.currentSrc, ready: v.readyState, time: v.currentTime, duration: v.duration, paused: v.paused, seeking: v.seeking, frame, error: v.error && v.error.code };`,
  );

describe("a video larger than the in-memory limit", { skip }, () => {
  let session, dir, big, address;
  before(async () => {
    ({ session } = await startConverter({ scriptTimeout: 60000 }));
    dir = join(session.home.home, "clips");
    mkdirSync(dir);
    big = join(dir, "large.mp4");
    // 16 s at a constant 150 Mbit/s (filler data): 300 MB of real H.264, a key frame each second.
    execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", `testsrc2=s=640x360:r=25:d=${DURATION}`, "-c:v", "libx264", "-preset", "ultrafast",
      "-pix_fmt", "yuv420p", "-g", "25", "-b:v", "150M", "-minrate", "150M", "-maxrate", "150M", "-bufsize", "3M", "-x264-params", "nal-hrd=cbr", "-y", big]);
    assert.ok(statSync(big).size >= 300e6, `${statSync(big).size} bytes`);
    await handOverForPreview(session, big);
  });
  after(async () => {
    await session?.close();
    if (big) rmSync(big, { force: true });
  });

  it("plays in the preview from the media server and seeks to its middle", async () => {
    const playing = await waitFor("the source playing", async () => {
      const s = await beforeSide(session);
      assert.equal(s?.error ?? null, null, JSON.stringify(s && { ...s, frame: undefined }));
      return s && s.ready >= 2 && !s.paused && s.time > 0 ? s : null;
    }, 60000);
    assert.match(playing.src, SERVED);
    address = playing.src;
    assert.ok(Math.abs(playing.duration - DURATION) < 0.2, `duration ${playing.duration}`);

    await session.execute(`const v = document.querySelector('.portable-source video'); v.pause(); v.currentTime = arguments[0];`, [DURATION / 2]);
    const seeked = await waitFor("the middle frame", async () => {
      const s = await beforeSide(session);
      return s && !s.seeking && s.ready >= 2 && Math.abs(s.time - DURATION / 2) < 0.1 ? s : null;
    }, 30000);
    // testsrc2 draws another picture each frame: the frame at 8 s is not the one at the start.
    assert.notDeepEqual(seeked.frame, playing.frame);
  });

  it("allows media from exactly the server's origin", async () => {
    const port = Number(SERVED.exec(address)[1]);
    const blocked = await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       document.addEventListener("securitypolicyviolation", (e) => done({ uri: e.blockedURI, directive: e.effectiveDirective }), { once: true });
       const v = document.createElement("video"); v.src = "http://127.0.0.1:" + arguments[0] + "/" + "0".repeat(32);`,
      [port === 65535 ? port - 1 : port + 1],
    );
    assert.equal(blocked.directive, "media-src");
    // The page's own HTTP client never reaches this machine.
    const fetched = await session.invoke("plugin:http|fetch", { url: address, method: "GET" });
    assert.equal(fetched.ok, false);
    assert.match(String(fetched.error), /local or private address/);
  });

  it("shows both sides of the before-and-after preview", async () => {
    assert.equal(await choose(session, "mov"), "mov");
    const sides = await waitFor("both sides shown", async () => {
      const found = await session.execute(
        `const e = document.querySelector('[data-testid="portable-editor"]');
         const a = document.querySelector('.portable-after video');
         const b = document.querySelector('.portable-source video');
         return { stage: e && e.dataset.previewStage, after: a && a.readyState >= 2 && a.videoWidth, before: b && b.readyState >= 2 && b.videoWidth };`,
      );
      return found.stage && found.after && found.before ? found : null;
    }, 120000);
    assert.equal(sides.before, 640);
    assert.equal(sides.after, 640);
  });

  it("crops and trims with the editor, and the saved file has both", async () => {
    // The window's own Crop button opens the preview's crop box, as for a file in memory.
    await click(session, '[data-testid="crop-button"]');
    await waitFor("the crop fields", async () => (await session.execute(`const e = document.querySelector('[data-testid="preview-crop-width"]'); return !!e && !e.disabled`)) === true);
    for (const [k, v] of Object.entries({ width: "320", height: "180", x: "0", y: "0" })) await typeInto(session, `[data-testid="preview-crop-${k}"]`, v);
    await click(session, '[data-testid="preview-crop"]');
    await sleep(200);
    await session.execute(`const b = [...document.querySelectorAll('[data-testid="crop-scope"] button')].find((e) => e.textContent.trim() === "Only this file"); if (b) b.click();`);

    await waitFor("the trim button", async () => (await session.execute(`return !!document.querySelector('[data-testid="preview-trim"]')`)) === true);
    await click(session, '[data-testid="preview-trim"]');
    await waitFor("the trim strip", async () => (await session.execute(`return !!document.querySelector('.portable-trim input[aria-label="Start"]')`)) === true, 30000);
    await typeInto(session, '.portable-trim input[aria-label="Start"]', 2);
    await typeInto(session, '.portable-trim input[aria-label="End"]', 6);
    // The strip draws its thumbnails from frames of the served video.
    await waitFor("the trim thumbnails", async () => (await session.execute(`return document.querySelectorAll('.portable-trim img[src^="data:image/jpeg"]').length`)) > 0, 60000);
    await click(session, '[data-testid="preview-trim"]');

    const log = await convertAll(session, "mov", ["large.mp4"], { timeout: 240000 });
    assert.doesNotMatch(log, /Error:/, log);
    const made = join(dir, "large.mov");
    assert.equal(probe(made, "stream=width,height"), "320,180");
    assert.ok(Math.abs(formatDuration(made) - 4) < 0.2, `lasts ${formatDuration(made)}`);
    rmSync(made, { force: true });
  });

  it("drops the address with its preview", async () => {
    assert.equal(await outsideGet(address), 206);
    await session.execute(`document.querySelectorAll('[data-testid="file-row"] button').forEach((b) => b.click())`);
    const gone = await waitFor("the address refused", async () => {
      const status = await outsideGet(address);
      return status === 206 ? null : status;
    }, 30000);
    assert.ok(gone === 404 || gone === "ECONNREFUSED", String(gone));
  });
});
