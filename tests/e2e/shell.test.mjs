import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { EXE, Session, runExe, waitFor, windowLabels } from "./lib/driver.mjs";

describe("the main window and the command channel", () => {
  let session;
  before(async () => {
    session = await Session.start();
    await waitFor("the page", async () => (await session.execute("return document.readyState")) === "complete");
  });
  after(() => session?.close());

  it("opens the main window with the embedded page", async () => {
    assert.equal(await session.title(), "Morvane");
    assert.equal(await session.execute("return window.__VESSA_INTERNALS__.metadata.currentWindow.label"), "main");
    assert.equal(await session.execute("return location.href"), "morvane://localhost/index.html");
    // The interface mounted: the page's module scripts loaded from the scheme.
    await waitFor("the interface", () => session.execute("return document.getElementById('root').childElementCount > 0"));
    assert.equal(await session.execute("return window.isSecureContext"), true);
  });

  it("serves module workers and WebAssembly from its scheme", async () => {
    const answer = await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const worker = new Worker("/probe/worker.js", { type: "module" });
       worker.onmessage = (e) => done(e.data);
       worker.onerror = (e) => done({ ok: false, error: "worker failed: " + e.message });
       worker.postMessage("go");`,
    );
    assert.deepEqual(answer, { ok: true, exports: 0 });
    const types = await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       Promise.all(["/index.html", "/probe/worker.js", "/probe/empty.wasm", "/nope.js"].map((p) =>
         fetch(p).then((r) => [p, r.status, r.headers.get("content-type")]))).then(done);`,
    );
    assert.deepEqual(types, [
      ["/index.html", 200, "text/html; charset=utf-8"],
      ["/probe/worker.js", 200, "text/javascript; charset=utf-8"],
      ["/probe/empty.wasm", 200, "application/wasm"],
      ["/nope.js", 404, "text/plain"],
    ]);
  });

  it("answers commands and refuses unknown ones with their sentence", async () => {
    assert.deepEqual(await session.invoke("get_user_os", {}), { ok: true, value: "linux_x86_64" });
    assert.deepEqual(await session.invoke("notification_permission", {}), { ok: true, value: "allowed" });
    assert.deepEqual(await session.invoke("Get_User_Os", {}), {
      ok: false,
      error: "Command Get_User_Os not found",
      type: "string",
    });
    assert.deepEqual(await session.invoke("plugin:nothing|here", {}), {
      ok: false,
      error: "Command plugin:nothing|here not found",
      type: "string",
    });
  });

  it("reads arguments by the channel's rules", async () => {
    assert.deepEqual(await session.invoke("test_echo", {}), {
      ok: false,
      error: "invalid args `text` for command `test_echo`: command test_echo missing required key text",
      type: "string",
    });
    assert.deepEqual(await session.invoke("test_echo", { text: 5 }), {
      ok: false,
      error: "invalid args `text` for command `test_echo`: invalid type: integer `5`, expected a string",
      type: "string",
    });
    assert.deepEqual(await session.invoke("test_echo", 42), {
      ok: false,
      error: "invalid args `text` for command `test_echo`: command test_echo missing required key text",
      type: "string",
    });
    // The label is the window's own; a page cannot claim another.
    const hostile = 'quote " </script> \u2028 line';
    assert.deepEqual(await session.invoke("test_echo", { text: hostile, label: "settings" }), {
      ok: true,
      value: { text: hostile, count: null, label: "main" },
    });
    assert.deepEqual(await session.invoke("test_echo_async", { text: "from the pool" }), {
      ok: true,
      value: "from the pool",
    });
  });

  it("delivers events whole and in order, whatever their text holds", async () => {
    // Characters that end a string, a script or a line somewhere on the way.
    const texts = ['quote " \\ </script> ]]] ]);', "\u2028\u2029 line \u0000 nul", "\ud83c\udfb5 wide \u00e9", "a\nb\rc", ""];
    const got = await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const api = window.__VESSA_INTERNALS__;
       const seen = [];
       const ids = ["e2e://first", "e2e://second"].map((name) => [name, api.listen(name, (e) => seen.push([name, e.payload]))]);
       const sends = [];
       for (const text of arguments[0]) {
         sends.push(api.invoke("plugin:event|emit", { event: "e2e://first", payload: { text, nested: [[text]] } }));
         sends.push(api.invoke("plugin:event|emit", { event: "e2e://second", payload: text }));
       }
       Promise.all(sends).then(async () => {
         for (let i = 0; i < 100 && seen.length < arguments[0].length * 2; i++) await new Promise((r) => setTimeout(r, 20));
         for (const [name, id] of ids) api.unlisten(name, id);
         done(seen);
       }, (e) => done("refused: " + e));`,
      [texts],
    );
    assert.deepEqual(got, texts.flatMap((text) => [["e2e://first", { text, nested: [[text]] }], ["e2e://second", text]]));
  });

  it("hands a second launch to the running instance", async () => {
    const file = join(session.home.home, "a file.txt");
    const second = await runExe(["--mrv-open", "--", file], { env: session.home.env });
    assert.equal(second.code, 0, second.stderr);
    // The first instance still answers.
    assert.deepEqual(await session.invoke("get_user_os", {}), { ok: true, value: "linux_x86_64" });
    // No window of its own: the file goes to the main window.
    assert.deepEqual(await windowLabels(session), ["main"]);
  });

  it("keeps its web-engine cache under the user's cache directory", () => {
    assert.ok(existsSync(join(session.home.env.XDG_CACHE_HOME, "morvane/webkit-gtk-v1")));
  });
});

describe("the executable alone", () => {
  it("shows its page when copied into an empty folder", async () => {
    const dir = mkdtempSync(join(tmpdir(), "morvane-alone-"));
    const exe = join(dir, "morvane");
    copyFileSync(EXE, exe);
    const session = await Session.start({ exe });
    try {
      await waitFor("the interface", () => session.execute("return document.getElementById('root').childElementCount > 0"));
      assert.equal(await session.title(), "Morvane");
    } finally {
      await session.close();
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it("says so when it cannot be the single instance, as a later launch would then start another", async () => {
    const result = await runExe(["--mrv-open", "--", "/nowhere.txt"], {
      env: { DISPLAY: "", WAYLAND_DISPLAY: "", DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(tmpdir(), "no-bus-here")}` },
    });
    assert.match(result.stderr, /runs without its single-instance service \(.+\): a later launch starts another instance/);
    // No display either: it stops there, before any window.
    assert.equal(result.code, 101, result.stderr);
  });

  it("serves a helper request without a window", async () => {
    const result = await runExe(["--conversion-helper", "not json"], { env: { DISPLAY: "" } });
    assert.equal(result.code, 0);
    assert.match(result.stdout, /^MRV_RESULT:\{"Err":"parse error at line 1, column 2: .+"\}\n$/);
  });
});
