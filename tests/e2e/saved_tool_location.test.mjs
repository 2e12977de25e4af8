// The location a tool runs from is the program the user picked in the native
// chooser, never the page's text: a hostile page naming a program in
// manualToolPath or in the store's key starts nothing of it; the picked
// program runs; one that no longer works is cleared, and the run goes on
// without it.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, symlinkSync, unlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, makeHome, waitFor } from "./lib/driver.mjs";
import { pickToolLocation } from "./lib/tool_location.mjs";

describe("saved tool locations", () => {
  let session;
  let home;
  let bin;
  const starts = () => {
    const file = join(home.home, "starts");
    return existsSync(file) ? readFileSync(file, "utf8").trim().split("\n") : [];
  };
  const tool = (path, line) => {
    writeFileSync(path, `#!/bin/sh\necho "$0" >> '${join(home.home, "starts")}'\necho '${line}'\n`);
    chmodSync(path, 0o755);
    return path;
  };
  const run = () => session.invoke("call_local_tool", { tool: "pandoc", args: [], manualToolPath: "saved" });
  const store = async (value) => {
    assert.equal((await session.invoke("plugin:store|set", { path: "settings.json", key: "pandoc_install_location", value })).ok, true);
    assert.equal((await session.invoke("plugin:store|save", { path: "settings.json" })).ok, true);
  };

  before(async () => {
    home = makeHome();
    bin = join(home.home, "bin");
    mkdirSync(bin);
    // Only this folder, with the WebDriver in it: the system's own pandoc
    // must not answer for the ones the test takes away.
    const driver = process.env.WEBKIT_WEBDRIVER ?? "WebKitWebDriver";
    const found = spawnSync("sh", ["-c", 'command -v "$0"', driver], { encoding: "utf8" }).stdout.trim();
    symlinkSync(found, join(bin, driver.split("/").pop()));
    home.env.PATH = bin;
    home.env.MORVANE_TEST_KEEP_PATH = "1";
    session = await Session.start({ home });
    await waitFor("the page", async () => (await session.execute("return document.readyState")) === "complete");
  });
  after(() => session?.close());

  it("never runs the page's text, runs the picked program, and clears one that stopped working", async () => {
    const named = tool(join(home.home, "named-by-page"), "pandoc 9 from the page");
    const page = await session.invoke("call_local_tool", { tool: "pandoc", args: [], manualToolPath: named });
    assert.equal(page.ok, false);
    assert.match(page.error, /^Error calling pandoc: Could not start pandoc: /);
    const asked = await session.invoke("validate_tool_path", { tool: "pandoc", path: named });
    assert.equal(asked.ok, false);
    // The store's key is only the location's display.
    await store({ value: named });
    const stored = await run();
    assert.equal(stored.ok, false);
    assert.match(stored.error, /^Error calling pandoc: Could not start pandoc: /);
    assert.deepEqual(starts(), []);

    const saved = tool(join(home.home, "my-pandoc"), "pandoc 3.1 saved");
    const picked = await pickToolLocation(session, "pandoc", saved);
    assert.deepEqual(picked, { ok: true, value: { path: saved, version: "pandoc 3.1 saved", source: "custom" } });
    assert.deepEqual(await session.invoke("plugin:store|get", { path: "settings.json", key: "pandoc_install_location" }), {
      ok: true,
      value: { value: saved },
    });
    // Its version query and its run write only their own folders, so the answer shows it ran.
    assert.deepEqual(await run(), { ok: true, value: "pandoc 3.1 saved\n" });

    unlinkSync(saved);
    const fallback = await run();
    assert.equal(fallback.ok, false);
    assert.match(fallback.error, /^Error calling pandoc: /);
    assert.deepEqual(await session.invoke("plugin:store|get", { path: "settings.json", key: "pandoc_install_location" }), {
      ok: true,
      value: { value: false },
    });
    // The pandoc that turns up on PATH is found after the failed start.
    tool(join(bin, "pandoc"), "pandoc 2.17 on PATH");
    assert.deepEqual(await run(), { ok: true, value: "pandoc 2.17 on PATH\n" });
  });
});
