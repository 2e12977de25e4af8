// The settings and log windows from the main window, with the real
// executable: the settings button opens the settings window under the
// title of the files and target, an edit made there reaches the next
// conversion, the log window follows a batch line by line, and closing the
// main window takes both windows with it.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { waitFor, windowLabels } from "./lib/driver.mjs";
import { choose, click, convertAll, handOver, startConverter, text, windowLog } from "./lib/converter_page.mjs";

const wav = (dir, name, seconds, frequency = 440) => {
  const path = join(dir, name);
  execFileSync("ffmpeg", ["-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", `sine=f=${frequency}:d=${seconds}`, "-ac", "2", path]);
  return path;
};

const hasRenderNode = () => {
  try {
    return readdirSync("/dev/dri").some((n) => n.startsWith("renderD"));
  } catch {
    return false;
  }
};

const bitRate = (path) =>
  Number(
    JSON.parse(execFileSync("ffprobe", ["-v", "error", "-select_streams", "a:0", "-show_entries", "stream=bit_rate", "-of", "json", path], { encoding: "utf8" }))
      .streams[0].bit_rate,
  );

/** The log window's text: each block of it holds whole lines (blocks out of view are not rendered, so innerText would skip them). */
const shownLog = (session) =>
  session.execute(`return [...document.querySelectorAll('[data-testid="log-text"] .log-window-chunk')].map((b) => b.textContent).join("\\n")`);

const windowTitle = async (session) => {
  const r = await session.invoke("plugin:window|title", {});
  assert.ok(r.ok, r.error);
  return r.value;
};

/** Whether a process of this program still runs with HOME in this folder. */
const programRunsIn = (home) =>
  readdirSync("/proc")
    .filter((p) => /^\d+$/.test(p))
    .some((pid) => {
      try {
        const state = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1]?.[0];
        const cmd = readFileSync(`/proc/${pid}/cmdline`, "utf8");
        return state !== "Z" && cmd.includes("morvane") && !cmd.includes("WebKit") && readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(`HOME=${home}`);
      } catch {
        return false;
      }
    });

describe("settings and log windows", () => {
  let session;
  let dir;
  before(async () => {
    ({ session } = await startConverter());
    dir = join(session.home.home, "sources");
    mkdirSync(dir);
  });
  after(() => session?.close());

  it("shows no log data before any, then the batch's lines while they arrive, ending with the main window's log", async () => {
    await session.switchToLabel("main");
    assert.equal(await windowLog(session), "", "a fresh window has logged nothing");
    await click(session, "log-line");
    await session.switchToLabel("log");
    await waitFor("the empty log", async () => (await text(session, "log-text")) === "No log data available.");
    assert.equal(await windowTitle(session), "Log");
    assert.equal(await session.execute(`return document.querySelector(".log-copy-button").disabled`), true);
    // Without a GPU the log window is drawn without compositing; the main window, which plays video, keeps it.
    if (!hasRenderNode()) {
      const composited = async (label) => (await session.invoke("test_window_composited", { label })).value;
      assert.deepEqual({ log: await composited("log"), main: await composited("main") }, { log: false, main: true });
    }

    await session.switchToLabel("main");
    const names = ["first.wav", "second.wav", "third.wav"];
    const paths = names.map((n, i) => wav(dir, n, 12, 300 + 100 * i));
    await handOver(session, ...paths);
    assert.equal(await choose(session, "mp3"), "mp3");
    await click(session, "convert");

    await session.switchToLabel("log");
    // Seen while the batch runs: a run's own tool line before every file is done.
    const seen = new Set();
    const done = (t) => names.every((n) => t.includes(`[${n}] Conversion completed successfully`));
    await waitFor(
      "every file's completion in the log window",
      async () => {
        const shown = await shownLog(session);
        if (/\[\w+\.wav\] (Stream mapping|size=|Output #0)/.test(shown) && !done(shown)) seen.add(shown.length);
        return done(shown);
      },
      120000,
      50,
    );
    assert.ok(seen.size >= 1, "the log window showed tool lines before the batch ended");

    await session.switchToLabel("main");
    await waitFor("the batch to end", async () => (await text(session, "convert")) === "Convert", 30000);
    const mainLog = await windowLog(session);
    await session.switchToLabel("log");
    await waitFor("the log window to hold the main window's whole log", async () => (await shownLog(session)) === mainLog, 5000).catch(
      async () => {
        const shown = await shownLog(session);
        let at = 0;
        while (at < shown.length && shown[at] === mainLog[at]) at++;
        assert.fail(`the log window differs from the main window's log at ${at} of ${mainLog.length}: ${JSON.stringify(shown.slice(Math.max(0, at - 80), at + 80))} against ${JSON.stringify(mainLog.slice(Math.max(0, at - 80), at + 80))}`);
      },
    );
    assert.equal(await session.execute(`return document.querySelector(".log-copy-button").disabled`), false);
    const box = await session.execute(`const e = document.querySelector(".log-window-text"); return e.scrollHeight - e.scrollTop - e.clientHeight;`);
    assert.ok(box < 24, `the view follows the end (${box} px from it)`);
  });

  it("opens 'Settings for WAV to MP3' once, and an edit made there reaches the next conversion", async () => {
    await session.switchToLabel("main");
    const source = wav(dir, "tone.wav", 3);
    await handOver(session, source);
    assert.equal(await choose(session, "mp3"), "mp3");
    await click(session, "settings-button");
    await session.switchToLabel("settings");
    await waitFor("the settings title", async () => (await windowTitle(session)) === "Settings for WAV to MP3");
    await session.switchToLabel("main");
    await click(session, "settings-button");
    await waitFor("the second press to settle", async () => !(await text(session, "settings-open-error")));
    assert.equal((await windowLabels(session)).filter((l) => l === "settings").length, 1);

    await session.switchToLabel("settings");
    await waitFor("the arguments field", () => session.execute(`return !!document.querySelector('[data-testid="arguments-string"]')`));
    await session.execute(
      `const e = document.querySelector('[data-testid="arguments-string"]');
       Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(e, "-b:a 96k");
       e.dispatchEvent(new Event("input", { bubbles: true }));`,
    );
    // The field shows what the main window published back.
    await waitFor("the edit to come back", async () =>
      session.execute(`return document.querySelector('[data-testid="arguments-string"]').value === "-b:a 96k"`),
    );

    await session.switchToLabel("main");
    const log = await convertAll(session, "mp3", ["tone.wav"]);
    assert.match(log, /-b:a 96k/);
    const outputs = readdirSync(dir).filter((n) => n.startsWith("tone") && n.endsWith(".mp3"));
    assert.equal(outputs.length, 1, outputs.join(", "));
    assert.equal(bitRate(join(dir, outputs[0])), 96000);

    // A close from the window manager waits for the page, which lets it go once its work settled.
    assert.deepEqual(await session.invoke("test_close_window", { label: "settings" }), { ok: true, value: null });
    await waitFor("the settings window to go", async () => !(await windowLabels(session)).includes("settings"));
  });

  it("closes the settings and log windows with the main window", async () => {
    await session.switchToLabel("main");
    await click(session, "settings-button");
    await click(session, "log-line");
    await session.switchToLabel("log");
    const labels = await windowLabels(session);
    assert.deepEqual(labels, ["log", "main", "settings"]);
    await session.switchToLabel("main");
    // The last window gone ends the program: so both went with the main window.
    await session.execute(`window.__VESSA_INTERNALS__.invoke("plugin:window|close", {}); return true;`).catch(() => {});
    // Sooner than the shell would close a settings window whose page did not: the page let it go.
    await waitFor("the program to end", () => !programRunsIn(session.home.home), 4000, 50);
  });
});

describe("a log window opened on a long log", () => {
  let session;
  before(async () => ({ session } = await startConverter()));
  after(() => session?.close());

  const fromEnd = () => session.execute(`const e = document.querySelector(".log-window-text"); return e.scrollHeight - e.scrollTop - e.clientHeight;`);

  it("opens at the newest line and follows the lines of the next run", async () => {
    const dir = join(session.home.home, "long");
    mkdirSync(dir);
    const names = ["a.wav", "b.wav", "c.wav", "d.wav"];
    const paths = names.map((n, i) => wav(dir, n, 3, 300 + 50 * i));
    await handOver(session, ...paths);
    await convertAll(session, "mp3", names);
    const mainLog = await windowLog(session);
    assert.ok(mainLog.split("\n").length > 120, `a log of ${mainLog.split("\n").length} lines`);

    await click(session, "log-line");
    await session.switchToLabel("log");
    await waitFor("the whole log in the log window", async () => (await shownLog(session)) === mainLog, 20000);
    await waitFor("the view to settle at the newest line", async () => (await fromEnd()) < 24, 5000).catch(async () =>
      assert.fail(`the log window opened ${await fromEnd()} px above its newest line`),
    );
    const scrollable = await session.execute(`const e = document.querySelector(".log-window-text"); return e.scrollHeight > e.clientHeight * 2;`);
    assert.equal(scrollable, true, "the log is longer than the window");

    await session.switchToLabel("main");
    const more = ["e.wav", "f.wav"];
    await handOver(session, ...more.map((n, i) => wav(dir, n, 3, 600 + 50 * i)));
    await convertAll(session, "mp3", more);
    const longer = await windowLog(session);
    await session.switchToLabel("log");
    await waitFor("the next run's lines in the log window", async () => (await shownLog(session)) === longer, 20000);
    await waitFor("the view to stay at the newest line", async () => (await fromEnd()) < 24, 5000).catch(async () =>
      assert.fail(`the log window stayed ${await fromEnd()} px above its newest line`),
    );
  });
});

describe("a page that holds its close requests and never answers them", () => {
  let session;
  before(async () => ({ session } = await startConverter()));
  after(() => session?.close());

  it("keeps its window while the main window lives, and loses it once the main window is gone", async () => {
    await click(session, "log-line");
    await session.switchToLabel("log");
    const held = await session.invoke("plugin:event|listen", { event: "vessa://close-requested" });
    assert.ok(held.ok, held.error);
    await session.switchToLabel("main");
    await session.invoke("test_close_window", { label: "log" });
    await new Promise((r) => setTimeout(r, 1000));
    assert.ok((await windowLabels(session)).includes("log"), "a close its page took over keeps the window");
    await session.switchToLabel("main");
    await session.execute(`window.__VESSA_INTERNALS__.invoke("plugin:window|close", {}); return true;`).catch(() => {});
    // The shell closes it itself a few seconds later, and the program can end.
    await waitFor("the program to end", () => !programRunsIn(session.home.home), 15000, 100);
  });
});
