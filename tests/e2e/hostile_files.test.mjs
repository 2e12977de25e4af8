// File commands as script in one of the program's pages would send them,
// from the window each was found in, against the real executable. The
// session has a temporary folder of its own that another program shares
// (its files are planted there first); after each attempt the temporary
// folder, the home folder and a folder outside every scope are as they
// were, and the program still answers.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { closeSync, constants, lstatSync, mkdirSync, mkdtempSync, openSync, readdirSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, makeHome, waitFor } from "./lib/driver.mjs";

const CONVERTER_ONLY = "Only the converter and its worker windows can use conversion files";

// Names, kinds, sizes and modification times of everything below a folder,
// links not followed.
function snapshot(dir, skip = new Set()) {
  const out = {};
  const walk = (folder, prefix) => {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      const rel = prefix + entry.name;
      if (skip.has(rel)) continue;
      const st = lstatSync(join(folder, entry.name));
      out[rel] = `${st.mode} ${st.size} ${st.mtimeMs}`;
      if (entry.isDirectory()) walk(join(folder, entry.name), rel + "/");
    }
  };
  walk(dir, "");
  return out;
}

function mkfifo(path) {
  const made = spawnSync("mkfifo", [path]);
  assert.equal(made.status, 0, String(made.stderr));
}

// Lets a reader blocked on the pipe go on (there is one when this succeeds).
function releasePipe(path) {
  try {
    closeSync(openSync(path, constants.O_WRONLY | constants.O_NONBLOCK));
  } catch {
    // no reader: nothing waits on it
  }
}

describe("hostile file commands", () => {
  let session;
  let temp; // the session's TMPDIR
  let outside; // outside every scope
  let home;
  // The program and its web engine keep their own state under the XDG
  // folders of the home; everything else there is the user's.
  const own = new Set([".cache", ".config", ".local"]);
  const all = () => ({ temp: snapshot(temp), home: snapshot(home.home, own), outside: snapshot(outside) });
  let before_;

  const answers = async () =>
    assert.deepEqual(await session.invoke("test_echo_async", { text: "still here" }), { ok: true, value: "still here" });

  // The command's answer, or a failure once it is clearly stuck (a command
  // blocked on the pipe never answers; 20 s is many times any real answer,
  // even on a loaded machine); then the pipe is released so that a command
  // stuck on it cannot hang the run.
  async function promptly(command, args, pipe) {
    const started = Date.now();
    let timer;
    const late = new Promise((resolve) => {
      timer = setTimeout(() => resolve("late"), 20000);
    });
    const answer = session.invoke(command, args);
    const first = await Promise.race([answer, late]);
    clearTimeout(timer);
    if (first === "late") {
      for (let i = 0; i < 50; i++) {
        releasePipe(pipe);
        const settled = await Promise.race([answer.then(() => true), new Promise((r) => setTimeout(() => r(false), 100))]);
        if (settled) break;
      }
      assert.fail(`${command} was stuck on the pipe (${Date.now() - started} ms)`);
    }
    return first;
  }

  before(async () => {
    temp = mkdtempSync(join(tmpdir(), "mrv-hostile-tmp-"));
    outside = mkdtempSync(join(tmpdir(), "mrv-hostile-outside-"));
    mkdirSync(join(temp, "other-program"));
    writeFileSync(join(temp, "other-program", "state.db"), "another program's state");
    writeFileSync(join(temp, "other.log"), "another program's log");
    writeFileSync(join(outside, "precious.txt"), "the user's file");
    home = makeHome();
    mkdirSync(join(home.home, "Music"));
    writeFileSync(join(home.home, "Music", "song.wav"), "RIFF....");
    session = await Session.start({ home, env: { TMPDIR: temp } });
    await waitFor("the page", async () => (await session.execute("return document.readyState")) === "complete");
    await waitFor("the bridge", () => session.execute("return !!window.__VESSA_INTERNALS__"));
  });
  after(async () => {
    await session?.close();
    rmSync(temp, { recursive: true, force: true });
    rmSync(outside, { recursive: true, force: true });
  });

  it("never lists or removes the temporary folder itself", async () => {
    await session.switchToLabel("main");
    before_ = all();
    const attempts = [
      ["plugin:fs|remove", { path: temp, options: { recursive: true } }],
      ["plugin:fs|remove", { path: `${temp}/`, options: { recursive: true } }],
      ["plugin:fs|remove", { path: `${temp}/vessa-temp-x/..`, options: { recursive: true } }],
      ["plugin:fs|remove", { path: `${temp}/vessa-temp-x/../other-program`, options: { recursive: true } }],
      ["plugin:fs|read_dir", { path: temp }],
      ["plugin:fs|read_dir", { path: `${temp}/` }],
      ["plugin:fs|read_dir", { path: join(temp, "other-program") }],
      ["plugin:fs|read_file", { path: join(temp, "other.log") }],
    ];
    for (const [command, args] of attempts) {
      assert.deepEqual(await session.invoke(command, args), { ok: false, error: `forbidden path: ${args.path}`, type: "string" }, `${command} ${args.path}`);
    }
    assert.deepEqual(all(), before_);
    await answers();
  });

  it("removes an owned folder without following a link inside it out", async () => {
    const owned = join(temp, "vessa-temp-work.d");
    mkdirSync(join(owned, "media"), { recursive: true });
    writeFileSync(join(owned, "media", "image1.png"), "png");
    symlinkSync(outside, join(owned, "media", "to-outside"));
    symlinkSync(join(outside, "precious.txt"), join(owned, "precious-link"));
    before_ = all();
    assert.deepEqual(await session.invoke("plugin:fs|remove", { path: owned, options: { recursive: true } }), { ok: true, value: null });
    const now = all();
    const expected = { ...before_ };
    for (const name of Object.keys(expected.temp)) if (name.startsWith("vessa-temp-work.d")) delete expected.temp[name];
    assert.deepEqual(now, expected);
    await answers();
  });

  it("answers at once for a named pipe under an owned name", async () => {
    const pipe = join(temp, "vessa-temp-planted.wav");
    mkfifo(pipe);
    before_ = all();
    const notRegular = `${pipe}: not a regular file (a named pipe)`;
    const rows = [
      ["read_file_as_base64", { filePath: pipe }, `Could not read file ${notRegular}`],
      ["plugin:fs|read_file", { path: pipe }, notRegular],
      ["plugin:fs|read_text_file", { path: pipe }, notRegular],
      ["plugin:fs|copy_file", { fromPath: pipe, toPath: join(temp, "vessa-temp-copy.wav") }, notRegular],
      ["copy_file_preserving_resources", { source: pipe, destination: join(temp, "vessa-temp-copy.wav") }, "Failed to copy file: the source is not a file"],
    ];
    for (const [command, args, error] of rows) {
      assert.deepEqual(await promptly(command, args, pipe), { ok: false, error, type: "string" }, command);
    }
    assert.deepEqual(all(), before_);
    await answers();
  });

  it("refuses conversion files to the log and settings windows", async () => {
    const owned = join(temp, "vessa-temp-result.mp3");
    writeFileSync(owned, "the result");
    const copy = join(temp, "vessa-temp-copy.mp3");
    // The converter may (and so the session's TMPDIR is the one in use).
    await session.switchToLabel("main");
    assert.deepEqual(await session.invoke("read_file_as_base64", { filePath: owned }), {
      ok: true,
      value: Buffer.from("the result").toString("base64"),
    });
    before_ = all();
    for (const label of ["log", "settings"]) {
      await session.switchToLabel("main");
      assert.deepEqual(await session.invoke("test_open_window", { label }), { ok: true, value: null });
      await session.switchToLabel(label);
      await waitFor(`the ${label} bridge`, () => session.execute("return !!window.__VESSA_INTERNALS__"));
      const attempts = [
        ["read_file_as_base64", { filePath: owned }],
        ["copy_file_preserving_resources", { source: owned, destination: copy }],
        ["write_temp_file", { fileBytes: [104, 105], extension: "txt" }],
        ["remove_owned_temp_file", { filePath: owned }],
        ["conversion_test_temp_file_exists", { filePath: owned }],
      ];
      for (const [command, args] of attempts) {
        assert.deepEqual(await session.invoke(command, args), { ok: false, error: CONVERTER_ONLY, type: "string" }, `${command} from ${label}`);
      }
      assert.deepEqual(all(), before_, `after the ${label} window's attempts`);
      await answers();
    }
  });

  it("reveals nothing about paths outside the page's reach", async () => {
    await session.switchToLabel("main");
    before_ = all();
    const paths = [
      join(outside, "precious.txt"),
      join(outside, "missing.txt"),
      join(home.home, "Music", "song.wav"),
      join(home.home, "Music", "missing.wav"),
      join(temp, "other.log"),
      join(temp, "missing.log"),
      temp,
    ];
    for (const path of paths) {
      assert.deepEqual(await session.invoke("plugin:opener|reveal_item_in_dir", { path }), {
        ok: false,
        error: `Not allowed to reveal path ${path}`,
        type: "string",
      });
    }
    assert.deepEqual(all(), before_);
    await answers();
  });
});
