// Right-click conversions end to end: the menus the main window writes, a
// generated Nautilus script run under dash while Morvane is not running, the
// hidden worker's conversion with its notification and reveal, its failure
// alert, and the set-up window.
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { existsSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { EXE, IDENTIFIER, Session, makeHome, startBus, waitFor } from "./lib/driver.mjs";

const FILE_MANAGER = resolve(dirname(fileURLToPath(import.meta.url)), "../support/file_manager.py");
const SCRIPT = ".local/share/nautilus/scripts/Morvane/Convert to/MP3";
const RECORD = ".local/share/morvane/menus.txt";

function settings(home, values) {
  const path = join(home.dataDir, "settings.json");
  const current = existsSync(path) ? JSON.parse(readFileSync(path, "utf8")) : {};
  writeFileSync(path, JSON.stringify({ ...current, ...values }));
}

function wav(path, seconds = 1) {
  execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", `sine=frequency=440:duration=${seconds}`, "-y", path]);
}

const probe = (path) =>
  JSON.parse(execFileSync("ffprobe", ["-v", "error", "-show_entries", "format=format_name,duration", "-of", "json", path])).format;

/** A stand-in file manager on the bus; its calls go to a log file. */
async function fileManager(env, log) {
  const child = spawn("/usr/bin/python3", [FILE_MANAGER, log], { env: { ...process.env, ...env }, stdio: ["pipe", "pipe", "inherit"] });
  await new Promise((ok) => child.stdout.once("data", ok));
  return { stop: () => new Promise((r) => (child.exitCode !== null ? r() : (child.once("exit", r), child.stdin.end()))) };
}

/** Records Notify and ShowItems calls on the bus. */
async function monitor(address) {
  const child = spawn("dbus-monitor", ["--address", address, "interface='org.freedesktop.Notifications'", "interface='org.freedesktop.FileManager1'"]);
  let text = "";
  child.stdout.on("data", (d) => (text += d));
  await waitFor("the bus monitor", () => text.length > 0);
  return { text: () => text, stop: () => new Promise((r) => (child.exitCode !== null ? r() : (child.once("exit", r), child.kill()))) };
}

/** Top-level X windows of this process that are mapped (viewable). */
function mappedWindows(pid) {
  const tree = spawnSync("xwininfo", ["-root", "-children"], { encoding: "utf8" }).stdout ?? "";
  const ids = [...tree.matchAll(/^\s+(0x[0-9a-f]+)/gm)].map((m) => m[1]);
  return ids.filter((id) => {
    const owner = spawnSync("xprop", ["-id", id, "_NET_WM_PID"], { encoding: "utf8" }).stdout ?? "";
    if (!owner.includes(`= ${pid}`)) return false;
    return (spawnSync("xwininfo", ["-id", id], { encoding: "utf8" }).stdout ?? "").includes("IsViewable");
  });
}

/** Starts the program as the Nautilus script does: dash, the selected paths in the environment. */
function runScript(home, env, files) {
  const child = spawn("dash", [join(home.home, SCRIPT)], {
    env: { ...process.env, ...home.env, ...env, NAUTILUS_SCRIPT_SELECTED_FILE_PATHS: files.map((f) => `${f}\n`).join("") },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const ended = new Promise((r) => child.once("exit", (code, signal) => r({ code, signal })));
  return { child, ended, stderr: () => stderr };
}

describe("a right-click conversion from a generated Nautilus script", () => {
  const home = makeHome();
  let bus;
  before(async () => {
    settings(home, { right_click_notifications: { value: true } });
    // First start of the main window writes the menus.
    const session = await Session.start({ home: { ...home, remove: () => {} } });
    try {
      // The record of what was written comes last.
      await waitFor("the Nautilus script and the record", () => existsSync(join(home.home, SCRIPT)) && existsSync(join(home.home, RECORD)), 30000);
    } finally {
      await session.close();
    }
    bus = await startBus();
  });
  after(async () => {
    await bus?.stop();
    home.remove();
  });

  it("leaves exactly the source and its MP3, notifies, reveals, maps no window and ends after its idle minute", async () => {
    const folder = join(home.home, "Music");
    execFileSync("mkdir", ["-p", folder]);
    const source = join(folder, `Tom & "Jerry's" song.wav`);
    wav(source);
    const env = { DBUS_SESSION_BUS_ADDRESS: bus.address };
    const log = join(home.home, "file-manager.log");
    const files = await fileManager(env, log);
    const calls = await monitor(bus.address);
    const started = Date.now();
    const run = runScript(home, env, [source]);
    try {
      const output = join(folder, `Tom & "Jerry's" song.mp3`);
      // The placeholder is revealed before the conversion, the result after it; then the notification.
      await waitFor("the notification", () => calls.text().includes("Converted to MP3"), 60000);
      assert.match(readFileSync(log, "utf8"), /ShowItems\tfile:\/\/.*song\.mp3/);
      assert.equal(probe(output).format_name, "mp3");
      assert.ok(Math.abs(Number(probe(output).duration) - 1) < 0.2);
      assert.deepEqual(readdirSync(folder).sort(), [`Tom & "Jerry's" song.mp3`, `Tom & "Jerry's" song.wav`]);
      assert.ok(calls.text().includes("ShowItems"), calls.text());
      assert.deepEqual(mappedWindows(run.child.pid), []);
      const end = await Promise.race([run.ended, new Promise((r) => setTimeout(() => r(null), 100000))]);
      assert.ok(end, "the background program ended");
      assert.equal(end.code, 0, run.stderr());
      assert.ok(Date.now() - started >= 60000, "it stayed for its idle minute");
    } finally {
      run.child.kill("SIGKILL");
      await calls.stop();
      await files.stop();
    }
  }, { timeout: 200000 });
});

/** The labels of every window; leaves the last one current. */
async function labels(session) {
  const out = [];
  for (const handle of await session.windowHandles()) {
    await session.switchTo(handle);
    out.push(await session.execute("return window.__VESSA_INTERNALS__.metadata.currentWindow.label"));
  }
  return out.sort();
}

/** Presses the dialog's default button once a window of this title is shown. */
async function answerDialog(title) {
  const id = await waitFor(`the dialog "${title}"`, () => {
    const found = spawnSync("xdotool", ["search", "--onlyvisible", "--name", title], { encoding: "utf8" }).stdout.trim();
    return found.split("\n")[0] || null;
  }, 60000);
  execFileSync("xdotool", ["windowfocus", "--sync", id]);
  execFileSync("xdotool", ["key", "--window", id, "Return"]);
}

describe("right-click jobs in a running program", () => {
  let session;
  let folder;
  before(async () => {
    const home = makeHome();
    folder = join(home.home, "in");
    execFileSync("mkdir", ["-p", folder]);
    wav(join(folder, "long.wav"), 600);
    wav(join(folder, "short.wav"));
    writeFileSync(join(folder, "broken.wav"), "RIFF this is not audio");
    session = await Session.start({ home, args: ["--mrv-convert", "mp3", "--", join(folder, "long.wav")], env: { MORVANE_PAGE_CONSOLE: "1" } });
  });
  after(() => session?.close());

  it("gives a second right-click during the first its own worker", async () => {
    await session.switchToLabel("quick");
    await waitFor("the first job to start", () => existsSync(join(folder, "long.mp3")));
    const second = spawnSync(EXE, ["--mrv-convert", "mp3", "--", join(folder, "short.wav")], { env: { ...process.env, ...session.home.env } });
    assert.equal(second.status, 0, String(second.stderr));
    await waitFor("the second MP3", () => existsSync(join(folder, "short.mp3")) && probe(join(folder, "short.mp3")).format_name === "mp3", 30000);
    await waitFor("the first MP3", () => {
      try {
        return Math.abs(Number(probe(join(folder, "long.mp3")).duration) - 600) < 1;
      } catch {
        return false;
      }
    }, 120000);
    await waitFor("the extra worker to close", async () => (await labels(session)).join() === "quick");
  }, { timeout: 200000 });

  it("refuses the set-up window to a worker", async () => {
    await session.switchToLabel("quick");
    assert.deepEqual(await session.invoke("open_shell_menu_repair", {}), { ok: false, error: "Open right-click setup from the app", type: "string" });
  });

  it("hands exactly the file that failed to the main window from its alert", async () => {
    const run = spawnSync(EXE, ["--mrv-convert", "mp3", "--", join(folder, "broken.wav"), join(folder, "short.wav")], {
      env: { ...process.env, ...session.home.env },
    });
    assert.equal(run.status, 0, String(run.stderr));
    await answerDialog("Couldn't convert this file");
    try {
      await session.switchToLabel("main");
    } catch (error) {
      // What to look at next time: whether the answer reached the alert, which windows there are, what the pages said.
      const alert = spawnSync("xdotool", ["search", "--onlyvisible", "--name", "Couldn't convert this file"], { encoding: "utf8" }).stdout.trim();
      const windows = await labels(session).catch((e) => [`(none read: ${e.message ?? e})`]);
      const said = session.log().split("\n").filter((line) => /CONSOLE/.test(line)).slice(-30).join("\n");
      throw new Error(`${error.message}; the alert is ${alert ? "still shown" : "gone"}; windows: ${windows.join(", ")}\n${said}`);
    }
    const names = () => session.execute(`return Array.from(document.querySelectorAll('[data-testid="file-row"] span'), (e) => e.textContent)`);
    await waitFor("the failed file in the main window", async () => (await names()).includes("broken.wav"), 30000);
    assert.deepEqual(await names(), ["broken.wav"]);
    assert.ok(!existsSync(join(folder, "broken.mp3")), "no placeholder stays for the failed file");
  }, { timeout: 120000 });
});

describe("the right-click set-up window", () => {
  let session;
  before(async () => {
    session = await Session.start();
    await waitFor("the menus", () => existsSync(join(session.home.home, SCRIPT)), 30000);
  });
  after(() => session?.close());

  it("turns to reconnect by itself once the record goes, and reconnects", async () => {
    assert.deepEqual(await session.invoke("open_shell_menu_repair", {}), { ok: true, value: null });
    await session.switchToLabel("right-click-setup");
    const heading = () => session.execute("return document.querySelector('h1')?.textContent ?? null");
    await waitFor("connected", async () => (await heading()) === "Right-click menu connected");
    // A second request brings the same window up again.
    await session.switchToLabel("main");
    assert.deepEqual(await session.invoke("open_shell_menu_repair", {}), { ok: true, value: null });
    assert.deepEqual((await labels(session)).filter((l) => l === "right-click-setup"), ["right-click-setup"]);

    await session.switchToLabel("right-click-setup");
    rmSync(join(session.home.home, RECORD));
    // Its 3 s poll is the page test's, on a fake clock; here it only has to come.
    await waitFor("reconnect", async () => (await heading()) === "Reconnect the right-click menu", 30000, 50);
    await session.execute("Array.from(document.querySelectorAll('button')).find((b) => b.textContent === 'Reconnect').click(); return null");
    await waitFor("connected again", async () => (await heading()) === "Right-click menu connected");
    assert.ok(existsSync(join(session.home.home, RECORD)));
    assert.ok(existsSync(join(session.home.home, SCRIPT)));
  });
});
