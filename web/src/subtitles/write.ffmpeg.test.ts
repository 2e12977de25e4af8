// @vitest-environment node
// Every subtitle file the page writes, read back by the real ffmpeg: the same
// cues, times and texts come out of its SRT (and, for WebVTT, its WebVTT) writer.
import { spawnSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { makeWorkDir, toolsPresent } from "../drivers/ffmpegRun.testkit";
import { parseSubtitles } from "./parse";
import { writeSubtitles } from "./write";

// Styled runs of every kind, a comma, entities, a two-line cue and a cue past
// one hour; times on whole hundredths so ASS keeps them exactly.
const SOURCE = `WEBVTT

STYLE
::cue(.warn) { color: #e0a010; font-family: "DejaVu Sans"; font-size: 30px; text-decoration: line-through }

00:00:01.000 --> 00:00:02.500
Hello, <b>bold</b> and <i>italic</i> <u>under</u>

00:00:03.250 --> 00:00:05.000
<c.warn>Warning</c> &amp; <c.red>red</c> &lt;3
second line

01:02:03.450 --> 01:02:04.000
Ünïcödé ♪ “quotes”
`;

const present = toolsPresent();
let work: ReturnType<typeof makeWorkDir>;
beforeAll(() => {
  if (!present) console.log("skipped ffmpeg read-back: no ffmpeg on this machine");
  else work = makeWorkDir();
});
afterAll(() => work?.remove());

/** The file re-read by ffmpeg and written in `muxer` to standard output. */
function ffmpegReads(path: string, muxer: string): string {
  const run = spawnSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-i", path, "-f", muxer, "-"], { encoding: "utf8" });
  expect(run.stderr).toBe("");
  expect(run.status).toBe(0);
  return run.stdout;
}

describe.skipIf(!present)("written subtitles read back by ffmpeg", () => {
  const cues = parseSubtitles(SOURCE, "vtt", { preserveStyles: true });
  const expected = cues.map((c) => [c.start, c.end, c.text]);
  // The same cues with bold, italic and underline only: WebVTT writes them as tags, without a STYLE block.
  const plainCues = cues.map((c) => ({ ...c, runs: c.runs!.map((r) => ({ text: r.text, style: { bold: r.style.bold, italic: r.style.italic, underline: r.style.underline } })) }));

  it("has the cues it is meant to test", () => {
    expect(expected).toEqual([
      [1000, 2500, "Hello, bold and italic under"],
      [3250, 5000, "Warning & red <3\nsecond line"],
      [3723450, 3724000, "Ünïcödé ♪ “quotes”"],
    ]);
  });

  it.each(["srt", "vtt", "ass", "ssa"])("%s: ffmpeg's SRT of it has the same times and texts", (format) => {
    const path = join(work.dir, `out.${format}`);
    // WebVTT with classes needs a STYLE block, which ffmpeg before 6 cannot read: see below.
    writeFileSync(path, writeSubtitles(format === "vtt" ? plainCues : cues, format));
    const back = parseSubtitles(ffmpegReads(path, "srt"), "srt");
    expect(back.map((c) => [c.start, c.end, c.text])).toEqual(expected);
  });

  it("vtt: ffmpeg's WebVTT of it has the same times and texts", () => {
    const path = join(work.dir, "again.vtt");
    writeFileSync(path, writeSubtitles(plainCues, "vtt"));
    const back = parseSubtitles(ffmpegReads(path, "webvtt"), "vtt");
    expect(back.map((c) => [c.start, c.end, c.text])).toEqual(expected);
  });

  it("ass: ffmpeg sees the bold, italic and underline overrides as styling", () => {
    const path = join(work.dir, "styled.ass");
    writeFileSync(path, writeSubtitles(cues, "ass"));
    const srt = ffmpegReads(path, "srt");
    for (const tag of ["<b>bold</b>", "<i>italic</i>", "<u>under</u>"]) expect(srt).toContain(tag);
    expect(srt).toMatch(/<font[^>]*color="#e0a010"[^>]*>|<font[^>]*face="DejaVu Sans"/);
  });

  it("srt: ffmpeg keeps the font colour and face", () => {
    const path = join(work.dir, "styled.srt");
    writeFileSync(path, writeSubtitles(cues, "srt"));
    const srt = ffmpegReads(path, "srt");
    expect(srt).toMatch(/<font[^>]*face="DejaVu Sans"/);
    expect(srt).toMatch(/<font[^>]*color="#e0a010"/);
  });
});

// FFmpeg 5.1 (Debian 12) reads no cue at all from a WebVTT file with a STYLE
// block; a newer one skips the block and turns this test on.
const readsVttStyleBlocks = (() => {
  if (!present) return false;
  const run = spawnSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-f", "webvtt", "-i", "-", "-f", "srt", "-"], {
    input: "WEBVTT\n\nSTYLE\n::cue(.a) { color:#ff0000 }\n\n00:00:01.000 --> 00:00:02.000\nx\n",
    encoding: "utf8",
  });
  return run.status === 0 && run.stdout.includes("-->");
})();
if (present && !readsVttStyleBlocks) console.log("skipped styled WebVTT read-back: this ffmpeg cannot read WebVTT STYLE blocks");

describe.skipIf(!readsVttStyleBlocks)("styled WebVTT read back by ffmpeg", () => {
  it("has the same times and texts", () => {
    const cues = parseSubtitles(SOURCE, "vtt", { preserveStyles: true });
    const path = join(work.dir, "styled.vtt");
    const text = writeSubtitles(cues, "vtt");
    expect(text).toContain("STYLE\n::cue(.style1)");
    writeFileSync(path, text);
    const back = parseSubtitles(ffmpegReads(path, "srt"), "srt");
    expect(back.map((c) => [c.start, c.end, c.text])).toEqual(cues.map((c) => [c.start, c.end, c.text]));
  });
});
