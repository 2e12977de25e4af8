// The crop and trim panels of the main window and the crop-scope question,
// driven in the real window, checked on the files the real tools wrote.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { waitFor } from "./lib/driver.mjs";
import { choose, click, convertAll, handOver, startConverter, text } from "./lib/converter_page.mjs";

const has = (name) => spawnSync("sh", ["-c", 'command -v "$0"', name]).status === 0;
const skip = has("convert") && has("ffmpeg") ? false : "needs ImageMagick's convert and ffmpeg";
if (skip) console.log(`skipped: ${skip}`);

const sizeOf = (path) => execFileSync("identify", ["-format", "%wx%h", path], { encoding: "utf8" });
const durationOf = (path) =>
  Number(execFileSync("ffprobe", ["-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path], { encoding: "utf8" }));

/** Clicks the button whose text is exactly this. */
const clickText = (session, label) =>
  session.execute(
    `const b = [...document.querySelectorAll("button")].find((e) => e.textContent.trim() === arguments[0]);
     if (!b) return false; b.click(); return true;`,
    [label],
  );

/** Drags a trim handle to a fraction of the track with pointer events, as a mouse would. */
const dragHandle = (session, testId, fraction) =>
  session.execute(
    `const track = document.querySelector('[data-testid="trim-track"]').getBoundingClientRect();
     const handle = document.querySelector('[data-testid="' + arguments[0] + '"]');
     const x = track.left + track.width * arguments[1];
     handle.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, clientX: x }));
     window.dispatchEvent(new PointerEvent("pointermove", { bubbles: true, clientX: x }));
     window.dispatchEvent(new PointerEvent("pointerup", { bubbles: true, clientX: x }));`,
    [testId, fraction],
  );

describe("crop and trim panels", { skip }, () => {
  let session;
  let dir;
  before(async () => {
    ({ session } = await startConverter());
    dir = join(session.home.home, "media");
    mkdirSync(dir);
  });
  after(() => session?.close());

  // The panels serve batches (one file gets the before-and-after preview instead).
  it("crops a picture to the 1:1 box chosen in the crop panel, on that file only", async () => {
    const source = join(dir, "wide.png");
    const other = join(dir, "other.png");
    execFileSync("convert", ["-size", "200x100", "gradient:red-blue", source]);
    execFileSync("convert", ["-size", "120x80", "xc:gray", other]);
    await handOver(session, source, other);
    await waitFor("the crop button", async () => (await text(session, "crop-button")) !== null);
    await click(session, "crop-button");
    // Free mode starts with the whole frame.
    await waitFor("the whole frame", async () => (await text(session, "crop-panel")) !== null &&
      (await session.execute(`return document.querySelector('[data-testid="crop-width"]').value`)) === "200");
    assert.equal(await clickText(session, "1:1 (Square)"), true);
    await waitFor("the square box", async () =>
      (await session.execute(`return ["width", "height"].map((k) => document.querySelector('[data-testid="crop-' + k + '"]').value).join("x")`)) === "100x100");
    assert.equal(await clickText(session, "Apply Crop"), true);
    assert.equal(await choose(session, "jpg"), "jpg");
    await click(session, "convert");
    await waitFor("the crop-scope question", async () => (await text(session, "crop-scope")) !== null);
    await clickText(session, "Only this file");
    await waitFor("both results", () => existsSync(join(dir, "wide.jpg")) && existsSync(join(dir, "other.jpg")), 60000);
    await waitFor("the batch to end", async () => (await text(session, "convert")) === "Convert");
    assert.equal(sizeOf(join(dir, "wide.jpg")), "100x100");
    assert.equal(sizeOf(join(dir, "other.jpg")), "120x80");
  });

  it("trims sounds to the range between the dragged handles", async () => {
    const source = join(dir, "tone.wav");
    const second = join(dir, "hum.wav");
    execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=4", "-y", source]);
    execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "sine=frequency=220:duration=5", "-y", second]);
    await handOver(session, source, second);
    assert.equal(await choose(session, "mp3"), "mp3");
    assert.notEqual(await text(session, "trim-button"), null);
    await click(session, "trim-button");
    await waitFor("the sound's length", async () => /End: 00:04\.000/.test((await text(session, "trim-panel")) ?? ""));
    await dragHandle(session, "trim-start", 0.25);
    await dragHandle(session, "trim-end", 0.75);
    // Where the handles landed, to the pixel.
    const [start, end] = await waitFor("the range", async () => {
      const at = await session.execute(`return ["trim-start", "trim-end"].map((id) => Number(document.querySelector('[data-testid="' + id + '"]').getAttribute("aria-valuenow")))`);
      return Math.abs(at[0] - 1) < 0.05 && Math.abs(at[1] - 3) < 0.05 ? at : null;
    });
    assert.equal(await clickText(session, "Apply Trim"), true);
    const log = await convertAll(session, "mp3", ["tone.wav", "hum.wav"]);
    assert.doesNotMatch(log, /Error:/, log);
    // The range applies to the batch.
    for (const name of ["tone.mp3", "hum.mp3"]) {
      const seconds = durationOf(join(dir, name));
      assert.ok(Math.abs(seconds - (end - start)) < 0.1, `${name}: duration ${seconds} for ${start}..${end}`);
    }
  });

  it("asks where a batch crop goes, and Apply to batch crops every file", async () => {
    const batch = join(dir, "batch");
    mkdirSync(batch);
    const first = join(batch, "one.png");
    const second = join(batch, "two.png");
    execFileSync("convert", ["-size", "200x100", "xc:green", first]);
    execFileSync("convert", ["-size", "300x200", "xc:yellow", second]);
    await handOver(session, first, second);
    await waitFor("the crop button", async () => (await text(session, "crop-button")) !== null);
    await click(session, "crop-button");
    await waitFor("the crop panel", async () => (await session.execute(`return document.querySelector('[data-testid="crop-width"]')?.value`)) === "200");
    await clickText(session, "1:1 (Square)");
    await waitFor("the square box", async () => (await session.execute(`return document.querySelector('[data-testid="crop-width"]').value`)) === "100");
    await clickText(session, "Apply Crop");
    assert.equal(await choose(session, "jpg"), "jpg");
    await click(session, "convert");
    await waitFor("the crop-scope question", async () => (await text(session, "crop-scope")) !== null);
    assert.match(await text(session, "crop-scope"), /one\.png/);
    await clickText(session, "Apply to batch");
    await waitFor("both results", () => existsSync(join(batch, "one.jpg")) && existsSync(join(batch, "two.jpg")), 60000);
    await waitFor("the batch to end", async () => (await text(session, "convert")) === "Convert");
    assert.equal(sizeOf(join(batch, "one.jpg")), "100x100");
    assert.equal(sizeOf(join(batch, "two.jpg")), "100x100");
  });
});
