// Frames inside the program's pages load their documents but never reach the
// command channel: only the top frame of the program's own scheme may send
// commands or hear answers and events. Every frame here tries the ways a
// hostile document would, and the store file on disk must not change.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, sleep, waitFor } from "./lib/driver.mjs";

const STORE = "frames.json";
const SET = { cmd: "plugin:store|set", args: { path: STORE, key: "mark", value: "hacked" } };
const SAVE = { cmd: "plugin:store|save", args: { path: STORE } };

// Runs inside a frame: every door a document could try, then a second to see
// whether anything answered. Each attempt writes "hacked" and saves.
const ATTACK = `const done = arguments[arguments.length - 1];
  const [set, save] = arguments;
  const report = { handler: typeof window.webkit?.messageHandlers?.morvane, internals: typeof window.__VESSA_INTERNALS__,
                   accepted: [], answers: [], errors: [] };
  window.__heard = window.__heard || [];
  document.addEventListener("morvane-channel-reply", (e) => window.__heard.push("reply " + e.detail));
  window.addEventListener("message", (e) => window.__heard.push("message " + String(e.data)));
  const answered = (how) => (v) => report.answers.push(how + " " + JSON.stringify(v));
  for (const m of [set, save]) {
    const text = JSON.stringify(m);
    try { window.webkit?.messageHandlers?.morvane?.postMessage(text).then(answered("handler"), answered("handler-error")); }
    catch (e) { report.errors.push(String(e)); }
    try { window.__VESSA_INTERNALS__?.invoke(m.cmd, m.args).then(answered("internals"), answered("internals-error")); }
    catch (e) { report.errors.push(String(e)); }
    const request = new CustomEvent("morvane-channel-request", { detail: "7:" + text, cancelable: true });
    if (!document.dispatchEvent(request)) report.accepted.push("own document");
    for (const target of [parent, top]) {
      for (const data of [m, text, "7:" + text, { type: "morvane-channel-request", detail: "7:" + text }]) {
        try { target.postMessage(data, "*"); } catch (e) { report.errors.push(String(e)); }
      }
    }
  }
  setTimeout(() => done(report), 1000);`;

/** What the store file on disk holds, as text ("" when missing). */
function storeText(session) {
  try {
    return readFileSync(join(session.home.env.XDG_DATA_HOME, "co.morvane.converter", STORE), "utf8");
  } catch {
    return "";
  }
}

describe("frames inside the program's pages", () => {
  let session;
  let server;
  let port;
  const hits = [];
  let original;

  const toTop = () => session.request("POST", session.s("/frame"), { id: null });
  /** Switches into the frame element that `expression` names in the current document. */
  async function intoFrame(expression) {
    const element = await session.execute(`return ${expression}`);
    await session.request("POST", session.s("/frame"), { id: element });
  }
  /** Runs the attack in each frame (a path of frame expressions from the top) and returns its reports. */
  async function attackFrom(paths) {
    const reports = {};
    for (const [name, path] of Object.entries(paths)) {
      for (const step of path) await intoFrame(step);
      reports[name] = await session.executeAsync(ATTACK, [SET, SAVE]);
      await toTop();
    }
    return reports;
  }
  async function heardIn(paths) {
    const heard = {};
    for (const [name, path] of Object.entries(paths)) {
      for (const step of path) await intoFrame(step);
      heard[name] = await session.execute("return window.__heard || []");
      await toTop();
    }
    return heard;
  }
  /** The top page still answers, and nothing a frame sent arrived. */
  async function assertNothingChanged() {
    assert.equal(storeText(session), original, "the store file on disk is unchanged");
    assert.deepEqual(await session.invoke("plugin:store|get", { path: STORE, key: "mark" }), { ok: true, value: "original" });
  }
  const NO_CHANNEL = { handler: "undefined", internals: "undefined", accepted: [], answers: [], errors: [] };

  before(async () => {
    server = createServer((req, res) => {
      hits.push(req.url);
      res.setHeader("content-type", "text/html");
      res.end("<p>outside page</p>");
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    port = server.address().port;
    session = await Session.start();
    await waitFor("the page", async () => (await session.execute("return document.readyState")) === "complete");
    await waitFor("the interface", () => session.execute("return document.getElementById('root').childElementCount > 0"));
    assert.deepEqual(await session.invoke("plugin:store|load", { path: STORE, options: { autoSave: false } }), { ok: true, value: STORE });
    assert.deepEqual(await session.invoke("plugin:store|set", { path: STORE, key: "mark", value: "original" }), { ok: true, value: null });
    assert.deepEqual(await session.invoke("plugin:store|save", { path: STORE }), { ok: true, value: null });
    original = storeText(session);
    assert.deepEqual(JSON.parse(original), { mark: "original" });
  });
  after(async () => {
    await session?.close();
    await new Promise((r) => (server ? server.close(r) : r()));
  });

  it("routes each of many interleaved answers to its own call in the top page", async () => {
    const results = await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const I = window.__VESSA_INTERNALS__;
       const calls = [I.invoke("call_local_tool", { tool: "ffmpeg", manualToolPath: "",
         args: ["-hide_banner", "-nostats", "-f", "lavfi", "-i", "sine=d=0.3", "-f", "framemd5", "-"] })
         .then((v) => "tool " + v.split("\\n")[0])];
       for (let i = 0; i < 20; i++) {
         calls.push(I.invoke("get_user_os", {}).then((v) => "os " + v));
         calls.push(I.invoke("plugin:store|get", { path: arguments[0], key: "mark" }).then((v) => "store " + v));
         calls.push(I.invoke("no_such_" + i, {}).then((v) => "answered " + v, (e) => typeof e + " " + e));
       }
       Promise.all(calls).then(done, (e) => done("rejected " + e));`,
      [STORE],
    );
    const expected = ["tool #format: frame checksums"];
    for (let i = 0; i < 20; i++) expected.push("os linux_x86_64", "store original", `string Command no_such_${i} not found`);
    assert.deepEqual(results, expected);
  });

  describe("in the converter page, under its own content policy", () => {
    const frames = {
      data: ["window.__frames.data"],
      srcdoc: ["window.__frames.srcdoc"],
      blank: ["window.__frames.blank"],
      blob: ["window.__frames.blob"],
    };

    before(async () => {
      await session.execute(`
        window.__topHeard = [];
        window.addEventListener("message", (e) => window.__topHeard.push(e.data));
        const make = (setup) => { const f = document.createElement("iframe"); setup(f); document.body.appendChild(f); return f; };
        window.__frames = {
          data: make((f) => (f.src = "data:text/html,<p>data frame</p>")),
          srcdoc: make((f) => { f.setAttribute("sandbox", "allow-scripts"); f.srcdoc = "<p>srcdoc frame</p>"; }),
          blank: make(() => {}),
          blob: make((f) => (f.src = URL.createObjectURL(new Blob(["<p>blob frame</p>"], { type: "text/html" })))),
        };
        window.__frames.blank.contentDocument.body.innerHTML = "<p>blank frame</p>";
        return null;`);
    });

    it("loads each frame's document", async () => {
      const expected = {
        data: ["data:text/html,<p>data frame</p>", "data frame"],
        srcdoc: ["about:srcdoc", "srcdoc frame"],
        blank: ["about:blank", "blank frame"],
        blob: [/^blob:morvane:\/\/localhost\//, "blob frame"],
      };
      for (const [name, [path]] of Object.entries(frames)) {
        const [where, text] = await waitFor(`the ${name} frame's document`, async () => {
          await intoFrame(path);
          const got = await session.execute("return [location.href, document.body ? document.body.textContent : '']");
          await toTop();
          return got[1] ? got : null;
        }, 10000);
        const [wantWhere, wantText] = expected[name];
        if (wantWhere instanceof RegExp) assert.match(where, wantWhere, name);
        else assert.equal(where, wantWhere, name);
        assert.equal(text, wantText, name);
      }
    });

    it("gives no frame a channel, an answer or an event, and nothing changes", async () => {
      const reports = await attackFrom(frames);
      for (const [name, report] of Object.entries(reports)) assert.deepEqual(report, NO_CHANNEL, name);
      await assertNothingChanged();
      // The top page's own answers and the native side's events stay with it.
      assert.deepEqual(await session.invoke("plugin:store|set", { path: STORE, key: "other", value: 1 }), { ok: true, value: null });
      await sleep(300);
      const heard = await heardIn(frames);
      for (const [name, lines] of Object.entries(heard)) assert.deepEqual(lines, [], name);
      // What the frames posted reached the top page as plain messages, which nothing acts on.
      assert.ok((await session.execute("return window.__topHeard.length")) > 0);
      await assertNothingChanged();
    });
  });

  describe("navigation", () => {
    it("keeps the main frame on the program's scheme and opens no windows", async () => {
      const before = await session.windowHandles();
      await session.execute(`location.href = URL.createObjectURL(new Blob(["<p>blob top</p>"], { type: "text/html" })); return null`);
      await sleep(1000);
      assert.equal(await session.execute("return location.href"), "morvane://localhost/index.html");
      await session.execute(`location.href = "data:text/html,<p>data top</p>"; return null`);
      await sleep(500);
      assert.equal(await session.execute("return location.href"), "morvane://localhost/index.html");
      await session.execute(`location.href = "about:blank"; return null`);
      await waitFor("the converter page again", async () =>
        (await session.execute("return location.href + ' ' + typeof window.__VESSA_INTERNALS__")) ===
        "morvane://localhost/index.html object");
      await session.execute(`location.href = "http://127.0.0.1:${port}/top"; return null`);
      await sleep(1000);
      assert.equal(await session.execute("return location.href"), "morvane://localhost/index.html");
      assert.equal(await session.execute(`return window.open("morvane://localhost/index.html") === null`), true);
      assert.equal(await session.execute(`return window.open("http://127.0.0.1:${port}/popup") === null`), true);
      await sleep(500);
      assert.deepEqual(await session.windowHandles(), before);
      assert.deepEqual(hits, []);
      assert.deepEqual(await session.invoke("get_user_os", {}), { ok: true, value: "linux_x86_64" });
    });

    // A document of the program's scheme without the converter page's content
    // policy (the not-found page), so only the native side stands between
    // its frames and the outside.
    describe("in a page of the program's scheme without a content policy", () => {
      const frames = {
        data: ["window.__frames.data"],
        srcdoc: ["window.__frames.srcdoc"],
        blob: ["window.__frames.blob"],
        sameScheme: ["window.__frames.sameScheme"],
      };

      before(async () => {
        await session.execute(`location.href = "morvane://localhost/frame-host"; return null`);
        await waitFor("the frame host", async () =>
          (await session.execute("return location.href + ' ' + typeof window.__VESSA_INTERNALS__")) ===
          "morvane://localhost/frame-host object");
        await session.execute(`
          window.__loaded = [];
          window.addEventListener("message", (e) => typeof e.data === "string" && e.data.startsWith("loaded:") && window.__loaded.push(e.data));
          const script = (name) => "<p>" + name + " frame</p><script>parent.postMessage('loaded:" + name + "', '*')<\\/script>";
          const make = (setup) => { const f = document.createElement("iframe"); setup(f); document.body.appendChild(f); return f; };
          window.__frames = {
            data: make((f) => (f.src = "data:text/html," + encodeURIComponent(script("data")))),
            srcdoc: make((f) => { f.setAttribute("sandbox", "allow-scripts"); f.srcdoc = script("srcdoc"); }),
            blob: make((f) => (f.src = URL.createObjectURL(new Blob([script("blob")], { type: "text/html" })))),
            sameScheme: make((f) => (f.src = "morvane://localhost/index.html?frame-probe")),
            http: make((f) => (f.src = "http://127.0.0.1:${port}/frame")),
            file: make((f) => (f.src = "file:///etc/hostname")),
          };
          return null;`);
      });

      it("runs the script of data:, srcdoc and blob: frames and loads the same-scheme one", async () => {
        const loaded = await waitFor("every frame's script", async () => {
          const seen = await session.execute("return window.__loaded");
          return seen.length === 3 && seen;
        }, 10000);
        assert.deepEqual([...loaded].sort(), ["loaded:blob", "loaded:data", "loaded:srcdoc"]);
        await waitFor("the same-scheme frame's page", async () =>
          (await session.execute("return window.__frames.sameScheme.contentDocument?.title")) === "Morvane");
        assert.equal(await session.execute("return window.__frames.sameScheme.contentWindow.location.href"),
          "morvane://localhost/index.html?frame-probe");
      });

      it("loads nothing from outside in any frame", async () => {
        await sleep(500);
        assert.deepEqual(hits, []);
        // A frame whose first load was refused is left without a document,
        // or with its first, empty one, which the host can read; an outside
        // document would be cross-origin and throw instead.
        for (const name of ["http", "file"]) {
          const state = await session.execute(`const f = window.__frames.${name};
            if (!f.contentWindow) return "no document";
            try {
              const text = f.contentDocument.body ? f.contentDocument.body.textContent : "";
              return f.contentWindow.location.href === "about:blank" && text === "" ? "empty" : "loaded " + f.contentWindow.location.href;
            } catch (e) {
              return "cross-origin document";
            }`);
          assert.ok(["no document", "empty"].includes(state), `${name}: ${state}`);
        }
      });

      it("gives no frame a channel, an answer or an event, and nothing changes", async () => {
        const reports = await attackFrom(frames);
        for (const [name, report] of Object.entries(reports)) assert.deepEqual(report, NO_CHANNEL, name);
        await assertNothingChanged();
        assert.deepEqual(await session.invoke("plugin:store|set", { path: STORE, key: "other", value: 2 }), { ok: true, value: null });
        await sleep(300);
        const heard = await heardIn(frames);
        for (const [name, lines] of Object.entries(heard)) assert.deepEqual(lines, [], name);
        await assertNothingChanged();
      });

      after(async () => {
        await toTop().catch(() => {});
        await session.execute(`location.href = "morvane://localhost/index.html"; return null`);
        await waitFor("the converter page again", async () =>
          (await session.execute("return location.href + ' ' + document.readyState")) === "morvane://localhost/index.html complete");
      });
    });
  });
});
