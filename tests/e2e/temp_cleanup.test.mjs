// The results' owned temporary files ("vessa-temp-…") leave the session's own
// temporary folder: at once when the results were saved beside their
// sources, when the list is cleared, and when the window closes; a result
// that may still be saved keeps its file until then.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, makeHome, runExe, waitFor } from "./lib/driver.mjs";
import { choose } from "./lib/converter_page.mjs";

const text = (session, testId) =>
  session.execute(`const e = document.querySelector('[data-testid="${testId}"]'); return e ? e.textContent : null;`);
const tone = (path, seconds) =>
  execFileSync("ffmpeg", ["-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", `sine=d=${seconds}`, path]);

describe("owned temporary files of the converter's results", () => {
  let session;
  let home;
  let tmp;
  before(async () => {
    home = makeHome();
    tmp = join(home.home, "tmp");
    mkdirSync(tmp);
    home.env.TMPDIR = tmp;
    session = await Session.start({ home });
    await waitFor("the converter view", () => session.execute("return !!document.querySelector('[data-view=converter]')"));
  });
  after(() => session?.close());

  const owned = () => readdirSync(tmp).filter((n) => n.startsWith("vessa-temp-")).sort();
  const autoSave = async (on) => {
    const set = await session.invoke("plugin:store|set", { path: "settings.json", key: "auto_save_on_convert", value: { value: on } });
    assert.ok(set.ok, JSON.stringify(set));
  };
  /** Three fresh WAV files in their own folder, handed over as the view's only files. */
  async function threeSources(folder) {
    const dir = join(home.home, folder);
    mkdirSync(dir);
    const paths = ["one.wav", "two.wav", "three.wav"].map((n, i) => {
      tone(join(dir, n), i + 1);
      return join(dir, n);
    });
    await removeAll();
    const r = await runExe(["--mrv-open", "--", ...paths], { env: home.env });
    assert.equal(r.code, 0, r.stderr);
    await waitFor("three files in the list", () => session.execute(`return document.querySelectorAll('[data-testid="file-row"]').length === 3`));
    return dir;
  }
  async function removeAll() {
    await session.execute(`[...document.querySelectorAll('[data-testid="file-list"] button')].find((b) => b.textContent === "Remove all")?.click()`);
    await waitFor("an empty list", () => session.execute(`return !document.querySelector('[data-testid="file-list"]')`));
  }
  async function convertToMp3() {
    const from = await session.execute("return window.__MORVANE_LOG__.size()");
    assert.equal(await choose(session, "mp3"), "mp3");
    await session.execute(`document.querySelector('[data-testid="convert"]').click()`);
    return waitFor(
      "the batch to finish",
      async () => {
        const log = await session.execute("return window.__MORVANE_LOG__.text(arguments[0])", [from]);
        const done = ["one", "two", "three"].every((n) => log.includes(`[${n}.wav] Conversion completed successfully`));
        return done && (await text(session, "convert")) === "Convert" && (await text(session, "save")) !== null ? log : null;
      },
      60000,
    );
  }

  it("a batch of three saved beside their sources, then Remove all, leaves none", async () => {
    const dir = await threeSources("beside");
    const log = await convertToMp3();
    assert.doesNotMatch(log, /Error|Warning/);
    assert.deepEqual(readdirSync(dir).sort(), ["one.mp3", "one.wav", "three.mp3", "three.wav", "two.mp3", "two.wav"]);
    assert.equal(await text(session, "save"), "Saved");
    // The temporary results existed and were committed by copy; none stays.
    assert.equal((log.match(/Created temporary output file: \S+vessa-temp-\S+\.mp3/g) ?? []).length, 3, log);
    // A tool still running for the window (a probe, a preview) keeps its run folder until it ends.
    await waitFor("no owned temporary file", () => owned().length === 0, 30000).catch(() => assert.deepEqual(owned(), []));
    await removeAll();
    // A tool the window starts meanwhile (a probe) has its run folder only while it runs.
    await waitFor("no owned temporary file", () => owned().length === 0, 30000).catch(() => assert.deepEqual(owned(), []));
    assert.deepEqual(readdirSync(dir).sort(), ["one.mp3", "one.wav", "three.mp3", "three.wav", "two.mp3", "two.wav"]);
  });

  it("results kept for Save keep their files until the list is cleared", async () => {
    await autoSave(false);
    try {
      const dir = await threeSources("kept");
      const log = await convertToMp3();
      const made = [...log.matchAll(/Created temporary output file: (\S+\.mp3)/g)].map((m) => m[1].split("/").pop()).sort();
      assert.equal(made.length, 3, log);
      assert.equal(await text(session, "save"), "Save");
      const same = () => JSON.stringify(owned()) === JSON.stringify(made);
      await waitFor("only the results' files", same, 30000).catch(() => assert.deepEqual(owned(), made));
      assert.deepEqual(readdirSync(dir).sort(), ["one.wav", "three.wav", "two.wav"]);
      await removeAll();
      await waitFor("the temporary results to go", () => owned().length === 0, 30000).catch(() => assert.deepEqual(owned(), []));
    } finally {
      await autoSave(true);
    }
  });

  it("closing the window removes what its page still held, and only that", async () => {
    await autoSave(false);
    const dir = await threeSources("closing");
    const log = await convertToMp3();
    assert.equal(owned().length, 3, log);
    await autoSave(true);
    // Another window keeps the program running, so what removes the files
    // is the window's own end, not the program's exit.
    // (The log and settings windows close with the main window.)
    assert.deepEqual(await session.invoke("test_open_window", { label: "tool-setup" }), { ok: true, value: null });
    // Sent after the script returns: the answer would go down with the window.
    await session.execute(
      "setTimeout(() => window.__VESSA_INTERNALS__.invoke('test_close_window', { label: 'main' }), 50); return null",
    );
    await waitFor("the main window's files to go", () => owned().length === 0, 10000).catch(() => assert.deepEqual(owned(), []));
    // What was saved beside the sources in the first case stays where it was committed.
    assert.deepEqual(readdirSync(join(home.home, "beside")).sort(), ["one.mp3", "one.wav", "three.mp3", "three.wav", "two.mp3", "two.wav"]);
    assert.deepEqual(readdirSync(dir).sort(), ["one.wav", "three.wav", "two.wav"]);
    await session.switchToLabel("tool-setup");
    assert.equal(await session.execute("return window.__VESSA_INTERNALS__.metadata.currentWindow.label"), "tool-setup");
  });
});
