// Subtitle conversions in the main window, with the page's own converter and
// WebKit's real canvas: SRT to WebVTT, to a PDF transcript and to a WebP page
// (WebKitGTK's canvas gives PNG for WebP, so the page encodes it itself),
// each saved beside its source.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, runExe, waitFor } from "./lib/driver.mjs";
import { choose, click, text, windowLog } from "./lib/converter_page.mjs";

const has = (tool, arg = "-v") => spawnSync(tool, [arg]).status === 0;
const SRT = [
  "1\n00:00:01,500 --> 00:00:02,250\nHello <b>bold</b> world",
  "2\n00:00:03,000 --> 00:00:04,000\n<font color=\"#ff0000\">Red</font> line\nand a second",
  "3\n01:00:00,000 --> 01:00:01,000\nÜnïcödé ♪",
].join("\n\n") + "\n";

describe("subtitle conversions from the main window", () => {
  let session;
  let dir;
  let source;
  before(async () => {
    session = await Session.start();
    await waitFor("the converter view", () => session.execute("return !!document.querySelector('[data-view=converter]')"));
    dir = join(session.home.home, "subs");
    mkdirSync(dir);
    source = join(dir, "talk.srt");
    writeFileSync(source, SRT);
    const r = await runExe(["--mrv-open", "--", source], { env: session.home.env });
    assert.equal(r.code, 0, r.stderr);
    await waitFor("the file in the list", async () => ((await text(session, "file-list")) ?? "").includes("talk.srt"));
  });
  after(() => session?.close());

  /** Converts the listed file and answers this run's log. */
  async function convertTo(format) {
    const from = (await windowLog(session)).length;
    assert.equal(await choose(session, format), format);
    await click(session, "convert");
    return waitFor("the conversion to finish", async () => {
      const l = (await windowLog(session)).slice(from);
      // The main window logs no completion line for a PDF result: its saved file tells.
      const finished = format === "pdf" ? existsSync(join(dir, "talk.pdf")) : l.includes("[talk.srt] Conversion completed successfully");
      const done = finished || l.includes("[talk.srt] Error:");
      return done && (await text(session, "convert")) === "Convert" ? l : null;
    }, 60000);
  }

  it("saves WebVTT beside the source with the same cues and styling", async () => {
    const log = await convertTo("vtt");
    assert.doesNotMatch(log, /Error:/, log);
    assert.match(log, /\[talk\.srt\] Converting 3 subtitle cues from SRT to VTT/);
    assert.equal(
      readFileSync(join(dir, "talk.vtt"), "utf8"),
      "WEBVTT\n\nSTYLE\n::cue(.style1) { color:#ff0000 }\n\n" +
        "00:00:01.500 --> 00:00:02.250\nHello <b>bold</b> world\n\n" +
        "00:00:03.000 --> 00:00:04.000\n<c.style1>Red</c> line\nand a second\n\n" +
        "01:00:00.000 --> 01:00:01.000\nÜnïcödé ♪\n",
    );
  });

  it("saves a PDF transcript of A4 pages drawn on WebKit's canvas", { skip: has("pdfinfo") ? false : "needs poppler-utils" }, async () => {
    const log = await convertTo("pdf");
    assert.doesNotMatch(log, /Error:/, log);
    const pdf = join(dir, "talk.pdf");
    const info = spawnSync("pdfinfo", [pdf], { encoding: "utf8" }).stdout;
    assert.match(info, /^Title:\s+talk$/m);
    assert.match(info, /^Creator:\s+Morvane$/m);
    assert.match(info, /^Pages:\s+1$/m);
    assert.match(info, /^Page size:\s+595\.28 x 841\.89 pts/m);
    // One picture of the 1588 x 2246 canvas, with ink on it (the title, times and text).
    const images = spawnSync("pdfimages", ["-list", pdf], { encoding: "utf8" }).stdout.split("\n").slice(2).filter(Boolean);
    assert.deepEqual(images.map((l) => l.trim().split(/\s+/).slice(3, 5)), [["1588", "2246"]]);
    const gray = spawnSync("pdftoppm", ["-r", "72", "-gray", pdf], { maxBuffer: 1 << 24 }).stdout;
    const [, w, h] = /^P5\s+(\d+)\s+(\d+)\s+255\s/.exec(gray.subarray(0, 40).toString("latin1"));
    const pixels = gray.subarray(gray.length - Number(w) * Number(h));
    // Rows with ink: the title, its bar and the cues in the top half, and the page number at 1093 px (820 pt).
    const inkRows = [];
    for (let y = 0; y < Number(h); y++) if (pixels.subarray(y * Number(w), (y + 1) * Number(w)).some((v) => v < 160)) inkRows.push(y);
    assert.ok(inkRows.length > 40, `rows with ink: ${inkRows.length}`);
    const body = inkRows.filter((y) => y < 800);
    assert.ok(body[0] > 30 && body.at(-1) < Number(h) / 2, `ink from row ${body[0]} to ${body.at(-1)}`);
    assert.ok(inkRows.some((y) => y > 805 && y <= 821), "the page number");
  });

  it("saves a WebP page encoded by the page when the canvas cannot", { skip: has("ffprobe", "-version") ? false : "needs ffprobe" }, async () => {
    const log = await convertTo("webp");
    assert.doesNotMatch(log, /Error:/, log);
    const webp = readFileSync(join(dir, "talk.webp"));
    assert.equal(webp.subarray(0, 4).toString("latin1"), "RIFF");
    assert.equal(webp.subarray(8, 12).toString("latin1"), "WEBP");
    const probe = spawnSync("ffprobe", ["-v", "error", "-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0", join(dir, "talk.webp")], { encoding: "utf8" });
    assert.equal(probe.stdout.trim(), "webp,1588,2246");
    assert.deepEqual(readdirSync(dir).sort(), ["talk.pdf", "talk.srt", "talk.vtt", "talk.webp"]);
  });

  it("offers Include timestamps only for transcripts that show times, and leaves them out when unticked", async () => {
    const box = () => session.execute(`const b = document.querySelector('[data-testid="subtitle-timestamps"]'); return b ? b.checked : null;`);
    for (const format of ["vtt", "txt"]) {
      assert.equal(await choose(session, format), format);
      assert.equal(await box(), null, format);
    }
    assert.equal(await choose(session, "html"), "html");
    await waitFor("the check box, ticked", async () => (await box()) === true);
    await click(session, "subtitle-timestamps");
    await waitFor("the check box, unticked", async () => (await box()) === false);
    const log = await convertTo("html");
    assert.doesNotMatch(log, /Error:/, log);
    const html = readFileSync(join(dir, "talk.html"), "utf8");
    assert.match(html, /<h1>talk<\/h1>/);
    assert.match(html, /<span style="font-weight:700">bold<\/span>/);
    assert.doesNotMatch(html, /class="time"|00:00:01\.500/);
  });
});
