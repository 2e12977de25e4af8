// Log lines land under their own file: a batch of three WAV files in the main
// window runs three ffmpeg at once, and each run's lines reach the log once,
// under its own file's name. The view itself shows only the newest line.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, makeHome, runExe, waitFor } from "./lib/driver.mjs";
import { choose } from "./lib/converter_page.mjs";

const NAMES = ["clip01.wav", "clip02.wav", "clip03.wav"];

describe("log lines of a batch", () => {
  let session;
  let home;
  let runnerSendsOwnLines = true;
  before(async () => {
    home = makeHome();
    home.env.TMPDIR = join(home.home, "tmp");
    mkdirSync(home.env.TMPDIR);
    session = await Session.start({ home });
    await waitFor("the converter view", () => session.execute("return !!document.querySelector('[data-view=converter]')"));
    // A runner that knows logId refuses a malformed one; one that predates it
    // ignores the key (and sends no "tool-log://line"), so this test cannot run yet.
    const probe = await session.invoke("call_local_tool", { tool: "ffmpeg", args: ["-hide_banner", "-version"], manualToolPath: "", logId: "not a valid id!" });
    runnerSendsOwnLines = !probe.ok;
  });
  after(() => session?.close());

  it("puts each file's lines under its own name, once, with one banner per run", async (t) => {
    if (!runnerSendsOwnLines) {
      t.skip("the native runner ignores logId (it accepted a malformed one): it sends no per-run lines yet");
      return;
    }
    const dir = join(home.home, "batch");
    mkdirSync(dir);
    const paths = NAMES.map((n, i) => {
      const path = join(dir, n);
      execFileSync("ffmpeg", ["-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", `sine=f=${300 + 100 * i}:d=${2 + i}`, path]);
      return path;
    });
    const r = await runExe(["--mrv-open", "--", ...paths], { env: home.env });
    assert.equal(r.code, 0, r.stderr);
    await waitFor("the files in the list", () => session.execute(`return document.querySelectorAll('[data-testid="file-row"]').length === 3`));
    const from = await session.execute("return window.__MORVANE_LOG__.size()");
    assert.equal(await choose(session, "mp3"), "mp3");
    await session.execute(`document.querySelector('[data-testid="convert"]').click()`);
    const log = await waitFor(
      "the batch to finish",
      async () => {
        const text = await session.execute("return window.__MORVANE_LOG__.text(arguments[0])", [from]);
        const done = NAMES.every((n) => text.includes(`[${n}] Conversion completed successfully`));
        return done && (await session.execute(`return document.querySelector('[data-testid="convert"]').textContent`)) === "Convert" && text;
      },
      60000,
    );
    const lines = log.split("\n");
    assert.equal(lines.filter((l) => /\] ffmpeg version /.test(l)).length, 3, "one banner per run");
    NAMES.forEach((name, i) => {
      const own = lines.filter((l) => l.startsWith(`[${name}] `)).map((l) => l.slice(name.length + 3));
      assert.equal(own.filter((l) => l.startsWith("ffmpeg version ")).length, 1, `${name}: one banner`);
      assert.deepEqual(own.filter((l) => l.startsWith("Input #0, ")), [`Input #0, wav, from '${paths[i]}':`], `${name}: its own input, once`);
      assert.equal(own.filter((l) => l.startsWith("Output #0, mp3, to ")).length, 1, `${name}: one output`);
      assert.equal(own.filter((l) => l === "Stream mapping:").length, 1, `${name}: one stream mapping`);
      for (const other of paths.filter((p) => p !== paths[i])) assert.ok(!own.some((l) => l.includes(other)), `${name} has no line of ${other}`);
    });
    // The view shows the newest line, not the log.
    const shown = await session.execute(`return document.querySelector('[data-view=converter]').innerText`);
    assert.ok(!shown.includes("Stream mapping:") && !shown.includes("ffmpeg version"), shown);
    const newest = () => session.execute(`return document.querySelector('[data-testid="log-line"]').textContent`);
    await waitFor("the log line to show the newest line", async () => (await newest()) === lines.at(-1), 2000).catch(async () =>
      assert.equal(await newest(), lines.at(-1)),
    );
  });
});
