// The before-and-after preview of one file in the main window, with the real
// FFmpeg: stages until the full preview, both sides playing, and crops and
// trims made in the preview reaching the saved file.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { sleep, waitFor } from "./lib/driver.mjs";
import { choose, convertAll, handOverForPreview as handOver, startConverter } from "./lib/converter_page.mjs";

const has = (name) => spawnSync("sh", ["-c", 'command -v "$0"', name]).status === 0;
const skip = has("ffmpeg") && has("ffprobe") ? false : "needs ffmpeg and ffprobe";
if (skip) console.log(`skipped: ${skip}`);

const probe = (path, entries) =>
  execFileSync("ffprobe", ["-v", "error", "-select_streams", "v:0", "-show_entries", entries, "-of", "csv=p=0", path], { encoding: "utf8" }).trim();
const formatDuration = (path) =>
  Number(execFileSync("ffprobe", ["-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path], { encoding: "utf8" }));

/** The editor block's data attributes, or null while it is not shown. */
const editorState = (session) =>
  session.execute(
    `const e = document.querySelector('[data-testid="portable-editor"]');
     return e ? { state: e.dataset.previewState, stage: e.dataset.previewStage, format: e.dataset.outputFormat, mode: e.dataset.mode } : null;`,
  );

/** Types into a React number field as a user would: the value, then the events React listens to. */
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

/** Ends crop mode; the batch's crop-scope question is answered "Only this file". */
async function doneCropping(session) {
  await click(session, '[data-testid="preview-crop"]');
  await sleep(200);
  await session.execute(`const b = [...document.querySelectorAll('[data-testid="crop-scope"] button')].find((e) => e.textContent.trim() === "Only this file"); if (b) b.click();`);
}


describe("the before-and-after preview", { skip }, () => {
  let session;
  let tmp;
  let dir;
  before(async () => {
    ({ session, tmp } = await startConverter({ scriptTimeout: 60000 }));
    dir = join(session.home.home, "clips");
    mkdirSync(dir);
  });
  after(() => session?.close());

  const owned = () => readdirSync(tmp).filter((n) => n.startsWith("vessa-temp-"));

  it("previews an MP4 in stages until the full result, with both sides playing", async () => {
    const source = join(dir, "clip.mp4");
    execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=6", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-y", source]);
    await handOver(session, source);
    assert.equal(await choose(session, "mov"), "mov");
    const stages = new Set();
    await waitFor(
      "the full preview",
      async () => {
        const s = await editorState(session);
        if (s?.stage) stages.add(s.stage);
        return s?.state === "ready" && s.stage === "full";
      },
      90000,
      50,
    );
    assert.ok(stages.has("full"), [...stages].join());
    // What was seen last goes into the failure, to tell a side never started from one stopped again.
    let seen = null;
    const playing = await waitFor(
      "both sides playing",
      async () => {
        seen = await session.execute(
          `const side = (v) => v && { paused: v.paused, time: v.currentTime, duration: v.duration, ready: v.readyState, seeking: v.seeking, error: v.error?.code ?? null, src: v.currentSrc.slice(-40) };
           const e = document.querySelector('[data-testid="portable-editor"]');
           return { before: side(document.querySelector('.portable-source video')), after: side(document.querySelector('.portable-after video')),
                    state: e?.dataset.previewState, stage: e?.dataset.previewStage, play: document.querySelector('.portable-toolbar button')?.getAttribute("aria-label") ?? null };`,
        );
        return seen.before && seen.after && !seen.before.paused && !seen.after.paused ? seen : null;
      },
      60000,
    ).catch((e) => {
      throw new Error(`${e.message}; last seen ${JSON.stringify(seen)}`);
    });
    assert.ok(playing.before.time >= 0 && playing.after.time >= 0);
  });

  it("plays on after the output format changes while it plays", async () => {
    // Twice, so the second change starts from playback the first one resumed.
    for (const format of ["mkv", "mov"]) {
      assert.equal(await choose(session, format), format);
      const seen = await waitFor(
        `the ${format} preview playing on both sides`,
        () =>
          session.execute(
            `const e = document.querySelector('[data-testid="portable-editor"]');
             const [before, after] = [document.querySelector('.portable-source video'), document.querySelector('.portable-after video')];
             return e?.dataset.outputFormat === arguments[0] && e.dataset.previewState === "ready" && e.dataset.previewStage === "full" &&
               before && after && !before.paused && !after.paused ? [before.paused, after.paused] : null;`,
            [format],
          ),
        90000,
      );
      assert.deepEqual(seen, [false, false]);
    }
  });

  it("plays on after the compression slider moves while it plays", async () => {
    const slider = '[data-testid="compression"] input[type="range"]';
    await waitFor("the compression slider", async () => session.execute(`const e = document.querySelector(arguments[0]); return !!e && !e.disabled`, [slider]), 30000);
    const before = await session.execute(`return document.querySelector(arguments[0]).value`, [slider]);
    const value = Number(before) > 50 ? 20 : 80;
    await session.execute(
      `const e = document.querySelector(arguments[0]);
       Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(e, String(arguments[1]));
       e.dispatchEvent(new Event("input", { bubbles: true }));`,
      [slider, value],
    );
    const seen = await waitFor(
      "the new preview playing on both sides",
      () =>
        session.execute(
          `const e = document.querySelector('[data-testid="portable-editor"]');
           const [before, after] = [document.querySelector('.portable-source video'), document.querySelector('.portable-after video')];
           return document.querySelector(arguments[0]).value === String(arguments[1]) && e?.dataset.previewState === "ready" && e.dataset.previewStage === "full" &&
             before && after && !before.paused && !after.paused ? [before.paused, after.paused] : null;`,
          [slider, value],
        ),
      90000,
    );
    assert.deepEqual(seen, [false, false]);
  });

  it("saves the crop typed into W, H, X and Y", async () => {
    await click(session, '[data-testid="preview-crop"]');
    // The fields take typing once the picture's size is known.
    await waitFor("the crop fields", async () => (await session.execute(`const e = document.querySelector('[data-testid="preview-crop-width"]'); return !!e && !e.disabled`)) === true);
    // Typed once each, as a user does; the fields then show what was typed.
    const wanted = { width: "160", height: "120", x: "40", y: "20" };
    const fields = () => session.execute(`return ["width","height","x","y"].map((k) => document.querySelector('[data-testid="preview-crop-' + k + '"]').value)`);
    // What the fields showed after each value typed, for a failure to tell which edit was lost.
    const history = [];
    for (const [k, v] of Object.entries(wanted)) {
      await typeInto(session, `[data-testid="preview-crop-${k}"]`, v);
      history.push(`${k}=${v}: ${(await fields()).join(",")}`);
    }
    assert.deepEqual(await fields(), Object.values(wanted), history.join("; "));
    await doneCropping(session);
    const log = await convertAll(session, "mov", ["clip.mp4"]);
    assert.doesNotMatch(log, /Error:/, log);
    assert.equal(probe(join(dir, "clip.mov"), "stream=width,height"), "160,120");
  });

  it("saves the crop made by dragging a corner handle", async () => {
    await click(session, '[data-testid="preview-crop"]');
    await waitFor("the crop box", async () => session.execute(`return !!document.querySelector('[data-handle="se"]')`));
    // Back to the whole frame, then the bottom-right corner dragged to the middle of the picture.
    await click(session, '[data-testid="preview-crop-reset"]');
    await session.execute(
      `const frame = document.querySelector('.portable-source-frame').getBoundingClientRect();
       const handle = document.querySelector('[data-handle="se"]');
       const box = handle.getBoundingClientRect();
       const [x0, y0] = [box.left + box.width / 2, box.top + box.height / 2];
       handle.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, clientX: x0, clientY: y0 }));
       window.dispatchEvent(new PointerEvent("pointermove", { bubbles: true, clientX: x0 - frame.width / 2, clientY: y0 - frame.height / 2 }));
       window.dispatchEvent(new PointerEvent("pointerup", { bubbles: true }));`,
    );
    const size = await waitFor("the dragged box", async () => {
      const [w, h] = await session.execute(`return ["width", "height"].map((k) => Number(document.querySelector('[data-testid="preview-crop-' + k + '"]').value))`);
      return Math.abs(w - 160) <= 4 && Math.abs(h - 120) <= 4 ? `${w},${h}` : null;
    });
    await doneCropping(session);
    const earlier = new Set(readdirSync(dir));
    const log = await convertAll(session, "mov", ["clip.mp4"]);
    assert.doesNotMatch(log, /Error:/, log);
    const [made] = readdirSync(dir).filter((n) => !earlier.has(n) && n.startsWith("clip"));
    assert.equal(probe(join(dir, made), "stream=width,height"), size);
    // The next test trims the whole frame again.
    await click(session, '[data-testid="preview-crop"]');
    await click(session, '[data-testid="preview-crop-reset"]');
    await doneCropping(session);
  });

  it("saves the trim typed into Start and End", async () => {
    await waitFor("the trim button", async () => (await session.execute(`return !!document.querySelector('[data-testid="preview-trim"]')`)) === true);
    await click(session, '[data-testid="preview-trim"]');
    await waitFor("the trim fields", async () => (await session.execute(`return !!document.querySelector('.portable-trim input[aria-label="Start"]')`)) === true, 30000);
    // Typed once each; the fields then show what was typed.
    await typeInto(session, '.portable-trim input[aria-label="Start"]', 1);
    await typeInto(session, '.portable-trim input[aria-label="End"]', 4);
    const shown = await session.execute(`return ["Start", "End"].map((k) => Number(document.querySelector('.portable-trim input[aria-label="' + k + '"]').value))`);
    assert.deepEqual(shown, [1, 4]);
    await click(session, '[data-testid="preview-trim"]');
    const earlier = new Set(readdirSync(dir));
    const log = await convertAll(session, "mov", ["clip.mp4"]);
    assert.doesNotMatch(log, /Error:/, log);
    const [made] = readdirSync(dir).filter((n) => !earlier.has(n) && n.startsWith("clip"));
    assert.ok(made, "a new file beside the source");
    assert.ok(Math.abs(formatDuration(join(dir, made)) - 3) < 0.2, `${made} lasts ${formatDuration(join(dir, made))}`);
  });

  it("returns to the same owned temporary files after a burst of setting changes", async () => {
    await waitFor("a settled preview", async () => (await editorState(session))?.state === "ready", 90000);
    const baseline = owned().length;
    for (const format of ["mkv", "mov", "mkv", "mov"]) {
      assert.equal(await choose(session, format), format);
      await sleep(60);
    }
    await waitFor("the preview again", async () => {
      const s = await editorState(session);
      return s?.state === "ready" && s.stage === "full";
    }, 90000);
    await waitFor("the files of replaced previews to go", async () => owned().length <= baseline, 30000);
  });

  it("shows a Markdown file's text and runs nothing in it", async () => {
    const source = join(dir, "notes.md");
    writeFileSync(source, '# Notes\n\nPlain words here.\n\n<img src=x onerror="window.__ran = true">\n<script>window.__ran = true</script>\n');
    await handOver(session, source);
    assert.equal(await choose(session, "html"), "html");
    await waitFor("the text", async () =>
      /Plain words here/.test((await session.execute(`return document.querySelector('[data-testid="portable-editor"]')?.innerText ?? ""`)) ?? ""), 60000);
    assert.equal(await session.execute("return window.__ran === true"), false);
  });
});
