// Where results go, asked as a user is asked: automatic saving opens the save
// dialog before anything converts (a cancel starts nothing), and an export
// folder picked with the settings' Browse still counts after a restart. The
// GTK choosers are the real ones, read and answered by the test build's
// commands. Also: every window shows the program's icon, and no picture of
// any window is broken.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { Session, makeHome, programsIn, waitFor } from "./lib/driver.mjs";
import { choose, click, closeSettings, handOver, openSettings, openSettingsGroup, ownedTemporaries, settledPreview, text, windowLog } from "./lib/converter_page.mjs";

const has = (name) => spawnSync("sh", ["-c", 'command -v "$0"', name]).status === 0;

const shownDialog = (session) => session.invoke("test_shown_file_dialog", {}).then((r) => (r.ok ? r.value : null));
const dialogs = async (session, mode) => assert.ok((await session.invoke("test_file_dialogs", { mode })).ok);

async function converterIn(home) {
  const session = await Session.start({ home });
  await waitFor("the converter view", () => session.execute("return !!document.querySelector('[data-view=converter]')"));
  return session;
}

const tone = (path) => execFileSync("ffmpeg", ["-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=d=1", path]);

describe("saving asked first", () => {
  it("one DOCX to PDF asks for the file at <input folder>/<base>.pdf first; a cancel starts nothing, an answer saves there", { skip: has("pandoc") && has("soffice") ? false : "needs pandoc and LibreOffice" }, async () => {
    const home = makeHome();
    const tmp = join(home.home, "tmp");
    mkdirSync(tmp);
    home.env.TMPDIR = tmp;
    const session = await converterIn(home);
    try {
      await dialogs(session, "show");
      const dir = join(home.home, "letters");
      mkdirSync(dir);
      writeFileSync(join(dir, "source.md"), "# Report\n\nThe quarter went well.\n");
      execFileSync("pandoc", [join(dir, "source.md"), "-o", join(dir, "report.docx")]);
      rmSync(join(dir, "source.md"));
      await handOver(session, join(dir, "report.docx"));
      await waitFor("the format pdf", async () => (await choose(session, "pdf")) === "pdf");
      const held = await settledPreview(session, tmp);
      const from = (await windowLog(session)).length;

      await click(session, "convert");
      const shown = await waitFor("the save dialog", () => shownDialog(session), 30000);
      assert.deepEqual(shown, { title: "Choose where to save converted file", action: "save", folder: dir, name: "report.pdf" });
      assert.ok((await session.invoke("test_cancel_file_dialog", {})).ok);
      await waitFor("the dialog to go", async () => (await shownDialog(session)) === null);
      assert.equal(await text(session, "convert"), "Convert");
      assert.deepEqual(readdirSync(dir), ["report.docx"]);

      // The same press again, answered with the proposal: exactly one run happens.
      await click(session, "convert");
      await waitFor("the save dialog again", () => shownDialog(session), 30000);
      assert.ok((await session.invoke("test_answer_file_dialog", { path: join(dir, "report.pdf") })).ok);
      await waitFor("the saved PDF", async () => existsSync(join(dir, "report.pdf")) && (await text(session, "convert")) === "Convert", 120000);
      assert.equal(readFileSync(join(dir, "report.pdf")).subarray(0, 5).toString(), "%PDF-");
      const log = (await windowLog(session)).slice(from);
      assert.equal(log.split("=== Converting files from original paths: ===").length - 1, 1, log);
      assert.deepEqual(readdirSync(dir).sort(), ["report.docx", "report.pdf"]);
      // Nothing of the cancelled start was left behind either.
      await waitFor("the run's temporaries to go", async () => (await settledPreview(session, tmp)).length <= held.length, 30000).catch(() => {
        throw new Error(`left: ${ownedTemporaries(tmp).join(", ")}`);
      });
    } finally {
      await session.close();
    }
  });

  it("an export folder picked with Browse in the settings is still used after a restart", { skip: has("ffmpeg") ? false : "needs ffmpeg" }, async () => {
    const home = makeHome();
    const removeHome = home.remove;
    home.remove = () => {};
    const exports = join(home.home, "exports");
    const sources = join(home.home, "sources");
    mkdirSync(exports);
    mkdirSync(sources);
    tone(join(sources, "tone.wav"));
    let session = await converterIn(home);
    try {
      await dialogs(session, "show");
      await handOver(session, join(sources, "tone.wav"));
      assert.equal(await choose(session, "mp3"), "mp3");
      const dialog = await openSettings(session);
      assert.equal(await openSettingsGroup(session, "saving"), true);
      const field = `[data-settings-group="saving"] input[type="text"]`;
      const lastLocation = `[data-settings-group="saving"] input[type="checkbox"]`;
      await waitFor("the preferences to load", () => session.execute(`return !document.querySelector('${lastLocation}').disabled`));
      await session.execute(`document.querySelector('${lastLocation}').click()`);
      await waitFor("Browse to be enabled", () =>
        session.execute(`return [...document.querySelectorAll('[data-settings-group="saving"] button')].some((b) => b.textContent === "Browse" && !b.disabled)`));
      await session.execute(`[...document.querySelectorAll('[data-settings-group="saving"] button')].find((b) => b.textContent === "Browse").click()`);
      const shown = await waitFor("the folder dialog", () => shownDialog(session), 30000);
      assert.equal(shown.action, "folder");
      assert.equal(shown.title, "Select default export location");
      assert.ok((await session.invoke("test_answer_file_dialog", { path: exports })).ok);
      await waitFor("the picked folder in the field", async () => (await session.execute(`return document.querySelector('${field}').value`)) === exports);
      await closeSettings(session, dialog);
      // The pick went through the program's own dialog record, not only the preference.
      assert.deepEqual(JSON.parse(readFileSync(join(home.dataDir, ".export-folders.json"), "utf8")).folders, [exports]);
      await session.close();

      session = await converterIn(home);
      await dialogs(session, "show");
      // A save into the export folder without a dialog is still admitted after the restart.
      const staged = await session.invoke("write_temp_file", { fileBytes: [...Buffer.from("kept")], extension: "txt" });
      assert.ok(staged.ok, JSON.stringify(staged));
      const placed = await session.invoke("commit_conversion_output_to_free_name", { source: staged.value, fileName: "note.txt", folder: exports });
      assert.deepEqual(placed, { ok: true, value: { path: join(exports, "note.txt") } });
      await session.invoke("remove_owned_temp_file", { filePath: staged.value });

      // And automatic saving proposes it and saves there.
      await handOver(session, join(sources, "tone.wav"));
      assert.equal(await choose(session, "mp3"), "mp3");
      await click(session, "convert");
      const asked = await waitFor("the save dialog", () => shownDialog(session), 30000);
      assert.deepEqual([asked.action, asked.folder, asked.name], ["save", exports, "tone.mp3"]);
      assert.ok((await session.invoke("test_answer_file_dialog", { path: join(exports, "tone.mp3") })).ok);
      await waitFor("the saved MP3", async () => existsSync(join(exports, "tone.mp3")) && (await text(session, "convert")) === "Convert", 60000);
      assert.deepEqual(readdirSync(exports).sort(), ["note.txt", "tone.mp3"]);
      assert.deepEqual(readdirSync(sources), ["tone.wav"]);
    } finally {
      await session.close();
      removeHome();
    }
  });
});

describe("the program's icon", () => {
  /** The mapped X windows of the program that runs in this home (other tests' programs share the display). */
  const ourWindows = (home) =>
    programsIn(home).flatMap((pid) => {
      const found = spawnSync("xdotool", ["search", "--onlyvisible", "--pid", String(pid)], { encoding: "utf8" }).stdout.trim();
      return found ? found.split("\n") : [];
    });
  /** The sizes in the window's _NET_WM_ICON and whether each picture's middle is opaque. */
  const iconOf = (id) => {
    const out = spawnSync("xprop", ["-id", id, "-notype", "32c", "_NET_WM_ICON"], { encoding: "utf8", maxBuffer: 64 * 1024 * 1024 }).stdout;
    const numbers = (out.split("=")[1] ?? "").split(",").map((n) => Number(n.trim())).filter((n) => Number.isFinite(n));
    const sizes = [];
    for (let at = 0; at + 2 <= numbers.length; ) {
      const [w, h] = [numbers[at], numbers[at + 1]];
      if (!w || !h) break;
      const middle = numbers[at + 2 + Math.floor(h / 2) * w + Math.floor(w / 2)];
      sizes.push(`${w}x${h}${middle >>> 24 === 255 ? "" : " clear"}`);
      at += 2 + w * h;
    }
    return sizes;
  };

  it("every window has it, and no window shows a broken picture", { skip: has("xdotool") && has("xprop") ? false : "needs xdotool and xprop" }, async () => {
    const session = await Session.start();
    try {
      await waitFor("the converter view", () => session.execute("return !!document.querySelector('[data-view=converter]')"));
      const labels = ["main", "settings", "log", "tool-setup", "update", "right-click-setup"];
      for (const label of labels.slice(1)) assert.deepEqual(await session.invoke("test_open_window", { label }), { ok: true, value: null });
      for (const label of labels) {
        await session.switchToLabel(label);
        await waitFor(`${label} to mount`, () => session.execute("return document.getElementById('root')?.childElementCount > 0"));
        const broken = await waitFor(`${label}'s pictures to load`, async () => {
          const state = await session.execute(`return [...document.images].map((i) => [i.getAttribute("src"), i.complete, i.naturalWidth])`);
          return state.every(([, complete]) => complete) ? state.filter(([, , width]) => width === 0).map(([src]) => src) : null;
        });
        assert.deepEqual(broken, [], `${label}: broken pictures`);
      }
      // The update and right-click windows draw the icon itself.
      for (const label of ["update", "right-click-setup"]) {
        await session.switchToLabel(label);
        assert.equal(await session.execute(`return [...document.images].filter((i) => i.getAttribute("src") === "/app-icon.png" && i.naturalWidth === 256).length`), 1, label);
      }
      const windows = await waitFor("six mapped windows", () => {
        const found = ourWindows(session.home.home);
        return found.length >= labels.length ? found : null;
      });
      for (const id of windows) assert.deepEqual(iconOf(id), ["32x32", "128x128", "256x256"], `window ${id}`);
    } finally {
      await session.close();
    }
  });
});
