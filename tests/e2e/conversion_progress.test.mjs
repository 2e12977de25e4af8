// The main window's progress on a long single conversion: a bar with its
// percentage and the time left, read from FFmpeg's time= against the input's
// duration while it converts, and gone when it ends.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { waitFor } from "./lib/driver.mjs";
import { choose, click, handOver, startConverter, text } from "./lib/converter_page.mjs";

describe("the main window's progress on one long file", () => {
  let session;
  before(async () => ({ session } = await startConverter()));
  after(() => session?.close());

  it("shows a rising percentage and the time left, then leaves the finished file", async () => {
    const dir = join(session.home.home, "long");
    mkdirSync(dir);
    const source = join(dir, "lecture.wav");
    // Large enough to stay path-backed, long enough to watch.
    execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1800", "-ac", "1", "-ar", "22050", source]);
    await handOver(session, source);
    await waitFor("the format mp3", async () => (await choose(session, "mp3")) === "mp3");
    await click(session, "convert");
    const percent = async () => Number(/^(\d+)%$/.exec((await text(session, "progress-percent")) ?? "")?.[1] ?? NaN);
    const first = await waitFor("a percentage past 0", async () => ((await percent()) > 0 ? percent() : null), 60000, 100);
    assert.ok(first < 100, `${first}%`);
    await waitFor("the time left", async () => /^About \d.* left$/.test((await text(session, "progress-left")) ?? ""), 60000, 100);
    await waitFor("a higher percentage", async () => (await percent()) > first || (await text(session, "convert")) === "Convert", 60000, 100);
    await waitFor("the end", async () => (await text(session, "convert")) === "Convert", 120000);
    assert.equal(await text(session, "progress"), null, "the bar goes when the conversion ends");
    assert.deepEqual(readdirSync(dir).sort(), ["lecture.mp3", "lecture.wav"]);
  }, { timeout: 240000 });
});
