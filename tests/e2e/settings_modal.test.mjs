// The settings dialog of the main window with the real executable: a
// preference written to settings.json and read by the next batch, the
// arguments string reaching the tool, and a window button whose command is
// refused showing its failure line.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, afterEach, before, describe, it } from "node:test";
import { sleep, waitFor } from "./lib/driver.mjs";
import {
  choose,
  click,
  closeSettings,
  handOver,
  openSettings,
  openSettingsGroup,
  slideTo,
  startConverter,
  text,
  windowLog,
} from "./lib/converter_page.mjs";

const tone = (path, seconds) =>
  execFileSync("ffmpeg", ["-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", `sine=frequency=440:duration=${seconds}`, "-ac", "2", path]);

/** The ffmpeg children writing into this folder. */
const runningInto = (folder) => {
  try {
    return execFileSync("pgrep", ["-f", `ffmpeg.*${folder}`], { encoding: "utf8" }).trim().split("\n").filter(Boolean).length;
  } catch {
    return 0;
  }
};

describe("settings dialog", () => {
  let session;
  let tmp;
  let root;
  before(async () => {
    ({ session, tmp } = await startConverter());
    root = join(session.home.home, "files");
    mkdirSync(root);
  });
  after(async () => {
    await session?.close();
  });
  // A test that failed with the settings window open would leave it to the next: each starts from the main window alone.
  afterEach(async () => {
    const main = await session.switchToLabel("main");
    for (const handle of await session.windowHandles()) {
      await session.switchTo(handle);
      if ((await session.execute("return window.__VESSA_INTERNALS__.metadata.currentWindow.label")) === "settings") await closeSettings(session, { main, handle });
    }
    await session.switchTo(main);
  });

  it("Max parallel conversions set to 5 is stored as {value: 5} and the next batch runs five at once", async () => {
    const dir = join(root, "parallel");
    mkdirSync(dir);
    const names = ["a", "b", "c", "d", "e", "f", "g"].map((n) => `${n}.wav`);
    for (const name of names) tone(join(dir, name), 240);
    await handOver(session, ...names.map((n) => join(dir, n)));
    assert.equal(await choose(session, "mp3"), "mp3");

    const dialog = await openSettings(session);
    assert.equal(await openSettingsGroup(session, "performance"), true);
    await waitFor("the preferences to load", () => session.execute(`return !document.querySelector('[data-testid="max-parallel"]').disabled`));
    assert.equal(await slideTo(session, '[data-testid="max-parallel"]', 5), "5");
    const stored = () => JSON.parse(readFileSync(join(session.home.dataDir, "settings.json"), "utf8")).max_concurrent_tasks;
    await waitFor("settings.json to hold the new value", () => JSON.stringify(stored()) === JSON.stringify({ value: 5 }));
    await closeSettings(session, dialog);

    const from = (await windowLog(session)).length;
    await click(session, "convert");
    let most = 0;
    let done = false;
    while (!done) {
      most = Math.max(most, runningInto(tmp));
      const log = (await windowLog(session)).slice(from);
      done = names.every((n) => log.includes(`[${n}] Conversion completed successfully`)) && (await text(session, "convert")) === "Convert";
      await sleep(30);
    }
    assert.equal(most, 5, "five tools ran side by side, never more");
  });

  it("an arguments string typed in the advanced group reaches the tool", async () => {
    const dir = join(root, "typed");
    mkdirSync(dir);
    tone(join(dir, "voice.wav"), 2);
    await handOver(session, join(dir, "voice.wav"));
    assert.equal(await choose(session, "mp3"), "mp3");
    const dialog = await openSettings(session);
    await openSettingsGroup(session, "advanced");
    // Typed once; after the field is left it shows what the converter holds, which is what was typed.
    await session.execute(
      `const e = document.querySelector('[data-testid="arguments-string"]');
       e.focus();
       Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(e, "-b:a 48k -ar 16000");
       e.dispatchEvent(new Event("input", { bubbles: true }));
       e.blur();`,
    );
    await waitFor("the arguments back in the field", async () => {
      const [field, refused] = await session.execute(
        `return [document.querySelector('[data-testid="arguments-string"]').value, !!document.querySelector('[data-testid="settings-refused"]')]`,
      );
      if (field === "-b:a 48k -ar 16000") return true;
      // What a timeout reports: the text the window shows, and whether the converter refused the edit.
      throw new Error(JSON.stringify({ field, refused }));
    });
    await closeSettings(session, dialog);
    const from = (await windowLog(session)).length;
    await click(session, "convert");
    await waitFor("the conversion", async () => (await windowLog(session)).slice(from).includes("[voice.wav] Conversion completed successfully"), 60000);
    const stream = JSON.parse(
      execFileSync("ffprobe", ["-v", "error", "-select_streams", "a:0", "-show_entries", "stream=sample_rate,bit_rate", "-of", "json", join(dir, "voice.mp3")], {
        encoding: "utf8",
      }),
    ).streams[0];
    assert.deepEqual([stream.sample_rate, stream.bit_rate], ["16000", "48000"]);
  });

  it("a window button whose command fails shows the setup line until the next press", async () => {
    const dialog = await openSettings(session);
    await openSettingsGroup(session, "application");
    const press = (label) =>
      session.execute(
        `[...document.querySelectorAll('[data-settings-group="application"] button')].find((b) => b.textContent === arguments[0]).click()`,
        [label],
      );
    const line = () => session.execute(`const e = document.querySelector('[data-settings-group="application"] [role="alert"]'); return e ? e.textContent : null;`);
    // The right-click repair window is not in this build: its command fails.
    const repair = await session.invoke("open_shell_menu_repair", {});
    if (repair.ok) return void console.log("skipped: this build opens the right-click repair window");
    await press("Reconnect right-click menu");
    await waitFor("the failure line", async () => (await line()) === "Couldn't open setup.");
    // "Window size" opens the setup window's sizes: its press clears the line first.
    await press("Window size");
    await waitFor("the line to go", async () => (await line()) === null);
    await closeSettings(session, dialog);
  });
});
