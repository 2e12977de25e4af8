// The tool-setup page against the real executable: a first run opens it
// from the main window, its steps follow the tools overview, Escape closes
// it without recording the version, and the size choice's Done records it.
// Expects a 1366 x 768 screen without panels.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, it } from "node:test";
import { Session, makeHome, waitFor, windowLabels } from "./lib/driver.mjs";

const IDENTIFIER = "co.morvane.converter";
const settingsPath = (home) => join(home.env.XDG_DATA_HOME, IDENTIFIER, "settings.json");
const settingsOf = (home) => (existsSync(settingsPath(home)) ? JSON.parse(readFileSync(settingsPath(home), "utf8")) : {});

const pageText = (session) => session.execute("return document.body.innerText");
const clickButton = (session, name) =>
  session.execute(
    `const b = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === arguments[0] || b.getAttribute("aria-label") === arguments[0]);
     if (!b || b.disabled) return false; b.click(); return true;`,
    [name],
  );
// From a timer after the script answered: a key may close the window.
const press = (session, key) =>
  session.execute(
    `const key = arguments[0];
     setTimeout(() => document.querySelector("[data-sheet]").dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true })), 50);
     return true;`,
    [key],
  );

/** The setup commands are part of this build. */
async function hasSetupWindow(session) {
  await session.switchToLabel("main");
  const answer = await session.invoke("tool_setup_required", {});
  return !(answer.ok === false && /not found$/.test(answer.error));
}

describe("the tool-setup page", () => {
  let session;
  afterEach(() => session?.close());

  it("a first run opens it from the main window; Escape on the welcome step closes it without recording", async (t) => {
    session = await Session.start({ home: makeHome({ firstRun: true }) });
    if (!(await hasSetupWindow(session))) return t.skip("this build has no tool-setup window");
    await session.switchToLabel("tool-setup");
    assert.equal(await session.execute("return location.search"), "?firstRun=true&autoInstall=false&complete=false");
    await waitFor("the welcome step", async () => (await pageText(session)).includes("Welcome to Morvane"));
    // Whatever detection finds, the first overview ends the check and the button settles.
    const status = await waitFor("the overview", async () => {
      const text = await pageText(session);
      return !text.includes("Checking installed tools...") && text;
    }, 60000);
    assert.match(status, /No download needed|We’ll install any conversion tools you’re missing\.|Some tools need to be installed manually\.|Couldn't check installed tools\./);
    assert.ok(await clickButton(session, "Advanced setup"));
    await waitFor("the choices", async () => (await pageText(session)).includes("Choose the files you need to convert"));
    assert.match(await pageText(session), /Photos & images[\s\S]*See formats/);
    assert.match(await pageText(session), /\d[\d,.]* conversions/);
    await press(session, "Escape");
    await waitFor("back on welcome", async () => (await session.execute(`return document.querySelector("[data-step]").dataset.step`)) === "welcome");
    await press(session, "Escape");
    await waitFor("setup to go", async () => !(await windowLabels(session)).includes("tool-setup"));
    await session.switchToLabel("main");
    await waitFor("main to show", async () => (await session.execute("return document.visibilityState")) === "visible");
    assert.equal(settingsOf(session.home).tool_setup_completed_versions, undefined);
  });

  it("the size choice previews the picked size and Done records the version", async (t) => {
    // Set up before, so the main window opens no first run of its own.
    // (Appending to the record is the native tests' business.)
    const home = makeHome();
    session = await Session.start({ home });
    if (!(await hasSetupWindow(session))) return t.skip("this build has no tool-setup window");
    assert.deepEqual(await session.invoke("open_window_sizes", {}), { ok: true, value: null });
    await session.switchToLabel("tool-setup");
    await waitFor("the size step", async () => (await pageText(session)).includes("You’re ready"));
    // The remembered size is read first; until then nothing is chosen.
    await waitFor("the first preview", async () =>
      (await session.execute(`return document.querySelector('input[value="small-square"]').checked`)) &&
      (await pageText(session)).includes("You can resize it any time. We’ll remember your choice."), 20000);
    // A click during the first preview is sometimes lost (about one run in
    // eight under load); the test clicks again, as a user would.
    await waitFor("the large preview", async () => {
      const checked = await session.execute(`const i = document.querySelector('input[value="square"]'); if (!i.checked) i.click(); return i.checked;`);
      return checked && (await pageText(session)).includes("You can resize it any time.");
    }, 20000);
    // Done closes the window, so the click comes from a timer after the script has answered.
    assert.ok(await session.execute(
      `const b = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Done");
       if (!b || b.disabled) return false; setTimeout(() => b.click(), 50); return true;`,
    ));
    await waitFor("setup to go", async () => !(await windowLabels(session)).includes("tool-setup"));
    await waitFor("the version on disk", () => settingsOf(home).tool_setup_completed_versions?.value?.includes("2.1.2"));
    assert.deepEqual(settingsOf(home).tool_setup_completed_versions, { value: ["2.1.2"] });
  });
});
