// Right-click launches against the real executable: the first launch and
// forwarded ones become quick jobs for hidden worker windows, "open" goes to
// the main window, and a background launch ends itself when idle.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { basename, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, makeHome, runExe, sleep, waitFor } from "./lib/driver.mjs";

const UUID = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";
const BUS_NAME = "co.morvane.converter.SingleInstance";

/** The names listed by the main window's converter view. */
const mainFileNames = (session) =>
  session.execute(`return Array.from(document.querySelectorAll('[data-testid="file-row"] span'), (e) => e.textContent)`);

/** A private home holding a few source files. */
function homeWith(...names) {
  const home = makeHome();
  const files = names.map((name) => {
    const path = join(home.home, name);
    writeFileSync(path, `source ${name}`);
    return path;
  });
  return { home, files };
}

async function label(session) {
  return session.execute("return window.__VESSA_INTERNALS__.metadata.currentWindow.label");
}

/** Switches to the window with this label (or matching this pattern); returns its label. */
async function switchToWindow(session, wanted) {
  return waitFor(`a window ${wanted}`, async () => {
    for (const handle of await session.windowHandles()) {
      await session.switchTo(handle);
      const current = await label(session);
      if (wanted instanceof RegExp ? wanted.test(current) : current === wanted) return current;
    }
    return null;
  });
}

async function labels(session) {
  const out = [];
  for (const handle of await session.windowHandles()) {
    await session.switchTo(handle);
    out.push(await label(session));
  }
  return out.sort();
}

/** Asks the session's private bus driver about the program's well-known name. */
function askBus(session, method) {
  return execFileSync(
    "gdbus",
    ["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
      "--method", `org.freedesktop.DBus.${method}`, BUS_NAME],
    { env: { ...process.env, ...session.home.env } },
  ).toString();
}

/** Whether the program still owns its name on the session's private bus. */
const running = (session) => askBus(session, "NameHasOwner").includes("true");

/** The program's pid, asked of the bus that it owns its name on. */
const programPid = (session) => Number(/uint32 (\d+)/.exec(askBus(session, "GetConnectionUnixProcessID"))[1]);

/** Records the calls made to the desktop's notification and file-manager services. */
async function watchDesktopCalls(session) {
  const monitor = spawn("dbus-monitor", ["--address", session.bus.address,
    "interface='org.freedesktop.Notifications'", "interface='org.freedesktop.FileManager1'"]);
  let text = "";
  monitor.stdout.on("data", (d) => (text += d));
  await waitFor("the bus monitor", () => text.length > 0);
  return {
    text: () => text,
    stop: () => new Promise((r) => (monitor.exitCode !== null ? r() : (monitor.once("exit", r), monitor.kill()))),
  };
}

/** The web processes the program started (one per page here). */
function webProcesses(parent) {
  return readdirSync("/proc").filter((d) => /^\d+$/.test(d)).map(Number).filter((pid) => {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      const program = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0")[0];
      return ppid === parent && program.endsWith("/WebKitWebProcess");
    } catch {
      return false;
    }
  });
}

describe("a right-click first launch and forwarded launches", () => {
  let session;
  let files;
  before(async () => {
    const made = homeWith("photo.jpg", "second.txt", "third.jpg", "open me.png");
    files = made.files;
    session = await Session.start({ home: made.home, args: ["--mrv-convert", "MP3", "--", files[0], "relative.jpg"] });
  });
  after(() => session?.close());

  it("creates the hidden worker 'quick' whose page takes the job once", async () => {
    assert.deepEqual(await labels(session), ["quick"]);
    await switchToWindow(session, "quick");
    assert.equal(await session.execute("return document.visibilityState"), "hidden");
    // The worker's own loop took the job; it has no route to MP3, so it ends without output.
    await waitFor("the page to take its job", async () => (await session.invoke("take_quick_jobs", {})).value.length === 0);
    assert.deepEqual(readdirSync(session.home.home).filter((n) => n.startsWith("photo")), ["photo.jpg"]);
  });

  it("reserves outputs only beside the worker's own sources", async () => {
    await switchToWindow(session, "quick");
    const reserve = (source, extension) =>
      session.invoke("quick_reserve_output", { source, extension, compress: false, folder: false });
    const placeholder = join(session.home.home, "photo.png");
    assert.deepEqual(await reserve(files[0], "png"), { ok: true, value: { path: placeholder, folder: false } });
    assert.equal(statSync(placeholder).size, 0);
    assert.deepEqual(await reserve(files[0], "png"), {
      ok: true,
      value: { path: join(session.home.home, "photo 2.png"), folder: false },
    });
    // Another file of the user's, not part of this worker's job.
    assert.deepEqual(await reserve(files[1], "png"), {
      ok: false,
      error: "This file is not part of a right-click job",
      type: "string",
    });
    assert.deepEqual(await session.invoke("quick_discard_output", { path: placeholder }), { ok: true, value: null });
    assert.equal(existsSync(placeholder), false);
    assert.deepEqual(await session.invoke("quick_prepare_file_access", { files: [files[0], "docs/y.jpg"] }), {
      ok: false,
      error: "The conversion needs absolute file paths",
      type: "string",
    });
    assert.deepEqual(await session.invoke("quick_prepare_file_access", { files: [files[0]] }), { ok: true, value: true });
  });

  it("asks, notifies and reveals through the desktop for a worker", async () => {
    await switchToWindow(session, "quick");
    for (const buttons of [[], ["A", "B", "C", "D"]]) {
      assert.deepEqual(await session.invoke("quick_prompt", { title: "t", message: "m", buttons }), {
        ok: false,
        error: "A prompt needs one to three buttons",
        type: "string",
      });
    }
    const calls = await watchDesktopCalls(session);
    try {
      // No notification server or file manager runs on this private bus:
      // the calls are made, fail, and the commands still answer null.
      const title = 'Converted to "PNG" </b>';
      assert.deepEqual(await session.invoke("quick_notify", { title, body: "Saved photo.png next to the original" }),
        { ok: true, value: null });
      assert.deepEqual(await session.invoke("quick_reveal", { paths: [join(session.home.home, "missing.png"), files[0]] }),
        { ok: true, value: null });
      // The monitor prints a call's arguments after its header line: wait for the list's end too.
      await waitFor("both calls on the bus", () => calls.text().includes("Notify") && /ShowItems[\s\S]*\]/.test(calls.text()));
      assert.ok(calls.text().includes(`string "Converted to "PNG" </b>"`), calls.text());
      assert.ok(calls.text().includes(`string "file://${encodeURI(files[0])}"`), calls.text());
      assert.ok(!calls.text().includes("missing.png"), "a missing path is left out");
    } finally {
      await calls.stop();
    }
  });

  it("gives a forwarded launch its own 'quick-job-' window while 'quick' is busy", async () => {
    await switchToWindow(session, "quick");
    await session.invoke("quick_set_busy", { busy: true });
    try {
      // Nothing in the job can be compressed: its own worker drains it and closes.
      const second = await runExe(["--mrv-compress", "smallest", "--", files[1]], { env: session.home.env });
      assert.equal(second.code, 0, second.stderr);
      await sleep(1500);
      assert.deepEqual(await session.invoke("take_quick_jobs", {}), { ok: true, value: [] }, "the busy 'quick' got no job");
      await waitFor("the extra worker to close", async () => (await session.windowHandles()).length === 1);
      assert.deepEqual(await labels(session), ["quick"]);
    } finally {
      await switchToWindow(session, "quick");
      await session.invoke("quick_set_busy", { busy: false });
    }
  });

  it("queues a forwarded 'open' launch for the main window", async () => {
    const opened = await runExe(["--mrv-open", "--", files[3]], { env: session.home.env });
    assert.equal(opened.code, 0, opened.stderr);
    await switchToWindow(session, "main");
    assert.deepEqual(await labels(session), ["main", "quick"]);
    await switchToWindow(session, "main");
    // The converter view drains the queue itself as soon as it is told.
    await waitFor("the file in the main window", async () => (await mainFileNames(session)).includes(basename(files[3])));

    await session.execute(`window.__openEvents = [];
      window.__VESSA_INTERNALS__.listen("main://open-files", (e) => window.__openEvents.push(e.payload));`);
    const again = await runExe(["--mrv-open", "--", files[2], files[3]], { env: session.home.env });
    assert.equal(again.code, 0, again.stderr);
    assert.deepEqual(await waitFor("main://open-files", () => session.execute("return window.__openEvents.length && window.__openEvents")), [null]);
    await waitFor("the second file in the main window", async () => (await mainFileNames(session)).includes(basename(files[2])));
    assert.deepEqual(await session.invoke("take_open_files", {}), { ok: true, value: [] }, "the queue was emptied");
  });

  it("refuses the worker-only commands from the main window", async () => {
    await switchToWindow(session, "main");
    const refusals = [
      ["quick_reserve_output", { source: files[0], extension: "png", compress: false, folder: false },
        "Output names are only reserved by the right-click worker"],
      ["quick_release_output", { path: join(session.home.home, "photo 2.png") },
        "Output names are only reserved by the right-click worker"],
      ["quick_discard_output", { path: join(session.home.home, "photo 2.png") },
        "Output names are only reserved by the right-click worker"],
      ["open_files_in_main_window", { files: [files[0]] },
        "Files are only handed to the main window by the right-click worker"],
      ["quick_prepare_file_access", { files: [files[0]] }, "File access is only requested by the right-click worker"],
      ["quick_prompt", { title: "t", message: "m", buttons: ["Close"] }, "Prompts are only shown by the right-click worker"],
      ["quick_notify", { title: "t", body: "b" }, "Notifications are only sent by the right-click worker"],
      ["quick_reveal", { paths: [files[0]] }, "Files are only revealed by the right-click worker"],
    ];
    for (const [command, args, sentence] of refusals) {
      assert.deepEqual(await session.invoke(command, args), { ok: false, error: sentence, type: "string" }, command);
    }
    assert.equal(existsSync(join(session.home.home, "photo 2.png")), true, "the refused discard deleted nothing");
    assert.deepEqual(await session.invoke("take_quick_jobs", {}), { ok: true, value: [] });
  });

  it("lets a worker hand its own failed files to the main window", async () => {
    await switchToWindow(session, "quick");
    const handed = await session.invoke("open_files_in_main_window", {
      files: [files[0], files[1], join(session.home.home, "missing.jpg")],
    });
    assert.deepEqual(handed, { ok: true, value: null });
    await switchToWindow(session, "main");
    // files[1] belonged to the other worker's job, the missing file to nobody.
    await waitFor("the handed file in the main window", async () => (await mainFileNames(session)).includes(basename(files[0])));
    const names = await mainFileNames(session);
    assert.ok(!names.includes(basename(files[1])), names.join(", "));
    assert.ok(!names.includes("missing.jpg"), names.join(", "));
  });
});

describe("a background launch", () => {
  const IDLE = "2";

  async function backgroundSession() {
    const { home, files } = homeWith("clip.jpg");
    // A job that ends by itself: a picture has no route to MP3 (a crop job would wait in its editor).
    const session = await Session.start({ home, args: ["--mrv-convert", "mp3", "--", files[0]], env: { MORVANE_TEST_IDLE_SECONDS: IDLE } });
    assert.deepEqual(await labels(session), ["quick"], "no main window behind the worker's back");
    await switchToWindow(session, "quick");
    // The page ends its job; the test then holds the worker busy itself.
    await waitFor("the page to take its job", async () => (await session.invoke("take_quick_jobs", {})).value.length === 0);
    // The page's loop clears the worker's busy mark when it runs dry, which
    // may come after this point: wake the loop once more and wait for that
    // clearing to go by before holding the worker busy.
    await session.execute(
      `window.__loopIdle = false;
       window.addEventListener("morvane-channel-request", (e) => {
         if (/"cmd":"quick_set_busy","args":{"busy":false}/.test(e.detail)) window.__loopIdle = true;
       }, true);
       window.__VESSA_INTERNALS__.dispatch("quick://jobs", null);`,
    );
    await waitFor("the page's loop to run dry", () => session.execute("return window.__loopIdle"));
    await session.invoke("quick_set_busy", { busy: true });
    return session;
  }

  it("ends itself once its worker is idle, and not while it is busy", async () => {
    const session = await backgroundSession();
    try {
      await sleep(3500);
      assert.equal(running(session), true, "a busy worker keeps the program");
      await session.invoke("quick_set_busy", { busy: false });
      await waitFor("the idle program to end", () => !running(session), 15000);
    } finally {
      await session.close();
    }
  });

  it("cleans up after a worker whose page crashed, and still ends", async () => {
    const session = await backgroundSession();
    try {
      const source = join(session.home.home, "clip.jpg");
      const reserved = await session.invoke("quick_reserve_output", { source, extension: "png", compress: false, folder: false });
      const filled = await session.invoke("quick_reserve_output", { source, extension: "webp", compress: false, folder: false });
      writeFileSync(filled.value.path, "a finished output");
      const pages = webProcesses(programPid(session));
      assert.equal(pages.length, 1, "one page: the worker's");
      process.kill(pages[0], "SIGKILL");
      await waitFor("the empty placeholder to go", () => !existsSync(reserved.value.path));
      assert.equal(readFileSync(filled.value.path, "utf8"), "a finished output");
      // Its busy mark went with it, so the background program ends.
      await waitFor("the idle program to end", () => !running(session), 15000);
    } finally {
      await session.close();
    }
  });

  it("stays while a main window is open", async () => {
    const session = await backgroundSession();
    try {
      const plain = await runExe([], { env: session.home.env });
      assert.equal(plain.code, 0, plain.stderr);
      await switchToWindow(session, "main");
      await switchToWindow(session, "quick");
      await session.invoke("quick_set_busy", { busy: false });
      await sleep(4500);
      assert.equal(running(session), true);
      await switchToWindow(session, "main");
      assert.equal(await label(session), "main");
    } finally {
      await session.close();
    }
  });
});
