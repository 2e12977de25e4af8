// The shell's services through the real channel: the grant table decides
// per window, the store is shared by every window and announces changes,
// file access follows the scopes, bytes survive the trip. Drops cannot be
// driven through WebDriver; their path extraction and scope admission are
// tested natively (tests/native/shell/os_drop_test.cpp).
import assert from "node:assert/strict";
import { existsSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, runExe, waitFor } from "./lib/driver.mjs";

describe("shell services", () => {
  let session;
  const owned = join(tmpdir(), `vessa-temp-${process.pid}-e2e.bin`);
  before(async () => {
    session = await Session.start({ env: { LC_ALL: "", LC_MESSAGES: "", LANG: "de_DE.UTF-8" } });
    await waitFor("the page", async () => (await session.execute("return document.readyState")) === "complete");
  });
  after(async () => {
    rmSync(owned, { force: true });
    await session?.close();
  });

  it("refuses what the window's grants do not hold, with the shell's sentences", async () => {
    const refusals = {
      "plugin:window|set_title": "Command plugin:window|set_title not allowed by ACL",
      "plugin:window|destroy": "Command plugin:window|destroy not allowed by ACL",
      "plugin:notification|notify": "Command plugin:notification|notify not allowed by ACL",
      "plugin:shell|execute": "Command plugin:shell|execute not found",
      "plugin:nothing|here": "Command plugin:nothing|here not found",
    };
    for (const [key, error] of Object.entries(refusals)) {
      assert.deepEqual(await session.invoke(key, { value: "x" }), { ok: false, error, type: "string" }, key);
    }
    assert.deepEqual(await session.invoke("plugin:os|locale", {}), { ok: true, value: "de-DE" });
    assert.deepEqual(await session.invoke("plugin:os|platform", {}), { ok: true, value: "linux" });
    assert.deepEqual(await session.invoke("plugin:event|emit", { event: "main://open-files", payload: [] }), {
      ok: false,
      error: "The event main://open-files can only be sent by the program itself",
      type: "string",
    });
  });

  it("reads and writes owned temporary files as bytes, and nothing else", async () => {
    const bytes = [0, 1, 2, 127, 128, 254, 255, 34, 92];
    assert.deepEqual(await session.invoke("plugin:fs|write_file", { path: owned, data: bytes }), { ok: true, value: null });
    assert.deepEqual([...readFileSync(owned)], bytes);
    const back = await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.__VESSA_INTERNALS__.invoke("plugin:fs|read_file", { path: arguments[0] })
         .then((b) => done({ isBytes: b instanceof Uint8Array, bytes: Array.from(b) }), (e) => done({ error: e }));`,
      [owned],
    );
    assert.deepEqual(back, { isBytes: true, bytes });
    const home = session.home.home;
    writeFileSync(join(home, "private.txt"), "secret");
    assert.deepEqual(await session.invoke("plugin:fs|read_file", { path: join(home, "private.txt") }), {
      ok: false,
      error: `forbidden path: ${join(home, "private.txt")}`,
      type: "string",
    });
  });

  it("shares one store between windows and tells every window of a change", async () => {
    const main = await session.switchToLabel("main");
    // A right-click launch brings up the worker window "quick".
    const picture = join(session.home.home, "picture.png");
    writeFileSync(picture, "not really a picture");
    const second = await runExe(["--mrv-crop", "--", picture], { env: session.home.env });
    assert.equal(second.code, 0, second.stderr);
    await session.switchToLabel("quick");
    await waitFor("the worker page", async () => (await session.execute("return document.readyState")) === "complete");
    await session.execute(
      `window.__changes = [];
       window.__VESSA_INTERNALS__.listen("store://change", (e) => window.__changes.push(e.payload));`,
    );

    await session.switchTo(main);
    assert.deepEqual(await session.invoke("plugin:store|load", { path: "settings.json", options: { autoSave: false } }), {
      ok: true,
      value: "settings.json",
    });
    const set = await session.invoke("plugin:store|set", { path: "settings.json", key: "theme", value: { value: "dark" } });
    assert.deepEqual(set, { ok: true, value: null });
    assert.deepEqual(await session.invoke("plugin:store|save", { path: "settings.json" }), { ok: true, value: null });

    await session.switchToLabel("quick");
    const changes = await waitFor("the change in the worker", async () => {
      const seen = await session.execute("return window.__changes");
      return seen.length > 0 && seen;
    });
    assert.deepEqual(changes, [{ path: "settings.json", key: "theme", value: { value: "dark" }, exists: true }]);
    assert.deepEqual(await session.invoke("plugin:store|get", { path: "settings.json", key: "theme" }), {
      ok: true,
      value: { value: "dark" },
    });
    const file = join(session.home.env.XDG_DATA_HOME, "co.morvane.converter", "settings.json");
    assert.ok(existsSync(file));
    assert.deepEqual(JSON.parse(readFileSync(file, "utf8")), {
      theme: { value: "dark" },
      tool_setup_completed_versions: { value: ["2.1.2"] },  // the test home's
    });
    // The worker holds the grants main lacks.
    assert.deepEqual(await session.invoke("plugin:window|set_title", { value: "Working" }), { ok: true, value: null });
    assert.deepEqual(await session.invoke("plugin:window|title", {}), { ok: true, value: "Working" });
  });

  it("sends a page the log lines it listens to, from its first handler on and again after a reload", async () => {
    await session.switchToLabel("main");
    const heard = async () => {
      // Listening, then running: the shell hears of the name before the run prints.
      const got = await session.executeAsync(
        `const done = arguments[arguments.length - 1];
         const api = window.__VESSA_INTERNALS__;
         const lines = [];
         const id = api.listen("tool-log://lines", (e) => e.payload.logId === "e2e-probe" && lines.push(...e.payload.text.split("\\n")));
         api.invoke("call_local_tool", { tool: "ffmpeg", manualToolPath: "", logId: "e2e-probe",
                                          args: ["-hide_banner", "-f", "lavfi", "-i", "sine=d=0.1", "-f", "null", "-"] })
           .then(() => (api.unlisten("tool-log://lines", id), done(lines)), (e) => done("refused: " + e));`,
      );
      assert.ok(Array.isArray(got), String(got));
      assert.ok(got.some((l) => l.startsWith("Input #0, lavfi")), got.join("\n"));
    };
    await heard();
    await session.execute("window.__before = true; location.reload()");
    await waitFor("the new document", async () => (await session.execute("return document.readyState === 'complete' && !window.__before")) === true);
    await heard();

    const refused = (error) => ({ ok: false, error, type: "string" });
    assert.deepEqual(await session.invoke("plugin:event|subscribe", { event: "" }), refused("An event name has 1 to 256 bytes"));
    assert.deepEqual(await session.invoke("plugin:event|subscribe", { event: "x".repeat(257) }), refused("An event name has 1 to 256 bytes"));
    assert.deepEqual(await session.invoke("plugin:event|subscribe", { event: "x".repeat(256) }), { ok: true, value: null });
    assert.deepEqual(await session.invoke("plugin:event|subscribe", { event: 7 }), refused("invalid args `event` for command `subscribe`: invalid type, expected a string"));
    // A page cannot make the shell keep names without end.
    const flood = await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       (async () => {
         for (let i = 0; i < 600; i++) {
           try { await window.__VESSA_INTERNALS__.invoke("plugin:event|subscribe", { event: "e2e-flood-" + i }); }
           catch (error) { return done({ at: i, error }); }
         }
         done({ at: 600 });
       })();`,
    );
    assert.equal(flood.error, "A page listens to at most 512 event names");
    assert.ok(flood.at > 400 && flood.at < 512, String(flood.at));
  });
});
