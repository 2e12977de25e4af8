// Preferences across windows against the real executable: the language and
// the theme chosen in one window reach the others without a reload, and
// the main window opens at its remembered size preset and remembers the
// preset nearest to a resize. Expects a 1366 x 768 screen without panels.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, makeHome, waitFor } from "./lib/driver.mjs";

const IDENTIFIER = "co.morvane.converter";

const dataDir = (home) => join(home.env.XDG_DATA_HOME, IDENTIFIER);

function readStore(home, file) {
  const path = join(dataDir(home), file);
  return existsSync(path) ? JSON.parse(readFileSync(path, "utf8")) : {};
}

// The driver is gaining Session.switchToLabel; this goes once it is in.
async function switchToWindow(session, wanted) {
  return waitFor(`the window ${wanted}`, async () => {
    for (const handle of await session.windowHandles()) {
      await session.switchTo(handle);
      if ((await session.execute("return window.__VESSA_INTERNALS__.metadata.currentWindow.label")) === wanted) return true;
    }
    return false;
  });
}

async function openWindow(session, wanted) {
  const opened = await session.invoke("test_open_window", { label: wanted });
  assert.deepEqual(opened, { ok: true, value: null });
  await switchToWindow(session, wanted);
  await waitFor(`${wanted} to mount`, () => session.execute("return document.getElementById('root')?.childElementCount > 0"));
}

/** The window's heading: its h1, else its dialog's name (settings), else its title (log). */
const heading = (session) =>
  session.execute(
    `const h = document.querySelector('h1'); if (h) return h.textContent;
     const d = document.querySelector('[role="dialog"][aria-label]'); return d ? d.getAttribute("aria-label") : document.title;`,
  );
// The language chooser, by its name in either language.
const LANGUAGE = 'select[aria-label="Language"], select[aria-label="Sprache"]';

describe("language and theme shared by every window", () => {
  let session;
  before(async () => {
    session = await Session.start({ env: { LANG: "en_US.UTF-8", LC_ALL: "en_US.UTF-8" } });
    await waitFor("the main window", async () => (await session.execute("return document.documentElement.lang")) === "en");
    // The tool set-up window has the language chooser; the settings window (from the gear) a theme button.
    await openWindow(session, "log");
    await openWindow(session, "tool-setup");
    await waitFor("the selector", () => session.execute(`return document.querySelector('${LANGUAGE}')?.disabled === false`));
  });
  after(() => session?.close());

  it("switches the other open windows when the language changes in one", async () => {
    await switchToWindow(session, "log");
    assert.equal(await heading(session), "Log");
    await session.execute("window.__sameDocument = true");

    await switchToWindow(session, "tool-setup");
    await session.execute(`const select = document.querySelector('${LANGUAGE}');
      select.value = "de";
      select.dispatchEvent(new Event("change", { bubbles: true }));`);
    await waitFor("the set-up window in German", async () => (await session.execute("return document.documentElement.lang")) === "de");

    await switchToWindow(session, "log");
    await waitFor("the log window in German", async () => (await heading(session)) === "Protokoll");
    assert.equal(await session.execute("return window.__sameDocument === true"), true, "the page was reloaded");
    assert.equal(await session.execute("return document.documentElement.lang"), "de");
    await switchToWindow(session, "main");
    await waitFor("the main window's language", async () => (await session.execute("return document.documentElement.lang")) === "de");

    await waitFor("language.json", () => readStore(session.home, "language.json").preference === "de");
  });

  it("cycles the theme light, dark, system, writes each, and the other windows follow", async () => {
    await switchToWindow(session, "main");
    await session.execute(`document.querySelector('button[aria-label="Open conversion settings"], button[aria-label="Konvertierungseinstellungen öffnen"]').click()`);
    await switchToWindow(session, "settings");
    await waitFor("the theme button", () => session.execute("return !!document.querySelector('button.theme-changer')"));
    const written = [];
    for (let click = 0; click < 3; click++) {
      const before = readStore(session.home, "settings.json").theme?.value;
      await session.execute("document.querySelector('button.theme-changer').click()");
      const theme = await waitFor(`click ${click + 1} to be saved`, () => {
        const value = readStore(session.home, "settings.json").theme?.value;
        return value !== before ? value : null;
      });
      written.push(theme);
      if (theme !== "system") {
        await switchToWindow(session, "log");
        await waitFor(`the log window to show ${theme}`, async () =>
          (await session.execute("return document.documentElement.dataset.theme")) === theme);
        await switchToWindow(session, "settings");
      }
    }
    assert.deepEqual(written, ["light", "dark", "system"]);
  });
});

describe("the main window's size preset", () => {
  let session;
  const home = makeHome();
  before(async () => {
    mkdirSync(dataDir(home), { recursive: true });
    writeFileSync(join(dataDir(home), "window-state.json"), JSON.stringify({ preset: "square-wide" }));
    session = await Session.start({ home });
  });
  after(() => session?.close());

  const innerSize = () => session.execute("return [window.innerWidth, window.innerHeight]");

  it("opens at the remembered preset when it fits the screen", async () => {
    await waitFor("the main window at 800 x 640", async () => {
      const [w, h] = await innerSize();
      return w === 800 && h === 640;
    });
  });

  it("remembers the preset nearest to a resize, saved when the window closes", async () => {
    await session.request("POST", session.s("/window/rect"), { width: 1000, height: 700 });
    await waitFor("the resize", async () => (await innerSize())[0] === 1000);
    // Another window keeps the application alive while the main one closes (the log window closes with it).
    assert.deepEqual(await session.invoke("test_open_window", { label: "tool-setup" }), { ok: true, value: null });
    await switchToWindow(session, "tool-setup");
    assert.deepEqual(await session.invoke("test_close_window", { label: "main" }), { ok: true, value: null });
    await waitFor("window-state.json", () => readStore(home, "window-state.json").preset === "compact-landscape");
  });
});
