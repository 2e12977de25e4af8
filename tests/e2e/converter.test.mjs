// The main window's conversion road with the real executable and the real
// ffmpeg: files handed over with "--mrv-open", converted and saved beside
// their sources, a batch under free names, failures and cancels that leave
// nothing behind.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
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

  const tone = (path, seconds = 1) =>
    execFileSync("ffmpeg", ["-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", `sine=d=${seconds}`, path]);
  const folderOf = (name) => {
    const dir = join(home.home, name);
    mkdirSync(dir);
    return dir;
  };
  const logText = async () => (await text(session, "log")) ?? "";
  /** Converts the listed files and waits until every one reported. */
  async function convertAll(format, names) {
    const before = (await logText()).length;
    assert.equal(await choose(session, format), format);
    await click(session, "convert");
    return waitFor("the batch to finish", async () => {
      const l = (await logText()).slice(before);
      const done = names.every((n) => l.includes(`[${n}] Conversion completed successfully`) || l.includes(`[${n}] Error:`));
      return done && (await text(session, "convert")) === "Convert" ? l : null;
    }, 60000);
  }
  const hiddenIn = (dir) => readdirSync(dir).filter((n) => n.startsWith(".morvane-"));

  it("converts a file handed over with --mrv-open and saves the result beside it", async () => {
    const dir = folderOf("single");
    const wav = join(dir, "tone.wav");
    tone(wav);
    await handOver(wav);
    const log = await convertAll("mp3", ["tone.wav"]);
    assert.match(log, /\[tone\.wav\] Conversion completed successfully/);
    assert.deepEqual(readdirSync(dir).sort(), ["tone.mp3", "tone.wav"]);
    assert.deepEqual(ffprobe(join(dir, "tone.mp3")), ["mp3"]);
    assert.equal(await text(session, "save"), "Saved");
  });

  it("saves a batch under free names and never replaces a source or an existing file", async () => {
    const dir = folderOf("batch");
    const [a, b, c] = ["a.wav", "b.wav", "c.mp3"].map((n) => join(dir, n));
    tone(a);
    tone(b, 2);
    tone(c); // a same-format job: its output's own name is the source
    writeFileSync(join(dir, "a.mp3"), "mine"); // a's free name is taken
    const before = Object.fromEntries(readdirSync(dir).map((n) => [n, readFileSync(join(dir, n))]));
    await handOver(a, b, c);
    const log = await convertAll("mp3", ["a.wav", "b.wav", "c.mp3"]);
    assert.doesNotMatch(log, /Error:|Could not auto-save/);
    for (const [name, bytes] of Object.entries(before)) assert.ok(readFileSync(join(dir, name)).equals(bytes), `${name} unchanged`);
    assert.deepEqual(readdirSync(dir).sort(), ["a (1).mp3", "a.mp3", "a.wav", "b.mp3", "b.wav", "c (1).mp3", "c.mp3"]);
    for (const out of ["a (1).mp3", "b.mp3", "c (1).mp3"]) assert.deepEqual(ffprobe(join(dir, out)), ["mp3"], out);
  });

  it("a failing conversion leaves no output in the folder, while the others of the batch are saved", async () => {
    const dir = folderOf("failing");
    const good = join(dir, "good.wav");
    const broken = join(dir, "broken.wav");
    tone(good);
    writeFileSync(broken, Buffer.alloc(4096, 7)); // not audio at all
    await handOver(good, broken);
    const log = await convertAll("flac", ["good.wav", "broken.wav"]);
    assert.match(log, /\[broken\.wav\] Error:/);
    assert.deepEqual(readdirSync(dir).sort(), ["broken.wav", "good.flac", "good.wav"]);
    assert.deepEqual(hiddenIn(dir), []);
    assert.match((await text(session, "notice")) ?? "", /failed to convert|Conversion failed/);
  });

  it("without automatic saving the result stays temporary, and Save's commit replaces only the picked file", async () => {
    // GTK's save dialog cannot be driven through WebDriver: the destination is
    // a file admitted the way the dialog admits its answer (here by a
    // hand-over), and the command the Save button runs after the dialog is
    // called through the page's channel.
    const dir = folderOf("manual");
    const picked = join(dir, "picked.mp3");
    writeFileSync(picked, "old bytes");
    await handOver(picked);
    const set = await session.invoke("plugin:store|set", { path: "settings.json", key: "auto_save_on_convert", value: { value: false } });
    assert.ok(set.ok, JSON.stringify(set));
    const wav = join(dir, "voice.wav");
    tone(wav);
    await handOver(wav);
    const log = await convertAll("mp3", ["voice.wav"]);
    const temporary = /Created temporary output file: (\S+\.mp3)/.exec(log)?.[1];
    assert.ok(temporary && existsSync(temporary), log);
    assert.deepEqual(readdirSync(dir).sort(), ["picked.mp3", "voice.wav"]);
    assert.equal(await text(session, "save"), "Save");

    const committed = await session.invoke("commit_conversion_output", { source: temporary, destination: picked });
    assert.ok(committed.ok, JSON.stringify(committed));
    assert.deepEqual(ffprobe(picked), ["mp3"]);
    assert.ok(readFileSync(picked).equals(readFileSync(temporary)));
    assert.deepEqual(readdirSync(dir).sort(), ["picked.mp3", "voice.wav"]);
    await session.invoke("plugin:store|set", { path: "settings.json", key: "auto_save_on_convert", value: { value: true } });
  });

  it("cancels a long run: no child is left and no partial output stays", async () => {
    const dir = folderOf("cancel");
    const wav = join(dir, "long.wav");
    tone(wav, 900);
    await session.execute(`document.querySelectorAll('[data-testid="file-row"] button').forEach((b) => b.click())`);
    await handOver(wav);
    await choose(session, "flac");
    const from = (await logText()).length;
    await click(session, "convert");
    const output = await waitFor("the temporary output", async () => /Created temporary output file: (\S+\.flac)/.exec((await logText()).slice(from))?.[1]);
    await waitFor("ffmpeg to run", async () => processesNaming(output).length > 0, 20000);
    await click(session, "convert");
    await waitFor("the cancel to end the run", async () => ((await text(session, "log")) ?? "").includes("Conversion cancelled"), 20000);
    await waitFor("the child to be gone", async () => processesNaming(output).length === 0, 10000);
    await sleep(200);
    assert.equal(existsSync(output), false, "the partial output was removed");
    assert.deepEqual(readdirSync(dir), ["long.wav"]);
    assert.equal(await text(session, "convert"), "Convert");
  });
});
