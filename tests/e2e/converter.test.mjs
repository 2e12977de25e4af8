// The main window's conversion road with the real executable and the real
// ffmpeg: files handed over with "--mrv-open", converted, cancelled.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, makeHome, runExe, sleep, waitFor } from "./lib/driver.mjs";

const ffprobe = (path) =>
  JSON.parse(execFileSync("ffprobe", ["-v", "error", "-show_entries", "stream=codec_name", "-of", "json", path], { encoding: "utf8" }))
    .streams.map((s) => s.codec_name);

const text = (session, testId) =>
  session.execute(`const e = document.querySelector('[data-testid="${testId}"]'); return e ? e.textContent : null;`);
const click = (session, testId) => session.execute(`document.querySelector('[data-testid="${testId}"]').click()`);
const choose = (session, format) =>
  session.execute(
    `const s = document.querySelector('[data-testid="format"]');
     const set = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set;
     set.call(s, arguments[0]); s.dispatchEvent(new Event("change", { bubbles: true })); return s.value;`,
    [format],
  );
/** The processes whose command line names this path (the run's ffmpeg). */
const processesNaming = (path) => {
  try {
    return execFileSync("pgrep", ["-f", path], { encoding: "utf8" }).trim().split("\n").filter(Boolean);
  } catch {
    return [];
  }
};

describe("converter view", () => {
  let session;
  let home;
  before(async () => {
    home = makeHome();
    session = await Session.start({ home });
    await waitFor("the converter view", () => session.execute("return !!document.querySelector('[data-view=converter]')"));
  });
  after(() => session?.close());

  async function handOver(...paths) {
    const r = await runExe(["--mrv-open", "--", ...paths], { env: session.home.env });
    assert.equal(r.code, 0, r.stderr);
    await waitFor("the files in the list", async () => {
      const list = (await text(session, "file-list")) ?? "";
      return paths.every((p) => list.includes(p.split("/").pop()));
    });
  }

  it("shows a file handed over with --mrv-open and converts it with the real ffmpeg", async () => {
    const wav = join(home.home, "tone.wav");
    execFileSync("ffmpeg", ["-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "sine=d=1", wav]);
    await handOver(wav);
    assert.equal(await choose(session, "mp3"), "mp3");
    await click(session, "convert");
    const log = await waitFor("the conversion to finish", async () => {
      const l = (await text(session, "log")) ?? "";
      return /Conversion completed successfully|Error:/.test(l) ? l : null;
    }, 30000);
    assert.match(log, /\[tone\.wav\] Conversion completed successfully/);
    // Without the shell's save services the result stays an owned temporary file.
    const output = /Created temporary output file: (\S+\.mp3)/.exec(log)?.[1];
    assert.ok(output && existsSync(output), log);
    assert.deepEqual(ffprobe(output), ["mp3"]);
  });

  it("cancels a long run: no child is left and no partial output stays", async () => {
    const wav = join(home.home, "long.wav");
    execFileSync("ffmpeg", ["-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "sine=d=900", wav]);
    await session.execute(`document.querySelectorAll('[data-testid="file-row"] button').forEach((b) => b.click())`);
    await handOver(wav);
    await choose(session, "flac");
    await click(session, "convert");
    const output = await waitFor("the temporary output", async () => /Created temporary output file: (\S+\.flac)/.exec((await text(session, "log")) ?? "")?.[1]);
    await waitFor("ffmpeg to run", async () => processesNaming(output).length > 0, 20000);
    await click(session, "convert");
    await waitFor("the cancel to end the run", async () => ((await text(session, "log")) ?? "").includes("Conversion cancelled"), 20000);
    await waitFor("the child to be gone", async () => processesNaming(output).length === 0, 10000);
    await sleep(200);
    assert.equal(existsSync(output), false, "the partial output was removed");
    assert.equal(await text(session, "convert"), "Convert");
  });
});
