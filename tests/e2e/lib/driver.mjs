// A small W3C WebDriver client for WebKitWebDriver, driving the real
// executable. Each Session gets its own driver process, its own home and
// data directories, so tests never share state.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { loadavg, tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const EXE = resolve(process.env.MORVANE_EXE ?? "build/test/morvane");
const DRIVER = process.env.WEBKIT_WEBDRIVER ?? "WebKitWebDriver";

export function freePort() {
  return new Promise((ok, fail) => {
    const server = createServer();
    server.unref();
    server.on("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => ok(port));
    });
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(what, check, timeoutMs = 20000, stepMs = 100) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      const value = await check();
      if (value) return value;
    } catch (e) {
      last = e;
    }
    await sleep(stepMs);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message ?? last}` : ""}`);
}

const APP_VERSION = JSON.parse(
  readFileSync(resolve(dirname(fileURLToPath(import.meta.url)), "../../../config/app.json"), "utf8"),
).version;
export const IDENTIFIER = "co.morvane.converter";

/**
 * A private home with XDG directories inside it. Unless `firstRun` is set,
 * this version's tool setup counts as done, so the main window opens no
 * setup window of its own.
 */
export function makeHome({ firstRun = false } = {}) {
  const home = mkdtempSync(join(tmpdir(), "morvane-e2e-"));
  const env = {
    HOME: home,
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_DATA_HOME: join(home, ".local/share"),
    XDG_CACHE_HOME: join(home, ".cache"),
    // Save and folder choosers accept what they propose (automatic saving asks
    // first); a test that answers a chooser itself turns this off with
    // test_file_dialogs {mode: "show"}.
    MORVANE_TEST_FILE_DIALOGS: "proposal",
  };
  const dataDir = join(env.XDG_DATA_HOME, IDENTIFIER);
  if (!firstRun) {
    mkdirSync(dataDir, { recursive: true });
    writeFileSync(join(dataDir, "settings.json"), JSON.stringify({ tool_setup_completed_versions: { value: [APP_VERSION] } }));
  }
  return { home, env, dataDir, remove: () => rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 }) };
}

/**
 * Resolves once the main window's own start-up writes are done (the
 * right-click menus and the update check's record in store.json), so a test
 * that compares the home folder before and after starts from a still one.
 */
export async function startupWritesDone(home) {
  await waitFor(
    "the start-up writes",
    () => {
      if (!existsSync(join(home.env.XDG_DATA_HOME, "morvane/menus.txt"))) return false;
      try {
        return readFileSync(join(home.dataDir, "store.json"), "utf8").includes("desktop_update_last_attempt");
      } catch {
        return false;
      }
    },
    30000,
  );
  await sleep(300);
}

/**
 * A private session bus, so that every Session has its own running instance
 * and test files can run side by side.
 */
export async function startBus() {
  const daemon = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  let text = "";
  const address = await new Promise((ok, fail) => {
    daemon.stdout.on("data", (d) => {
      text += d;
      if (text.includes("\n")) ok(text.split("\n")[0].trim());
    });
    daemon.on("exit", (code) => fail(new Error(`dbus-daemon ended with ${code}`)));
  });
  return {
    address,
    stop: () => new Promise((r) => (daemon.exitCode !== null ? r() : (daemon.once("exit", r), daemon.kill()))),
  };
}

export class Session {
  /**
   * Starts the driver and the program. A start that fails leaves nothing
   * running (a driver left behind would keep the test file from ending); a
   * session that the driver could not create in two minutes is tried once more.
   */
  static async start({ exe = EXE, args = [], env = {}, home = makeHome() } = {}) {
    try {
      return await Session.startOnce({ exe, args, env, home });
    } catch (error) {
      if (!error.sessionNotCreated) throw error;
      return Session.startOnce({ exe, args, env, home });
    }
  }

  static async startOnce({ exe, args, env, home }) {
    const port = await freePort();
    const bus = await startBus();
    home.env.DBUS_SESSION_BUS_ADDRESS = bus.address;
    const driverEnv = { ...process.env, ...home.env, ...env };
    const driver = spawn(DRIVER, [`--port=${port}`, "--host=127.0.0.1"], {
      env: driverEnv,
      stdio: ["ignore", "pipe", "pipe"],
    });
    let driverLog = "";
    driver.stdout.on("data", (d) => (driverLog += d));
    driver.stderr.on("data", (d) => (driverLog += d));
    const base = `http://127.0.0.1:${port}`;
    const session = new Session(base, driver, home, () => driverLog);
    session.bus = bus;
    try {
      await waitFor("the WebDriver port", async () => {
        const r = await fetch(`${base}/status`);
        return r.ok;
      });
      let created;
      try {
        created = await session.request(
          "POST",
          "/session",
          {
            capabilities: {
              alwaysMatch: {
                "webkitgtk:browserOptions": { binary: exe, args: ["--automation", ...args] },
                // Commands wait for a pending navigation; two minutes says which one hangs long before the HTTP client gives up.
                timeouts: { pageLoad: 120000 },
              },
            },
          },
          AbortSignal.timeout(120000),
        );
      } catch (error) {
        error.sessionNotCreated = true;
        throw error;
      }
      session.id = created.sessionId;
      return session;
    } catch (error) {
      driver.kill("SIGKILL");
      await new Promise((r) => (driver.exitCode !== null || driver.signalCode !== null ? r() : driver.once("exit", r)));
      for (const pid of processesIn(home.home)) {
        try {
          process.kill(Number(pid), "SIGKILL");
        } catch {
          // gone meanwhile
        }
      }
      await bus.stop();
      throw error;
    }
  }

  constructor(base, driver, home, log) {
    this.base = base;
    this.driver = driver;
    this.home = home;
    this.log = log;
  }

  async request(method, path, body, signal) {
    let r;
    try {
      r = await fetch(`${this.base}${path}`, {
        method,
        headers: { "content-type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
        signal,
      });
    } catch (error) {
      throw new Error(`${method} ${path}: ${error.cause?.message ?? error.message}\n${this.log()}`);
    }
    const json = await r.json();
    if (!r.ok) {
      const v = json.value ?? {};
      throw new Error(`${method} ${path}: ${v.error ?? r.status}: ${v.message ?? ""}\n${this.log()}`);
    }
    return json.value;
  }

  s(path) {
    return `/session/${this.id}${path}`;
  }

  title() {
    return this.request("GET", this.s("/title"));
  }

  execute(script, args = []) {
    return this.request("POST", this.s("/execute/sync"), { script, args });
  }

  executeAsync(script, args = []) {
    return this.request("POST", this.s("/execute/async"), { script, args });
  }

  /** Calls a command through the page's channel; answers {ok, value} or {ok:false, error}. */
  invoke(command, args) {
    return this.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.__VESSA_INTERNALS__.invoke(arguments[0], arguments[1]).then(
         (value) => done({ ok: true, value }),
         (error) => done({ ok: false, error, type: typeof error }));`,
      [command, args],
    );
  }

  windowHandles() {
    return this.request("GET", this.s("/window/handles"));
  }

  switchTo(handle) {
    return this.request("POST", this.s("/window"), { handle });
  }

  /** Switches to the web view of the window with this label; resolves with its handle. */
  switchToLabel(label) {
    return waitFor(`the window ${label}`, async () => {
      for (const handle of await this.windowHandles()) {
        await this.switchTo(handle);
        if ((await this.execute("return window.__VESSA_INTERNALS__.metadata.currentWindow.label")) === label) return handle;
      }
      return false;
    });
  }

  async close() {
    // The program leaves by itself first, as after its last window closed
    // (conversions cancelled, the files its windows kept removed): the
    // driver's own ending kills it, which would leave them. A page that does
    // not answer leaves that to the kill as before.
    if (this.id) {
      const asked = this.execute(`const v = window.__VESSA_INTERNALS__; if (!v) return false; setTimeout(() => v.invoke("test_quit", {}).catch(() => {}), 50); return true;`);
      // Bounds for a loaded machine: leaving cancels its runs and removes its files first.
      const quitting = await Promise.race([asked.catch(() => false), sleep(30000).then(() => false)]);
      for (let i = 0; quitting && i < 600 && programsIn(this.home.home).length > 0; i++) await sleep(100);
      // What the kill below ends: the files it leaves fail the layer, and this says why.
      const left = programsIn(this.home.home);
      if (left.length) console.error(`the program did not leave by itself (${quitting ? "60 s after it was asked to quit" : "the page did not take the quit"}; load ${loadavg().map((l) => l.toFixed(1)).join(" ")}); killing ${left.map(threadsOf).join("; ")}`);
    }
    try {
      if (this.id) await this.request("DELETE", this.s(""));
    } catch {
      // the program may already be gone
    }
    this.driver.kill("SIGTERM");
    await new Promise((r) => (this.driver.exitCode !== null ? r() : this.driver.once("exit", r)));
    await this.bus?.stop();
    // The program may still be finishing (its web cache) after the driver
    // went: the home goes once nothing that runs in it is left.
    for (let i = 0; i < 100 && processesIn(this.home.home).length > 0; i++) await new Promise((r) => setTimeout(r, 50));
    this.home.remove();
  }
}

/** A process, what its main thread waits in, and how many threads it has: for a message about one that hangs. */
function threadsOf(pid) {
  const read = (path) => {
    try {
      return readFileSync(path, "utf8").trim();
    } catch {
      return "?";
    }
  };
  const args = read(`/proc/${pid}/cmdline`).split("\0").slice(1).join(" ");
  let threads = "?";
  try {
    threads = readdirSync(`/proc/${pid}/task`).length;
  } catch {
    // gone meanwhile
  }
  return `${pid} (${args || "no arguments"}; main thread in ${read(`/proc/${pid}/wchan`)}; ${threads} threads)`;
}

/** The program's own processes (not its web processes or tools) whose HOME is this folder. */
export function programsIn(home) {
  return processesIn(home).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/comm`, "utf8").trim() === "morvane";
    } catch {
      return false;
    }
  });
}

/** The web processes (not zombies) whose HOME is this folder, as numbers. */
export function webProcessesIn(home) {
  return processesIn(home)
    .filter((pid) => {
      try {
        return readFileSync(`/proc/${pid}/comm`, "utf8").startsWith("WebKitWebProces");
      } catch {
        return false;
      }
    })
    .map(Number);
}

/** Processes (not zombies) whose HOME is this folder. */
function processesIn(home) {
  const found = [];
  for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      const state = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1]?.[0];
      if (state !== "Z" && readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(`HOME=${home}`)) found.push(pid);
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return found;
}

/** The labels of every window the session can reach, sorted; leaves the last one current. */
export async function windowLabels(session) {
  const out = [];
  for (const handle of await session.windowHandles()) {
    await session.switchTo(handle);
    out.push(await session.execute("return window.__VESSA_INTERNALS__.metadata.currentWindow.label"));
  }
  return out.sort();
}

/** Runs the executable to its end; resolves with {code, signal, stdout, stderr}. */
export function runExe(args, { env = {}, exe = EXE, timeoutMs = 30000 } = {}) {
  return new Promise((ok, fail) => {
    const child = spawn(exe, args, { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "pipe"] });
    let stdout = "";
    let stderr = "";
    child.stdout.on("data", (d) => (stdout += d));
    child.stderr.on("data", (d) => (stderr += d));
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      fail(new Error(`${exe} ${args.join(" ")} did not end within ${timeoutMs} ms\n${stderr}`));
    }, timeoutMs);
    child.on("exit", (code, signal) => {
      clearTimeout(timer);
      ok({ code, signal, stdout, stderr });
    });
  });
}
