// The main window's conversion road with the real executable and the real
// ffmpeg: files handed over with "--mrv-open", converted and saved beside
// their sources, a batch under free names, failures and cancels that leave
// nothing behind.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, makeHome, runExe, sleep, waitFor } from "./lib/driver.mjs";
import { choose, click, closeSettings, installPrompt, listedNames, openSettings, text, windowLog } from "./lib/converter_page.mjs";

const ffprobe = (path) =>
  JSON.parse(execFileSync("ffprobe", ["-v", "error", "-show_entries", "stream=codec_name", "-of", "json", path], { encoding: "utf8" }))
    .streams.map((s) => s.codec_name);

const audioStream = (path) =>
  JSON.parse(
    execFileSync("ffprobe", ["-v", "error", "-select_streams", "a:0", "-show_entries", "stream=codec_name,sample_rate,bit_rate", "-of", "json", path], {
      encoding: "utf8",
    }),
  ).streams[0];

/** Types into a field the way a user does: focus, input, leave. */
const typeInto = (session, label, value) =>
  session.execute(
    `const e = document.querySelector('[aria-label="' + arguments[0] + '"]');
     if (!e) return false;
     e.focus();
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(e, arguments[1]);
     e.dispatchEvent(new Event("input", { bubbles: true }));
     e.blur();
     return e.value;`,
    [label, value],
  );
/**
 * Types into a field and waits until it shows `shown`: in the settings window
 * a field shows what the converter sent back, which arrives a moment later.
 */
const typeUntil = async (session, label, value, shown) => {
  assert.notEqual(await typeInto(session, label, value), false, `no field ${label}`);
  await waitFor(`the field ${label} to show ${shown}`, () =>
    session.execute(`return document.querySelector('[aria-label="' + arguments[0] + '"]')?.value === arguments[1]`, [label, shown]),
  );
};
/** Opens the in-page drop-down with this label and picks the entry with this text. */
const pickFromMenu = async (session, label, entry) => {
  await session.execute(`document.querySelector('button[aria-label="' + arguments[0] + '"]').click()`, [label]);
  return waitFor(`the entry ${entry}`, () =>
    session.execute(
      `const b = [...document.querySelectorAll('[role="listbox"] button')].find((b) => b.textContent === arguments[0]);
       if (!b) return false; b.click(); return true;`,
      [entry],
    ),
  );
};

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
      const listed = await listedNames(session);
      return paths.every((p) => listed.includes(p.split("/").pop()));
    });
  }

  const tone = (path, seconds = 1) =>
    execFileSync("ffmpeg", ["-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", `sine=d=${seconds}`, path]);
  const folderOf = (name) => {
    const dir = join(home.home, name);
    mkdirSync(dir);
    return dir;
  };
  const logText = () => windowLog(session);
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
  /** A fresh tone in its own folder as the only file of the view. */
  async function soleSource(folder, name, seconds) {
    const dir = folderOf(folder);
    const wav = join(dir, name);
    tone(wav, seconds);
    await session.execute(`document.querySelectorAll('[data-testid="file-row"] button').forEach((b) => b.click())`);
    await handOver(wav);
    return { dir, wav };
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
    // GTK's save dialog cannot be driven through WebDriver: the test build's
    // test_answer_file_dialog answers it as the user would, and the command
    // the Save button runs after the dialog is called through the page's
    // channel. The file was handed over first: opening alone lets nothing
    // replace it, the save dialog's answer does.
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

    const opened = await session.invoke("commit_conversion_output", { source: temporary, destination: picked });
    assert.equal(opened.error, `Only a file chosen in a save dialog can be replaced: ${picked}`);
    assert.equal(readFileSync(picked, "utf8"), "old bytes");
    assert.ok((await session.invoke("test_file_dialogs", { mode: "show" })).ok);
    await session.execute(
      `window.__saveAnswer = window.__VESSA_INTERNALS__.invoke("plugin:dialog|save", { options: { defaultPath: arguments[0] } }); return true;`,
      [picked],
    );
    assert.ok((await session.invoke("test_answer_file_dialog", { path: picked })).ok);
    assert.ok((await session.invoke("test_file_dialogs", { mode: "proposal" })).ok);
    assert.equal(await session.executeAsync(`window.__saveAnswer.then(arguments[arguments.length - 1]);`), picked);
    const committed = await session.invoke("commit_conversion_output", { source: temporary, destination: picked });
    assert.ok(committed.ok, JSON.stringify(committed));
    assert.deepEqual(ffprobe(picked), ["mp3"]);
    assert.ok(readFileSync(picked).equals(readFileSync(temporary)));
    assert.deepEqual(readdirSync(dir).sort(), ["picked.mp3", "voice.wav"]);
    await session.invoke("plugin:store|set", { path: "settings.json", key: "auto_save_on_convert", value: { value: true } });
  });

  it("settings changed in the view reach the output, and a changed setting hides Save until the next run", async () => {
    const { dir } = await soleSource("settings", "voice.wav", 2);
    assert.equal(await choose(session, "mp3"), "mp3");
    let dialog = await openSettings(session);
    await waitFor("the settings of WAV to MP3", () => session.execute(`return !!document.querySelector('[data-setting="b:a"]')`));
    await typeUntil(session, "Audio bitrate (kbps) value", "64", "64");
    await pickFromMenu(session, "Audio sampling rate (Hz)", "22050");
    await closeSettings(session, dialog);
    const log = await convertAll("mp3", ["voice.wav"]);
    assert.match(log, /\[voice\.wav\] Conversion completed successfully/);
    const out = audioStream(join(dir, "voice.mp3"));
    assert.deepEqual([out.codec_name, out.sample_rate, out.bit_rate], ["mp3", "22050", "64000"]);
    assert.equal(await text(session, "save"), "Saved");

    // A typed value beyond the slider's range is held at its maximum; any change hides the results.
    dialog = await openSettings(session);
    await typeUntil(session, "Audio bitrate (kbps) value", "9999", "320");
    // The automatic entry, named by the source's own rate (MP3 at 22050 Hz stops at 160 kbps).
    await pickFromMenu(session, "Audio sampling rate (Hz)", "44100");
    await closeSettings(session, dialog);
    assert.equal(await text(session, "save"), null);
    await convertAll("mp3", ["voice.wav"]);
    const second = audioStream(join(dir, "voice (1).mp3"));
    assert.deepEqual([second.sample_rate, second.bit_rate], ["44100", "320000"]);
  });

  it("a Convert pressed as the files appear runs with their target's defaults and lists its results", async () => {
    // Pressed the moment the row shows, before the settings have published
    // their defaults for these files: the run waits for them, so the defaults
    // arriving do not count as a change made during the run, and the results
    // stay listed with Save.
    const dir = folderOf("at-once");
    const png = join(dir, "pane.png");
    execFileSync("convert", ["-size", "64x40", "xc:none", "-fill", "red", "-draw", "rectangle 8,8 55,31", png]);
    await soleSource("at-once-before", "before.wav", 1);
    assert.equal(await choose(session, "mp3"), "mp3");
    const before = (await logText()).length;
    await session.execute(
      `document.querySelectorAll('[data-testid="file-row"] button').forEach((b) => b.click());
       const watch = new MutationObserver(() => {
         if (!document.querySelector('[data-testid="file-row"]')) return;
         watch.disconnect();
         window.__pressedWith = document.querySelector('[data-testid="format"]').value;
         document.querySelector('[data-testid="convert"]').click();
       });
       watch.observe(document.body, { subtree: true, childList: true });`,
    );
    const r = await runExe(["--mrv-open", "--", png], { env: session.home.env });
    assert.equal(r.code, 0, r.stderr);
    const log = await waitFor("the run to end", async () => {
      const l = (await logText()).slice(before);
      return /\[pane\.png\] (Conversion completed successfully|Error:)/.test(l) && (await text(session, "convert")) === "Convert" ? l : null;
    }, 60000);
    assert.equal(await session.execute("return window.__pressedWith"), "jpg");
    assert.match(log, /\[pane\.png\] Local ImageMagick command: magick \S+pane\.png -background white -flatten /, log);
    assert.deepEqual(readdirSync(dir).sort(), ["pane.jpg", "pane.png"]);
    // The transparent corner, flattened onto white (unflattened it is black).
    const corner = execFileSync("convert", [join(dir, "pane.jpg"), "-crop", "4x4+0+0", "+repage", "-format", "%[fx:int(255*mean)]", "info:"], { encoding: "utf8" });
    assert.ok(Number(corner) > 240, `corner ${corner}`);
    assert.equal(await text(session, "result-list"), "pane.jpg");
  });

  it("an untouched audio bitrate shows the bitrate the file gets, also from an 11 kHz mono source", async () => {
    const dir = folderOf("default-bitrate");
    const wav = join(dir, "low.wav");
    execFileSync("ffmpeg", ["-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=d=2:sample_rate=11025", "-ac", "1", wav]);
    await session.execute(`document.querySelectorAll('[data-testid="file-row"] button').forEach((b) => b.click())`);
    await handOver(wav);
    // Another target first: the bitrate the earlier test typed for MP3 goes with the pair's settings.
    assert.equal(await choose(session, "flac"), "flac");
    const log = await convertAll("mp3", ["low.wav"]);
    assert.match(log, /\[low\.wav\] Conversion completed successfully/);
    assert.match(log, /-b:a 64k/);
    const shown = await session.execute(`return document.querySelector('[data-quick-setting-row][data-setting="b:a"] input[type=range]')?.value ?? null`);
    const out = audioStream(join(dir, "low.mp3"));
    assert.deepEqual([shown, out.bit_rate], ["64", "64000"]);
  });

  it("the resize editor's width reaches a still taken from a video", async () => {
    const dir = folderOf("resize");
    const clip = join(dir, "clip.mp4");
    execFileSync("ffmpeg", ["-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=128x96:d=1", "-pix_fmt", "yuv420p", clip]);
    await session.execute(`document.querySelectorAll('[data-testid="file-row"] button').forEach((b) => b.click())`);
    await handOver(clip);
    assert.equal(await choose(session, "jpg"), "jpg");
    const dialog = await openSettings(session);
    // The settings shown are those of the pair the converter holds.
    await waitFor("the settings of MP4 to JPG", async () => (await session.invoke("plugin:window|title", {})).value === "Settings for MP4 to JPG");
    await waitFor("the resize editor", () => session.execute(`return !!document.querySelector('[data-setting="resize"] input[type=checkbox]')`));
    await session.execute(
      `const box = document.querySelector('[data-setting="resize"] input[type=checkbox]'); box.click();
       const mode = document.querySelector('select[aria-label="Image size"]');
       Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(mode, "width");
       mode.dispatchEvent(new Event("change", { bubbles: true }));`,
    );
    await typeUntil(session, "Width", "32", "32");
    await closeSettings(session, dialog);
    // The settings reach the main window a moment after Done; its preview is redone with them.
    await waitFor("the preview at the new width", () =>
      session.execute(`const i = document.querySelector('.portable-after img'); return !!i && i.complete && i.naturalWidth === 32;`), 30000);
    const log = await convertAll("jpg", ["clip.mp4"]);
    assert.match(log, /\[clip\.mp4\] Conversion completed successfully/);
    const size = JSON.parse(
      execFileSync("ffprobe", ["-v", "error", "-show_entries", "stream=width,height", "-of", "json", join(dir, "clip.jpg")], { encoding: "utf8" }),
    ).streams[0];
    assert.deepEqual([size.width, size.height], [32, 24]);
  });

  it("a pick made a second after the file appears is the format converted, not the one remembered", async () => {
    const dir = folderOf("late-pick");
    const [first, second] = ["first.wav", "second.wav"].map((n) => join(dir, n));
    tone(first);
    tone(second);
    await session.execute(`document.querySelectorAll('[data-testid="file-row"] button').forEach((b) => b.click())`);
    await handOver(first);
    await convertAll("mp3", ["first.wav"]);
    await session.execute(`document.querySelectorAll('[data-testid="file-row"] button').forEach((b) => b.click())`);
    await handOver(second);
    // The remembered pick for WAV comes back with the file; the user picks another a second later.
    assert.equal(await session.execute(`return document.querySelector('[data-testid="format"]').value`), "mp3");
    await sleep(1000);
    assert.equal(await choose(session, "ogg"), "ogg");
    const from = (await logText()).length;
    await click(session, "convert");
    await waitFor("the run", async () => (await logText()).slice(from).includes("[second.wav] Conversion completed successfully") && (await text(session, "convert")) === "Convert", 60000);
    assert.equal(await session.execute(`return document.querySelector('[data-testid="format"]').value`), "ogg");
    assert.deepEqual(readdirSync(dir).sort(), ["first.mp3", "first.wav", "second.ogg", "second.wav"]);
  });

  it("the picker finds a format by its first letters and tells a multi-step route", async () => {
    const dir = folderOf("search");
    const png = join(dir, "dot.png");
    execFileSync("convert", ["-size", "8x8", "xc:red", png]);
    await session.execute(`document.querySelectorAll('[data-testid="file-row"] button').forEach((b) => b.click())`);
    await handOver(png);
    const found = await session.execute(
      `document.querySelector('[data-testid="format"]').click();
       const search = document.querySelector('[data-testid="format-menu"] input[type="search"]');
       Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(search, "we");
       search.dispatchEvent(new Event("input", { bubbles: true }));
       return [...document.querySelectorAll('[data-testid="format-menu"] [role="option"]')].map((o) => o.dataset.value);`,
    );
    assert.ok(found.includes("webp"), found.join(","));
    assert.ok(found.every((f) => f.includes("we")), found.join(","));
    await session.execute(`document.querySelector('[data-testid="format-menu"] [role="option"][data-value="webp"]').click()`);
    assert.equal(await session.execute(`return document.querySelector('[data-testid="format"]').value`), "webp");
    const via = await session.execute(
      `document.querySelector('[data-testid="format"]').click();
       const entry = [...document.querySelectorAll('[data-testid="format-menu"] [role="option"]')].find((o) => o.textContent.includes("(via "));
       const text = entry ? entry.textContent : null;
       document.querySelector('[data-testid="format"]').click();
       return text;`,
    );
    assert.match(via ?? "", /^[A-Z0-9]+.*\(via [A-Z0-9 _]+( → [A-Z0-9 _]+)*\)$/);
  });

  it("cancels a long run: no child is left and no partial output stays", async () => {
    const { dir } = await soleSource("cancel", "long.wav", 900);
    assert.equal(await choose(session, "flac"), "flac");
    const from = (await logText()).length;
    await click(session, "convert");
    // The preview of the long source is stopped first, and the run probes the source and FFmpeg's encoders.
    const output = await waitFor("the temporary output", async () => /Created temporary output file: (\S+\.flac)/.exec((await logText()).slice(from))?.[1], 60000).catch(
      async (error) => assert.fail(`${error.message}; the button: ${await text(session, "convert")}; the log: ${(await logText()).slice(from)}`),
    );
    // FFmpeg writes inside its run's own folder; it is found by the source it reads.
    const source = join(dir, "long.wav");
    await waitFor("ffmpeg to run", async () => processesNaming(source).length > 0, 20000);
    await click(session, "convert");
    await waitFor("the cancel to end the run", async () => (await logText()).includes("Conversion cancelled"), 20000);
    await waitFor("the child to be gone", async () => processesNaming(source).length === 0, 10000);
    await sleep(200);
    assert.equal(existsSync(output), false, "the partial output was removed");
    assert.deepEqual(readdirSync(dir), ["long.wav"]);
    await waitFor("Convert to come back", async () => (await text(session, "convert")) === "Convert", 10000);
  });
});

describe("converter view without FFmpeg", () => {
  let session;
  before(async () => {
    // The program looks for its own FFmpeg first; an own FFmpeg that cannot
    // be started is what a user with a broken install has. After that failed
    // start the tool is detected again, so no FFmpeg may be on PATH either:
    // the program keeps a PATH that holds only the WebDriver.
    const home = makeHome();
    mkdirSync(join(home.home, ".morvane/ffmpeg"), { recursive: true });
    writeFileSync(join(home.home, ".morvane/ffmpeg/ffmpeg"), "not a program", { mode: 0o644 });
    const bin = join(home.home, "bin");
    mkdirSync(bin);
    const driver = process.env.WEBKIT_WEBDRIVER ?? "WebKitWebDriver";
    symlinkSync(execFileSync("sh", ["-c", 'command -v "$0"', driver], { encoding: "utf8" }).trim(), join(bin, driver.split("/").pop()));
    home.env.PATH = bin;
    home.env.MORVANE_TEST_KEEP_PATH = "1";
    session = await Session.start({ home });
    await waitFor("the converter view", () => session.execute("return !!document.querySelector('[data-view=converter]')"));
  });
  after(() => session?.close());

  it("offers to install the tool a conversion lacks, before the run or after its failed start", async () => {
    const dir = join(session.home.home, "missing");
    mkdirSync(dir);
    const wav = join(dir, "tone.wav");
    execFileSync("ffmpeg", ["-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=d=1", wav]);
    const r = await runExe(["--mrv-open", "--", wav], { env: session.home.env });
    assert.equal(r.code, 0, r.stderr);
    await waitFor("the file in the list", async () => ((await text(session, "file-list")) ?? "").includes("tone.wav"));
    assert.equal(await choose(session, "mp3"), "mp3");
    await click(session, "convert");
    const prompt = () => installPrompt(session);
    const failed = async () => (await windowLog(session)).includes("[tone.wav] Error:");
    let shown = await waitFor("the install prompt", prompt, 30000).catch(async (e) => {
      throw new Error(`${e.message}\n${await windowLog(session)}`);
    });
    // Where detection does not report FFmpeg the prompt comes before the run;
    // "Try anyway" runs it, and the failed start brings the prompt back.
    if (!(await failed())) {
      assert.match(shown, /WAV → MP3 needs FFmpeg/);
      await click(session, "tool-prompt-skip");
      await waitFor("the failed start", failed, 30000);
      shown = await waitFor("the prompt after the failure", prompt, 30000);
    }
    assert.match(shown, /WAV → MP3 needs FFmpeg/);
    assert.match(shown, /aren't available as downloads|Add it now/);
    assert.match(await windowLog(session), /\[tone\.wav\] Error: .*FFmpeg/i);
    assert.equal(await text(session, "notice"), null, "no failure message besides the prompt");
    await click(session, "tool-prompt-cancel");
    await waitFor("the prompt to go", async () => (await prompt()) === null);
    assert.equal(await text(session, "convert"), "Convert");
    assert.deepEqual(readdirSync(dir), ["tone.wav"]);
  });
});
