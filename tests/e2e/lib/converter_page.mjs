// Reading and driving the converter view of the main window in tests.
import assert from "node:assert/strict";
import { mkdirSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { Session, makeHome, runExe, waitFor } from "./driver.mjs";

/** The window's whole log (the view shows only its newest line). */
export const windowLog = (session) => session.execute("return window.__MORVANE_LOG__.text()");

/** The text of the element with this test id, or null without one. */
export const text = (session, testId) =>
  session.execute(`const e = document.querySelector('[data-testid="${testId}"]'); return e ? e.textContent : null;`);

export const click = (session, testId) => session.execute(`document.querySelector('[data-testid="${testId}"]').click()`);

/**
 * Picks an output format once, as a user does: opens the picker and clicks
 * the format's entry. Answers the format the picker shows afterwards (the
 * old one when the format is not offered).
 */
export const choose = (session, format) =>
  session.execute(
    `const button = document.querySelector('[data-testid="format"]');
     if (button.value === arguments[0]) return button.value;
     if (button.getAttribute("aria-expanded") !== "true") button.click();
     const entry = document.querySelector('[data-testid="format-menu"] [role="option"][data-value="' + arguments[0] + '"]');
     if (entry) entry.click();
     else if (button.getAttribute("aria-expanded") === "true") button.click();
     return button.value;`,
    [format],
  );

/** The format the picker shows ("" while none is chosen). */
export const shownFormat = (session) => session.execute(`return document.querySelector('[data-testid="format"]').value`);

/** The install prompt's dialog text, or null while none is shown. */
export const installPrompt = (session) =>
  session.execute(`const d = document.querySelector('[data-testid="tool-install-prompt"] [role="dialog"]'); return d ? d.innerText : null;`);

/** The whole names of the listed files (a row may show a shortened one). */
export const listedNames = (session) => session.execute(`return [...document.querySelectorAll('[data-testid="file-name"]')].map((e) => e.title)`);

/** Clears the list, hands the files over as the file manager does, and waits until they are listed. */
export async function handOver(session, ...paths) {
  await session.execute(`document.querySelectorAll('[data-testid="file-row"] button').forEach((b) => b.click())`);
  const r = await runExe(["--mrv-open", "--", ...paths], { env: session.home.env });
  assert.equal(r.code, 0, r.stderr);
  // The page reads files within the memory limit whole: several long recordings take a while under load.
  await waitFor("the files in the list", async () => {
    const listed = await listedNames(session);
    return paths.every((p) => listed.includes(p.split("/").pop()));
  }, 60000);
}

/**
 * Hands the files over; one file gets the before-and-after preview, and this
 * waits for it (several are passed on as they are).
 */
export async function handOverForPreview(session, ...paths) {
  await handOver(session, ...paths);
  if (paths.length === 1)
    await waitFor("the preview", () => session.execute(`return !!document.querySelector('[data-testid="portable-editor"]')`), 30000);
}

/** The program's own temporary files and helper folders in the folder, sorted. */
export const ownedTemporaries = (tmp) => readdirSync(tmp).filter((n) => n.startsWith("vessa-temp-") || n.startsWith("mrv-helper-")).sort();

/** A tool run's own folder: there only while the run lasts. */
export const isRunFolder = (name) => /^vessa-temp-.+\.run-\d+$/.test(name);

/**
 * Waits until the window's preview (when it shows one) has its last result
 * or its failure, no tool of the window is running, and the temporary folder
 * has been still for a second, so a test can tell what its own action adds
 * from what the preview keeps; answers the owned temporaries then. A preview that shows nothing and made
 * nothing may only not have started yet (its file's facts or the format are
 * still coming), so that calm has to last a few seconds.
 */
export async function settledPreview(session, tmp, timeout = 60000) {
  // A tool under way (a probe, a step of the preview) has its run folder
  // only while it runs, however long that takes on a busy machine.
  let last = null;
  let since = 0;
  return waitFor(
    "the preview to settle",
    async () => {
      const [state, stage] = await session.execute(
        `const e = document.querySelector('[data-testid="portable-editor"]'); return e ? [e.dataset.previewState, e.dataset.previewStage] : ["none", ""];`,
      );
      const files = ownedTemporaries(tmp);
      const now = JSON.stringify([state, stage, files]);
      if (state === "loading" || files.some(isRunFolder) || now !== last) {
        last = now;
        since = Date.now();
        return null;
      }
      const calm = state === "error" || stage || files.length ? 1000 : 4000;
      return Date.now() - since >= calm ? files : null;
    },
    timeout,
  ).catch((error) => {
    throw new Error(`${error.message}; last seen: ${last}`);
  });
}

/**
 * Picks the format and answers how many owned temporaries the settled
 * preview of it keeps, the count a run's own files must return to.
 */
export async function heldByPreview(session, tmp, format) {
  assert.equal(await choose(session, format), format);
  return (await settledPreview(session, tmp)).length;
}

/**
 * Waits until the settled preview keeps no more owned temporaries than the
 * `held` before the run: the run's own have gone. Not "exactly as many": on a
 * loaded machine the count before the run can still include a replaced
 * stage's file that was about to go.
 */
export async function runFilesGone(session, tmp, held, timeout = 30000) {
  let seen = null;
  await waitFor(
    "the run's temporary files to go",
    async () => {
      seen = await settledPreview(session, tmp, timeout);
      return seen.length <= held;
    },
    timeout,
  ).catch((error) => {
    throw new Error(`${error.message}; the preview kept ${held}, now: ${JSON.stringify(seen)}`);
  });
}

const completed = (log, name) => log.includes(`[${name}] Conversion completed successfully`);

/**
 * Picks the format, converts the listed files and answers this run's log once
 * each named file ended (`ended` tells that from the log; PDF targets log no
 * completion line) and the button is back. On a time-out the log is in the error.
 */
export async function convertAll(session, format, names, { ended = completed, timeout = 90000 } = {}) {
  const from = (await windowLog(session)).length;
  assert.equal(await choose(session, format), format);
  await click(session, "convert");
  return waitFor(
    "the batch to finish",
    async () => {
      const l = (await windowLog(session)).slice(from);
      const done = names.every((n) => ended(l, n) || l.includes(`[${n}] Error:`));
      return done && (await text(session, "convert")) === "Convert" ? l : null;
    },
    timeout,
  ).catch(async (error) => {
    throw new Error(`${error.message}; the log so far:\n${(await windowLog(session)).slice(from)}`);
  });
}

/**
 * The main window of a fresh home whose temporary folder is its own (so a
 * test can see what the run leaves there), once its converter view is up.
 * `scriptTimeout` raises WebDriver's script limit for long page calls.
 */
export async function startConverter({ scriptTimeout = null } = {}) {
  const home = makeHome();
  const tmp = join(home.home, "tmp");
  mkdirSync(tmp);
  home.env.TMPDIR = tmp;
  const session = await Session.start({ home });
  if (scriptTimeout) await session.request("POST", session.s("/timeouts"), { script: scriptTimeout });
  await waitFor("the converter view", () => session.execute("return !!document.querySelector('[data-view=converter]')"));
  return { session, tmp };
}

/**
 * Presses the main window's settings button and waits for the settings
 * dialog. Where the program opens it as a window of its own the session is
 * switched there; `closeSettings` brings it back.
 */
export async function openSettings(session) {
  const main = await session.request("GET", session.s("/window"));
  const before = await session.windowHandles();
  await session.execute(`document.querySelector('button[aria-label="Open conversion settings"]').click()`);
  // A new window loads and draws the whole page before the dialog shows: on a loaded machine that and each
  // driver call take seconds (11 s seen at a load of 150 on 15 cores), so it gets a new window's time.
  await waitFor("the settings dialog", async () => {
    const handles = await session.windowHandles();
    if (handles.length > before.length) await session.switchTo(handles.find((h) => !before.includes(h)));
    return session.execute(`return !!document.querySelector('[role="dialog"][aria-label="Settings"]')`);
  }, 60000);
  return { main, handle: await session.request("GET", session.s("/window")) };
}

/** Presses the dialog's Save (or Done), waits for its window to go if it had one, and returns to the main window. */
export async function closeSettings(session, { main, handle }) {
  // Pressed after the script answers: in the settings window the press may close the window before it could.
  await session.execute(`setTimeout(() => document.querySelector('[data-testid="settings-done"]').click(), 0)`);
  if (handle !== main) await waitFor("the settings window to close", async () => !(await session.windowHandles()).includes(handle));
  await session.switchTo(main);
  await waitFor("the settings dialog to close", async () => !(await session.execute(`return !!document.querySelector('[role="dialog"][aria-label="Settings"]')`)));
}

/** Opens one collapsible group of the settings dialog ("advanced", "saving", "performance", "application"). */
export const openSettingsGroup = (session, group) =>
  session.execute(`const g = document.querySelector('[data-settings-group="' + arguments[0] + '"]'); g.open = true; return g.open;`, [group]);

/** Moves a range input the way a user's drag does; answers its value. */
export const slideTo = (session, selector, value) =>
  session.execute(
    `const e = document.querySelector(arguments[0]);
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(e, String(arguments[1]));
     e.dispatchEvent(new Event("input", { bubbles: true }));
     e.dispatchEvent(new Event("change", { bubbles: true }));
     return e.value;`,
    [selector, value],
  );
