// The right-click worker as a small editor, with the real executable and
// FFmpeg: a crop, trim or video-to-GIF job shows the hidden worker window as
// a 640 × 640 editor, its edit reaches the file saved beside the source, and
// a close request from the window manager cancels the job and keeps the
// window, hidden, for the next one.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, makeHome, runExe, waitFor, windowLabels } from "./lib/driver.mjs";

const has = (name) => spawnSync("sh", ["-c", 'command -v "$0"', name]).status === 0;
const skip = ["ffmpeg", "ffprobe", "xdotool"].every(has) ? false : "needs ffmpeg, ffprobe and xdotool";
if (skip) console.log(`skipped: ${skip}`);

const stream = (path, entries) =>
  execFileSync("ffprobe", ["-v", "error", "-select_streams", "v:0", "-show_entries", entries, "-of", "csv=p=0", path], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).trim();
const duration = (path) =>
  Number(execFileSync("ffprobe", ["-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }));

/** The mapped X window with exactly this title, or null. */
function shownWindow(title) {
  const found = spawnSync("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`], { encoding: "utf8" }).stdout.trim();
  return found.split("\n")[0] || null;
}
const geometry = (id) => /Geometry: (\d+x\d+)/.exec(execFileSync("xdotool", ["getwindowgeometry", id], { encoding: "utf8" }))?.[1];

/** Types into a React field as a user would: the value, then the events React listens to. */
const typeInto = (session, selector, value) =>
  session.execute(
    `const input = document.querySelector(arguments[0]);
     input.focus();
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, arguments[1]);
     input.dispatchEvent(new Event("input", { bubbles: true }));
     input.dispatchEvent(new Event("change", { bubbles: true }));
     input.blur();`,
    [selector, String(value)],
  );
const click = (session, selector) => session.execute(`document.querySelector(arguments[0]).click()`, [selector]);
const present = (session, selector) => session.execute(`return !!document.querySelector(arguments[0])`, [selector]);
const buttonText = (session, text) =>
  session.execute(`const b = [...document.querySelectorAll("button")].find((e) => e.textContent.trim() === arguments[0]); if (b) b.click(); return !!b;`, [text]);

describe("the right-click editor", { skip }, () => {
  let session;
  let folder;
  let clip;
  const names = () => readdirSync(folder).sort();

  /** Hands a job to the running program, as a second right-click does. */
  async function rightClick(...args) {
    const run = await runExe(args, { env: session.home.env });
    assert.equal(run.code, 0, run.stderr);
  }

  /** Waits for the editor window with this title; answers its X window. */
  async function editorShown(title) {
    const id = await waitFor(`the window "${title}"`, () => shownWindow(title), 30000);
    // "quick", or its own "quick-job-" window when "quick" was still finishing the last job.
    await waitFor("the editor", async () => {
      for (const handle of await session.windowHandles()) {
        await session.switchTo(handle);
        if (await present(session, '[data-testid="portable-editor"]')) return true;
      }
      return false;
    }, 30000);
    return id;
  }

  /** Waits until the job saved its output beside the source (its placeholder filled) and the window hid. */
  async function savedFile(before) {
    await waitFor("the window to hide", async () => (await session.invoke("plugin:window|is_visible", {})).value === false);
    const name = await waitFor("the saved output", () => names().find((n) => !before.includes(n)) ?? null, 60000);
    const path = join(folder, name);
    await waitFor("the output to be written", () => duration(path) > 0, 60000);
    // The worker is idle again, so the next right-click comes to it.
    await waitFor("the page's loop to run dry", async () => (await session.invoke("take_quick_jobs", {})).value.length === 0);
    return path;
  }

  before(async () => {
    const home = makeHome();
    folder = join(home.home, "clips");
    execFileSync("mkdir", ["-p", folder]);
    clip = join(folder, "clip one.mp4");
    execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=6", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-y", clip]);
    session = await Session.start({ home, args: ["--mrv-crop", "--", clip] });
  });
  after(() => session?.close());

  it("cancels a job when the window manager closes the editor, and keeps the window hidden", async () => {
    await editorShown("Crop");
    assert.deepEqual(await session.invoke("test_close_window", { label: "quick" }), { ok: true, value: null });
    await waitFor("the window to hide", async () => (await session.invoke("plugin:window|is_visible", {})).value === false);
    assert.equal(shownWindow("Crop"), null);
    assert.deepEqual(await windowLabels(session), ["quick"], "the worker window stays for the next job");
    await session.switchToLabel("quick");
    // The job ended without a reservation: neither an output nor a placeholder.
    await waitFor("the page's loop to run dry", async () => (await session.invoke("take_quick_jobs", {})).value.length === 0);
    assert.deepEqual(names(), ["clip one.mp4"]);
  });

  it("crops to the W, H, X and Y typed into a visible 640 × 640 window titled Crop", async () => {
    await rightClick("--mrv-crop", "--", clip);
    const id = await editorShown("Crop");
    assert.equal(geometry(id), "640x640");
    // Built to take no focus, the worker tells the window manager it takes it now, so its fields can be typed into.
    assert.match(execFileSync("xprop", ["-id", id, "WM_HINTS"], { encoding: "utf8" }), /accepts input or input focus: True/);
    await waitFor("the frame's size", async () => (await session.execute(`return document.querySelector('[data-testid="preview-crop-width"]')?.value`)) === "320", 30000);
    await typeInto(session, '[data-testid="preview-crop-width"]', 160);
    await typeInto(session, '[data-testid="preview-crop-height"]', 120);
    await typeInto(session, '[data-testid="preview-crop-x"]', 40);
    await typeInto(session, '[data-testid="preview-crop-y"]', 20);
    await waitFor("the typed box", async () =>
      (await session.execute(`return ["width","height","x","y"].map((k) => document.querySelector('[data-testid="preview-crop-' + k + '"]').value).join()`)) === "160,120,40,20");
    const before = names();
    await click(session, '[data-testid="preview-crop"]');
    const output = await savedFile(before);
    assert.equal(stream(output, "stream=width,height"), "160,120");
    assert.equal(shownWindow("Crop"), null);
  });

  it("trims to the Start and End typed in", async () => {
    await rightClick("--mrv-trim", "--", clip);
    await editorShown("Trim");
    await waitFor("the trim fields", () => present(session, '.portable-trim input[aria-label="End"]'), 30000);
    await typeInto(session, '.portable-trim input[aria-label="Start"]', 1);
    await typeInto(session, '.portable-trim input[aria-label="End"]', 4);
    const before = names();
    await click(session, '[data-testid="preview-trim"]');
    const output = await savedFile(before);
    assert.ok(Math.abs(duration(output) - 3) < 0.2, `lasts ${duration(output)} s`);
  });

  it("makes a 640-wide GIF at 15 fps of a video's first seconds", async () => {
    await rightClick("--mrv-convert", "gif", "--", clip);
    await editorShown("Compress");
    await waitFor("the GIF settings", () => present(session, '[data-testid="quick-gif-settings"]'));
    assert.equal(await session.execute(`return document.querySelector('[data-setting-number="gif-frame-rate"]').value`), "15");
    const before = names();
    assert.equal(await buttonText(session, "Create GIF"), true);
    const output = await savedFile(before);
    assert.match(output, /clip one\.gif$/);
    assert.equal(stream(output, "stream=width,r_frame_rate"), "640,15/1");
    assert.ok(Math.abs(duration(output) - 6) < 0.3, `lasts ${duration(output)} s`);
  }, { timeout: 120000 });
});

describe("the right-click editor on a source above the in-memory limit", { skip }, () => {
  let session;
  let clip;
  before(async () => {
    const home = makeHome();
    // A limit below the clip's size: the source stays path-backed, which this engine's media elements cannot play.
    const settings = join(home.dataDir, "settings.json");
    writeFileSync(settings, JSON.stringify({ ...JSON.parse(readFileSync(settings, "utf8")), max_in_memory_file_size_mb: { value: 0.01 } }));
    clip = join(home.home, "big.mp4");
    execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=3", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-y", clip]);
    session = await Session.start({ home, args: ["--mrv-crop", "--", clip] });
  });
  after(() => session?.close());

  it("still crops by the size the native side read", async () => {
    await waitFor("the window \"Crop\"", () => shownWindow("Crop"), 30000);
    await session.switchToLabel("quick");
    await waitFor("the frame's size", async () => (await session.execute(`return document.querySelector('[data-testid="preview-crop-width"]')?.value`)) === "320", 30000);
    await typeInto(session, '[data-testid="preview-crop-width"]', 100);
    await typeInto(session, '[data-testid="preview-crop-height"]', 50);
    await click(session, '[data-testid="preview-crop"]');
    const output = join(session.home.home, "big 2.mp4");
    await waitFor("the cropped file", () => stream(output, "stream=width,height") === "100,50", 60000);
  });
});
