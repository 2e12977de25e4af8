// The tool-setup window against the real executable: a first run hides the
// main window until setup goes, a second open only raises it, the size
// choice opens larger and keeps its caller, and finishing a first run
// records the version and can end the program. Expects a 1366 x 768 screen
// without panels.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, it } from "node:test";
import { Session, makeHome, waitFor, windowLabels } from "./lib/driver.mjs";

const IDENTIFIER = "co.morvane.converter";
const settingsOf = (session) => {
  const path = join(session.home.env.XDG_DATA_HOME, IDENTIFIER, "settings.json");
  return existsSync(path) ? JSON.parse(readFileSync(path, "utf8")) : {};
};

async function mainReady(session) {
  await session.switchToLabel("main");
  await waitFor("the page", async () => (await session.execute("return document.readyState")) === "complete");
  await session.execute(
    `window.__closed = 0;
     window.__VESSA_INTERNALS__.listen("tools://setup-closed", () => window.__closed++);`,
  );
}


describe("the tool-setup window", () => {
  let session;
  afterEach(() => session?.close());

  it("hides the main window on a first run and brings it back when setup closes", async () => {
    session = await Session.start();
    await mainReady(session);
    assert.deepEqual(await session.invoke("open_tool_setup", { firstRun: true, autoInstall: false }), { ok: true, value: null });
    await session.switchToLabel("tool-setup");
    assert.equal(await session.execute("return location.search"), "?firstRun=true&autoInstall=false&complete=false");
    assert.deepEqual(await session.invoke("plugin:window|title", {}), { ok: true, value: "Set up Morvane" });
    assert.deepEqual(await session.execute("return [window.innerWidth, window.innerHeight]"), [520, 550]);
    await session.switchToLabel("main");
    await waitFor("main to hide", async () => (await session.execute("return document.visibilityState")) === "hidden");

    // Opened again with other flags: raised as it is.
    assert.deepEqual(await session.invoke("open_tool_setup", { firstRun: false, autoInstall: true }), { ok: true, value: null });
    await session.switchToLabel("tool-setup");
    assert.equal(await session.execute("return location.search"), "?firstRun=true&autoInstall=false&complete=false");

    // Finishing without completing: closed, nothing recorded, main back and told.
    // The window goes with the answer, so the call is made from a timer.
    await session.execute("setTimeout(() => window.__VESSA_INTERNALS__.invoke('finish_tool_setup', {}), 50); return null");
    await waitFor("setup to go", async () => !(await windowLabels(session)).includes("tool-setup"));
    await session.switchToLabel("main");
    await waitFor("main to show", async () => (await session.execute("return document.visibilityState")) === "visible");
    assert.equal(await waitFor("the closed event", () => session.execute("return window.__closed")), 1);
    assert.deepEqual(settingsOf(session).tool_setup_completed_versions, { value: ["2.1.2"] }, "the record as it was");
  });

  it("opens the size choice larger and keeps its caller", async () => {
    session = await Session.start();
    await mainReady(session);
    assert.deepEqual(await session.invoke("open_window_sizes", {}), { ok: true, value: null });
    await session.switchToLabel("tool-setup");
    assert.equal(await session.execute("return location.search"), "?firstRun=true&autoInstall=false&complete=true");
    // 760 capped to the 768-pixel screen less 72.
    assert.deepEqual(await session.execute("return [window.innerWidth, window.innerHeight]"), [620, 696]);
    await session.switchToLabel("main");
    assert.equal(await session.execute("return document.visibilityState"), "visible");
    assert.deepEqual(await session.invoke("finish_tool_setup", { completed: true }), {
      ok: false, error: "Finish setup from the setup window", type: "string",
    });
  });

  it("a first run the main window opened records the version when finished, and may end the program", async () => {
    session = await Session.start({ home: makeHome({ firstRun: true }) });
    assert.equal(settingsOf(session).tool_setup_completed_versions, undefined);
    // The main window finds setup missing and opens it, hiding itself.
    await session.switchToLabel("tool-setup");
    assert.equal(await session.execute("return location.search"), "?firstRun=true&autoInstall=false&complete=false");
    // The program ends: the answer may never arrive.
    await session.execute(
      "setTimeout(() => window.__VESSA_INTERNALS__.invoke('finish_tool_setup', { completed: true, closeApp: true }), 50); return null",
    );
    await waitFor("the version on disk", () => settingsOf(session).tool_setup_completed_versions);
    assert.deepEqual(settingsOf(session).tool_setup_completed_versions, { value: ["2.1.2"] });
  });
});
