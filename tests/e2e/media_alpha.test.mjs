// FFmpeg runs from the page keep what a plain FFmpeg run loses: a VP9 WebM's
// transparency reaches the PNG it becomes, and a 7.1 CAF gets a header that
// matches its samples, with the notice on "ffmpeg-log".
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, makeHome, waitFor } from "./lib/driver.mjs";

const NOTICE = "Preserved native 7.1 channel order in the output header";

describe("FFmpeg runs that keep alpha and 7.1 order", () => {
  let session;
  let home;
  let work;
  before(async () => {
    home = makeHome();
    home.env.TMPDIR = join(home.home, "tmp");
    mkdirSync(home.env.TMPDIR);
    work = join(home.home, "work");
    mkdirSync(work);
    session = await Session.start({ home });
    await waitFor("the page", async () => (await session.execute("return document.readyState")) === "complete");
    await session.execute(
      `window.__ffmpegLines = [];
       window.__VESSA_INTERNALS__.listen("ffmpeg-log", (e) => window.__ffmpegLines.push(e.payload));`,
    );
  });
  after(() => session?.close());

  // An owned temporary file holding `bytes`, made through the page's own command.
  async function ownedFile(bytes, extension) {
    const made = await session.invoke("write_temp_file", { fileBytes: [...bytes], extension });
    assert.equal(made.ok, true, made.error);
    return made.value;
  }

  async function fileBytes(path) {
    const read = await session.invoke("read_file_as_base64", { filePath: path });
    assert.equal(read.ok, true, read.error);
    return Buffer.from(read.value, "base64");
  }

  it("turns a VP9 WebM with alpha into a PNG with alpha", async () => {
    const sample = join(work, "alpha.webm");
    execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-f", "lavfi", "-i", "color=c=red@0.5:s=64x64:d=0.2,format=yuva420p", "-c:v", "libvpx-vp9", sample]);
    const webm = await ownedFile(readFileSync(sample), "webm");
    const png = await ownedFile([], "png");
    const run = await session.invoke("call_local_tool", {
      tool: "ffmpeg",
      args: ["-hide_banner", "-y", "-i", webm, "-frames:v", "1", png],
      manualToolPath: "",
    });
    assert.equal(run.ok, true, run.error);
    const copy = join(work, "out.png");
    writeFileSync(copy, await fileBytes(png));
    const format = execFileSync("ffprobe", ["-v", "error", "-show_entries", "stream=pix_fmt", "-of", "csv=p=0", copy], { encoding: "utf8" });
    assert.equal(format.trim(), "rgba");
  });

  it("rewrites a 7.1 CAF's layout and says so on ffmpeg-log", async () => {
    const caf = await ownedFile([], "caf");
    await session.execute("window.__ffmpegLines = []");
    const run = await session.invoke("call_local_tool", {
      tool: "ffmpeg",
      args: ["-hide_banner", "-y", "-f", "lavfi", "-i", "sine", "-t", "0.1", "-af", "pan=7.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0|c6=c0|c7=c0", caf],
      manualToolPath: "",
    });
    assert.equal(run.ok, true, run.error);
    const lines = await waitFor("the notice", async () => {
      const got = await session.execute("return window.__ffmpegLines");
      return got.includes(NOTICE) && got;
    });
    assert.equal(lines.at(-1), NOTICE);
    const bytes = await fileBytes(caf);
    const chan = bytes.indexOf("chan");
    assert.ok(chan > 0);
    assert.equal(bytes.subarray(chan + 12, chan + 24).toString("hex"), "000100000000063f00000000");
  });
});
