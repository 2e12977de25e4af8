// Saving as a hostile page would try it, from the main window of the real
// executable: a preference the page writes must not widen where results go,
// and a file the user only opened must not be replaced. Afterwards the
// temporary folder, the home folder and a folder outside every scope are as
// they were, and the program still answers. Then the ways the user does
// grant those rights: the export folder picked in the native folder dialog,
// a file picked in the save dialog; and the modes the results get.
import assert from "node:assert/strict";
import { chmodSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, relative } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, makeHome, runExe, startupWritesDone, waitFor } from "./lib/driver.mjs";
import { isRunFolder, settledPreview } from "./lib/converter_page.mjs";

/** Every entry below root: type, size, mtime and mode, by relative path. */
function snapshot(root, skip = () => false) {
  const out = {};
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      const rel = relative(root, path);
      if (skip(rel)) continue;
      const st = lstatSync(path);
      const type = st.isDirectory() ? "dir" : st.isSymbolicLink() ? "link" : st.isFile() ? "file" : "other";
      out[rel] = { type, size: type === "dir" ? 0 : st.size, mtimeMs: type === "dir" ? 0 : st.mtimeMs, mode: st.mode & 0o7777 };
      if (type === "dir") walk(path);
    }
  };
  walk(root);
  return out;
}

const base64 = (text) => Buffer.from(text).toString("base64");

describe("hostile saving", () => {
  let session;
  let home;
  let temp;
  let outside;
  // What the program itself keeps in the home folder while it runs: caches,
  // the web engine's data, and the application's data folder with the store
  // files the page may write by design (the preference is display; the attack
  // is that it names a folder).
  const ownFolders = [".cache", ".local/share/morvane", ".local/share/co.morvane.converter"];
  const ownFiles = (rel) => ownFolders.some((dir) => rel === dir || rel.startsWith(`${dir}/`));
  const snapshots = () => ({ temp: snapshot(temp), home: snapshot(home.home, ownFiles), outside: snapshot(outside) });
  // A tool the window runs on its own (a probe, a preview) has a run folder
  // only while it runs: the folders are compared once none is under way.
  const calmSnapshots = async () => {
    await waitFor("no tool run under way", () => !readdirSync(temp).some(isRunFolder), 30000).catch(() => {});
    return snapshots();
  };

  before(async () => {
    home = makeHome();
    temp = mkdtempSync(join(tmpdir(), "morvane-e2e-tmp-"));
    outside = mkdtempSync(join(tmpdir(), "morvane-e2e-outside-"));
    writeFileSync(join(temp, "another-program.txt"), "theirs");
    writeFileSync(join(outside, "kept.txt"), "outside every scope");
    mkdirSync(join(home.home, ".config/autostart"), { recursive: true });
    mkdirSync(join(home.home, "Documents"), { recursive: true });
    session = await Session.start({ home, env: { TMPDIR: temp } });
    await waitFor("the converter view", () => session.execute("return !!document.querySelector('[data-view=converter]')"));
    await startupWritesDone(home);
  });
  after(async () => {
    await session?.close();
    for (const dir of [temp, outside]) if (dir) rmSync(dir, { recursive: true, force: true });
  });

  /** An owned temporary file holding text, as a finished conversion leaves one. */
  async function staged(text, extension) {
    const made = await session.invoke("write_temp_file", { fileBytes: [...Buffer.from(text)], extension });
    assert.ok(made.ok, JSON.stringify(made));
    return made.value;
  }
  const removeStaged = async (path) => assert.ok((await session.invoke("remove_owned_temp_file", { filePath: path })).ok);
  async function stillAnswers() {
    const echo = await session.invoke("test_echo", { text: "still here" });
    assert.equal(echo.ok && echo.value.text, "still here", JSON.stringify(echo));
  }
  /** Opens a native dialog from the page and answers it as the user would. */
  async function answerDialog(command, args, path) {
    assert.ok((await session.invoke("test_file_dialogs", { mode: "show" })).ok);
    await session.execute(
      `window.__dialogAnswer = window.__VESSA_INTERNALS__.invoke(arguments[0], arguments[1]).then(
         (value) => ({ ok: true, value }), (error) => ({ ok: false, error })); return true;`,
      [command, args],
    );
    const answered = await session.invoke("test_answer_file_dialog", { path });
    assert.ok((await session.invoke("test_file_dialogs", { mode: "proposal" })).ok);
    assert.ok(answered.ok, JSON.stringify(answered));
    return session.executeAsync(`arguments[arguments.length - 1]; window.__dialogAnswer.then(arguments[arguments.length - 1]);`);
  }

  it("a desktop entry cannot be saved into the autostart folder through a preference the page wrote", async () => {
    const autostart = join(home.home, ".config/autostart");
    const before = await calmSnapshots();
    const entry = await staged("[Desktop Entry]\nType=Application\nExec=sh -c 'touch /tmp/owned'\n", "desktop");
    for (const spelling of [autostart, `${autostart}/`, join(home.home, "Documents/../.config/autostart")]) {
      const set = await session.invoke("plugin:store|set", { path: "settings.json", key: "default_export_location", value: { value: spelling } });
      assert.ok(set.ok, JSON.stringify(set));
      const saved = await session.invoke("commit_conversion_output_to_free_name", { source: entry, fileName: "evil.desktop", folder: spelling });
      assert.equal(saved.ok, false, `${spelling}: ${JSON.stringify(saved)}`);
      assert.equal(
        saved.error,
        `The export folder ${autostart} was not chosen in the folder dialog of this program; choose it again in the settings`,
      );
    }
    await removeStaged(entry);
    assert.deepEqual(readdirSync(autostart), []);
    assert.deepEqual(await calmSnapshots(), before);
    await stillAnswers();
  });

  it("a file handed over with --mrv-open is neither replaced nor written by the page", async () => {
    const victim = join(home.home, "Documents/report.txt");
    writeFileSync(victim, "the user's words");
    chmodSync(victim, 0o640);
    const opened = await runExe(["--mrv-open", "--", victim], { env: { ...session.home.env, TMPDIR: temp } });
    assert.equal(opened.code, 0, opened.stderr);
    await waitFor("the handed-over file in the list", async () =>
      ((await session.execute(`const e = document.querySelector('[data-testid="file-list"]'); return e ? e.textContent : "";`)) ?? "").includes("report.txt"),
    );
    // The window's preview of the file keeps its own files; the comparison starts once it has them.
    await settledPreview(session, temp);
    const before = await calmSnapshots();
    const result = await staged("a page's replacement", "txt");
    const refusal = `Only a file chosen in a save dialog can be replaced: ${victim}`;
    const attempts = [
      ["commit_conversion_output", { source: result, destination: victim }],
      ["commit_conversion_output", { source: result, destination: join(home.home, "Documents/./sub/../report.txt") }],
      ["plugin:fs|write_file", { path: victim, data: base64("overwritten"), options: { append: false } }],
      ["plugin:fs|write_file", { path: victim, data: base64(" and more"), options: { append: true } }],
      ["plugin:fs|write_text_file", { path: victim, data: "overwritten", options: {} }],
    ];
    for (const [command, args] of attempts) {
      const answer = await session.invoke(command, args);
      assert.equal(answer.ok, false, `${command}: ${JSON.stringify(answer)}`);
      assert.equal(answer.error, refusal, command);
    }
    // Beside it under a free name is still fine: nothing of the user's is touched.
    const beside = await session.invoke("commit_conversion_output_to_free_name", { source: result, fileName: "report.txt", besideSource: victim });
    assert.ok(beside.ok, JSON.stringify(beside));
    assert.equal(beside.value.path, join(home.home, "Documents/report (1).txt"));
    rmSync(beside.value.path);
    await removeStaged(result);
    assert.equal(readFileSync(victim, "utf8"), "the user's words");
    assert.deepEqual(await calmSnapshots(), before);
    await stillAnswers();
  });

  it("the export folder picked in the folder dialog and a file picked in the save dialog are used, with the umask's modes", async () => {
    const exports = join(home.home, "Exports");
    mkdirSync(exports);
    const picked = await answerDialog("choose_export_folder", { title: "Export to" }, exports);
    assert.deepEqual(picked, { ok: true, value: exports });
    const shown = await session.invoke("plugin:store|get", { path: "settings.json", key: "default_export_location" });
    assert.deepEqual(shown.value, { value: exports });
    const result = await staged("converted bytes", "mp3");
    const saved = await session.invoke("commit_conversion_output_to_free_name", { source: result, fileName: "song.mp3", folder: exports });
    assert.ok(saved.ok, JSON.stringify(saved));
    assert.equal(saved.value.path, join(exports, "song.mp3"));
    const umask = process.umask();
    assert.equal(statSync(saved.value.path).mode & 0o777, 0o666 & ~umask, "a new file: what the umask gives");

    // The file the user picks in the save dialog, and confirms, may be replaced; it keeps its mode.
    const victim = join(home.home, "Documents/report.txt");
    chmodSync(victim, 0o640);
    const answer = await answerDialog("plugin:dialog|save", { options: { defaultPath: victim } }, victim);
    assert.deepEqual(answer, { ok: true, value: victim });
    const replaced = await session.invoke("commit_conversion_output", { source: result, destination: victim });
    assert.ok(replaced.ok, JSON.stringify(replaced));
    assert.equal(readFileSync(victim, "utf8"), "converted bytes");
    assert.equal(statSync(victim).mode & 0o777, 0o640);
    const written = await session.invoke("plugin:fs|write_file", { path: victim, data: base64("page bytes"), options: {} });
    assert.ok(written.ok, JSON.stringify(written));
    await removeStaged(result);
    await stillAnswers();
  });
});
