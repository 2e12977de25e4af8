// @vitest-environment node
// Trim and speed edits must give the output duration they promise, as ffprobe measures it.
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { makeInput, makeWorkDir, missingCapability, probe, runFfmpeg, toolsPresent } from "../drivers/ffmpegRun.testkit";
import { editArgs, editedDuration, speedFilterGraph, type TrimEdit } from "./edits";

// A sped-up section keeps its last frame's original length, so the video may run
// a frame or two long: at the input's 50 fps that stays well inside this.
const TOLERANCE = 0.12;

const EDITS: { name: string; edit: TrimEdit }[] = [
  { name: "plain range", edit: { start: 1.5, end: 4 } },
  { name: "deleted section", edit: { start: 0.5, end: 5, removed: [{ start: 1.5, end: 2.5 }] } },
  { name: "double speed", edit: { start: 0, end: 6, speeds: [{ start: 2, end: 6, rate: 2 }] } },
  {
    name: "slow and fast sections",
    edit: { start: 0, end: 6, removed: [{ start: 5, end: 6 }], speeds: [{ start: 0, end: 1, rate: 0.5 }, { start: 2, end: 5, rate: 3 }] },
  },
];

const present = toolsPresent();
const missing = present ? missingCapability(["mpeg4", "pcm_s16le"], ["matroska"]) : "ffmpeg";
let work: ReturnType<typeof makeWorkDir>;
let input = "";

beforeAll(() => {
  if (missing) {
    console.log(`skipped edit durations: this machine has no ${missing}`);
    return;
  }
  work = makeWorkDir();
  input = join(work.dir, "source.mkv");
  makeInput(input, ["-c:v", "mpeg4", "-c:a", "pcm_s16le"], { seconds: 6, rate: 50 });
});
afterAll(() => work?.remove());

describe.skipIf(missing !== null)("edits measured on real ffmpeg output", () => {
  it.each(EDITS)("$name: video and audio graphs", ({ name, edit }) => {
    const output = join(work.dir, `${name.replace(/\W+/g, "_")}.mkv`);
    const run = runFfmpeg([
      "-i", input, "-vf", speedFilterGraph(edit), "-af", speedFilterGraph(edit, true),
      "-c:v", "mpeg4", "-c:a", "pcm_s16le", output,
    ]);
    expect(run.stderr).toBe("");
    const expected = editedDuration(edit);
    expect(Math.abs(probe(output).duration - expected)).toBeLessThan(TOLERANCE);
    // Each stream on its own, so a short audio track cannot hide behind the video.
    for (const only of [["-an"], ["-vn"]]) {
      const single = output.replace(/\.mkv$/, `${only[0]}.mkv`);
      const graph = only[0] === "-an" ? ["-vf", speedFilterGraph(edit)] : ["-af", speedFilterGraph(edit, true)];
      expect(runFfmpeg(["-i", input, ...graph, ...only, single]).status).toBe(0);
      expect(Math.abs(probe(single).duration - expected)).toBeLessThan(TOLERANCE);
    }
  });

  it("quick trim arguments cut the promised length", () => {
    const output = join(work.dir, "quick.mkv");
    const run = runFfmpeg(["-i", input, ...editArgs("trim", { start: 1, end: 3.5 }), "-c:v", "mpeg4", "-c:a", "pcm_s16le", output]);
    expect(run.stderr).toBe("");
    expect(Math.abs(probe(output).duration - 2.5)).toBeLessThan(TOLERANCE);
  });
});
