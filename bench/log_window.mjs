// Log publication during a batch that writes about 100,000 tool lines (four
// WAV files to MP3 with ffmpeg's per-frame audio info, 16 samples a frame):
// CPU time of the program's own processes (the executable and its web
// engine processes, not ffmpeg) from the Convert click to the results, with
// the log window open against the same batch with it closed, alternately in
// one window, as pairs (bench/pairs.mjs); each batch starts with the program
// quiet, and the settings window the bench typed into is closed. Goals: open at most 1.2x closed,
// and at most 10 us of CPU a line closed. The same batch without its info
// lines, run after the pairs, shows what of that is the log's own.
//
//   MORVANE_EXE=… node bench/log_window.mjs     (RUNS=3 pairs by default; needs an X display)
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { Session, makeHome, runExe, waitFor as waitWithin } from "../tests/e2e/lib/driver.mjs";
import { figure, median, pairRatio } from "./pairs.mjs";

// A shared machine can be slow to show a page; the bench measures CPU, not these waits.
const waitFor = (what, check, ms = 180000) => waitWithin(what, check, Math.max(ms, 180000));

const RUNS = Number(process.env.RUNS ?? 3);
const FILES = 4;
const SECONDS = 9; // 4 x 9 s x 44,100 / 16 = 99,225 frames, one info line each
const ARGS = "-af asetnsamples=n=16,ashowinfo";
// The same encode without its info lines: what the window spends on a batch
// of this length apart from the log (its busy spinner and progress among it).
const QUIET_ARGS = "-af asetnsamples=n=16";
// The log window's last text node, which ends with its newest line. The
// whole area's textContent would be a copy of every batch's lines (tens of
// MB by the later batches), built in the log window at every poll and
// counted as the open window's cost.
const LAST_TEXT = `(() => { let n = document.querySelector('[data-testid="log-text"]'); while (n.lastChild) n = n.lastChild; return n.nodeType === Node.TEXT_NODE ? n.data : ""; })()`;
const TICKS = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim());

function readProc(pid, name) {
  try {
    return readFileSync(`/proc/${pid}/${name}`, "utf8");
  } catch {
    return null;
  }
}

/** The executable started for this home and every process under it but ffmpeg: pid -> CPU seconds. */
function programCpu(home) {
  const stats = new Map();
  for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    const stat = readProc(pid, "stat");
    if (!stat) continue;
    const close = stat.lastIndexOf(")");
    const comm = stat.slice(stat.indexOf("(") + 1, close);
    const fields = stat.slice(close + 2).split(" ");
    stats.set(pid, { comm, ppid: fields[1], cpu: (Number(fields[11]) + Number(fields[12])) / TICKS });
  }
  const roots = [...stats.keys()].filter((pid) => {
    const cmd = readProc(pid, "cmdline")?.split("\0")[0] ?? "";
    return cmd.endsWith("/morvane") && (readProc(pid, "environ") ?? "").split("\0").includes(`HOME=${home}`);
  });
  const out = new Map();
  const walk = (pid) => {
    const s = stats.get(pid);
    if (!s || s.comm === "ffmpeg") return;
    out.set(pid, s.cpu);
    for (const [child, c] of stats) if (c.ppid === pid) walk(child);
  };
  roots.forEach(walk);
  return out;
}

/** Waits (at most 60 s) until the program spends under 5 % of a core over half a second. */
async function quiet(home) {
  for (let i = 0; i < 120; i++) {
    const a = programCpu(home);
    await new Promise((r) => setTimeout(r, 500));
    if (spent(a, programCpu(home)) < 0.025) return;
  }
}

const spent = (before, after) => [...after].reduce((sum, [pid, cpu]) => sum + cpu - (before.get(pid) ?? 0), 0);

const root = mkdtempSync(join(process.env.TMPDIR ?? "/tmp", "morvane-bench-log-"));
const home = makeHome();
const tmp = join(home.home, "tmp");
mkdirSync(tmp);
const session = await Session.start({ home, env: { TMPDIR: tmp } });
try {
  await session.request("POST", session.s("/timeouts"), { script: 600000 });
  await waitFor("the converter view", () => session.execute("return !!document.querySelector('[data-view=converter]')"));
  const master = join(root, "sources");
  mkdirSync(master);
  const sources = Array.from({ length: FILES }, (_, i) => {
    const path = join(master, `clip${i + 1}.wav`);
    execFileSync("ffmpeg", ["-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", `sine=f=${300 + 50 * i}:d=${SECONDS}`, "-ac", "2", "-ar", "44100", path]);
    return path;
  });

  async function batch(n, logOpen, args = ARGS) {
    await session.switchToLabel("main");
    const dir = join(root, `run-${n}`);
    mkdirSync(dir);
    const copies = sources.map((p) => {
      const copy = join(dir, p.split("/").pop());
      execFileSync("cp", [p, copy]);
      return copy;
    });
    await session.execute(`[...document.querySelectorAll('[data-testid="file-list"] button')].find((b) => b.textContent === "Remove all")?.click()`);
    await waitFor("an empty list", () => session.execute(`return !document.querySelector('[data-testid="file-list"]')`));
    const r = await runExe(["--mrv-open", "--", ...copies], { env: home.env });
    if (r.code !== 0) throw new Error(r.stderr);
    await waitFor("the files", () => session.execute(`return document.querySelectorAll('[data-testid="file-row"]').length === ${FILES}`));
    await waitFor("mp3", () =>
      session.execute(
        `const picker = document.querySelector('[data-testid="format"]');
       if (picker.value !== "mp3") { picker.click(); document.querySelector('[data-testid="format-menu"] [role="option"][data-value="' + "mp3" + '"]')?.click(); } return picker.value === "mp3";`,
      ),
    );
    // The batch's arguments, set in the settings window as a user would.
    await session.execute(`document.querySelector('[data-testid="settings-button"]').click()`);
    await session.switchToLabel("settings");
    // Typed only into the settings of this batch's files (an edit made for
    // the previous context is refused and the field falls back).
    await waitFor("the settings of this batch", async () => (await session.invoke("plugin:window|title", {})).value === `Settings for WAV files to MP3`);
    await waitFor("the arguments field", () => session.execute(`return !!document.querySelector('[data-testid="arguments-string"]')`));
    // Once the field lets go of the typing it shows what the converter holds.
    // On a loaded machine the first batch's edit is now and then not taken
    // (refused with a notice, or the field falls back without one): a user
    // types it again, and so does the bench.
    for (let attempt = 1; ; attempt++) {
      await session.execute(
        `const e = document.querySelector('[data-testid="arguments-string"]');
         e.focus();
         Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(e, arguments[0]);
         e.dispatchEvent(new Event("input", { bubbles: true }));
         e.blur();`,
        [args],
      );
      const held = await waitWithin("the arguments or their refusal", () =>
        session.execute(
          `if (document.querySelector('[data-testid="arguments-string"]').value === arguments[0]) return "held";
           return document.querySelector('[data-testid="settings-refused"]') ? "refused" : false;`,
          [args],
        ),
        15000,
      ).catch(() => "lost");
      if (held === "held") break;
      if (attempt === 3) throw new Error("the settings window refused the arguments three times");
    }
    // The settings window goes, as once the arguments are set: left open
    // under the other windows it redraws now and then on its own (3-5 s of
    // CPU in 3 s with no line arriving), which is no cost of the log.
    await session.switchToLabel("main");
    await session.invoke("test_close_window", { label: "settings" });
    if (logOpen) {
      await session.execute(`document.querySelector('[data-testid="log-line"]').click()`);
      await session.switchToLabel("log");
      await waitFor("the log window's text", () => session.execute(`return ${LAST_TEXT}.length > 0`));
      await session.switchToLabel("main");
    } else {
      await session.invoke("test_close_window", { label: "log" });
    }
    // A log window opened on the earlier batches' lines lays them out for a
    // few seconds after it shows them: that is opening, not this batch, so
    // each batch starts once the program is quiet (both sides alike).
    await quiet(home.home);
    const from = await session.execute("return window.__MORVANE_LOG__.size()");
    const before = programCpu(home.home);
    const started = performance.now();
    const ms = await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const convert = document.querySelector('[data-testid="convert"]');
       const start = performance.now();
       convert.click();
       const check = () => (document.querySelector('[data-testid="results"]') && convert.textContent === "Convert" ? done(performance.now() - start) : setTimeout(check, 20));
       setTimeout(check, 20);`,
    );
    // The log window has caught up once it shows the main window's newest line.
    if (logOpen) {
      const newest = await session.execute("return window.__MORVANE_LOG__.text(window.__MORVANE_LOG__.size() - 1)");
      await session.switchToLabel("log");
      await waitFor("the log window to catch up", () => session.execute(`return ${LAST_TEXT}.endsWith(arguments[0])`, [newest]), 60000);
    }
    const after = programCpu(home.home);
    const cpu = spent(before, after);
    // Where it went: the executable (its helpers too) and each web process, busiest first.
    const byProcess = [...after].map(([pid, c]) => ({ name: readProc(pid, "comm")?.trim() ?? pid, cpu: c - (before.get(pid) ?? 0) }));
    const executable = byProcess.filter((p) => p.name === "morvane").reduce((sum, p) => sum + p.cpu, 0);
    const pages = byProcess.filter((p) => p.name.startsWith("WebKitWebProces")).map((p) => p.cpu).sort((x, y) => y - x);
    if (process.env.DETAIL) console.log(`  run ${n} (${logOpen ? "open" : "closed"}):`, [...after].map(([pid, c]) => `${pid} ${readProc(pid, "comm")?.trim()} ${(c - (before.get(pid) ?? 0)).toFixed(2)}`).join(", "));
    const wall = performance.now() - started;
    await session.switchToLabel("main");
    const lines = (await session.execute("return window.__MORVANE_LOG__.size()")) - from;
    const outputs = readdirSync(dir).filter((f) => f.endsWith(".mp3")).length;
    if (outputs !== FILES) throw new Error(`run ${n}: ${outputs} of ${FILES} outputs`);
    return { cpu, ms, wall, lines, executable, pages };
  }

  // Pairs side by side (open, then closed), each run's "time" its CPU in ms.
  let n = 0;
  const closed = [];
  const pair = await pairRatio({
    name: "log, open against closed (CPU of the program's processes)",
    goal: 1.2,
    runs: RUNS,
    yardstickName: "closed",
    program: async () => (await batch(n++, true)).cpu * 1000,
    yardstick: async () => {
      const run = await batch(n++, false);
      closed.push(run);
      return run.cpu * 1000;
    },
  });
  closed.shift(); // the warm-up's
  console.log(`  ${FILES} WAV files to MP3 with "${ARGS}": ${closed[0].lines} log lines a batch; closed batches took ${(median(closed.map((r) => r.ms)) / 1000).toFixed(2)} s (median)`);
  figure({ name: "log, closed: the program's CPU a line", value: median(closed.map((r) => (r.cpu / r.lines) * 1e6)), unit: "us", goal: 10 });
  const quietRuns = [];
  for (let i = 0; i < RUNS; i++) quietRuns.push(await batch(n++, false, QUIET_ARGS));
  const quietCpu = median(quietRuns.map((r) => r.cpu));
  const closedCpu = median(closed.map((r) => r.cpu));
  console.log(`  the same batch without the info lines (${quietRuns[0].lines} lines): ${quietCpu.toFixed(2)} s of CPU against ${closedCpu.toFixed(2)} s with them (medians)`);
  figure({ name: "log, closed: the log's own CPU a line (the batch with its lines less the batch without)", value: ((closedCpu - quietCpu) / closed[0].lines) * 1e6, unit: "us", goal: 10 });
  const perLine = (pick) => median(closed.map((r) => (pick(r) / r.lines) * 1e6)).toFixed(1);
  console.log(`  (closed, a line: the executable ${perLine((r) => r.executable)} us, the main window's web process ${perLine((r) => r.pages[0] ?? 0)} us)`);
  console.log(`  (open ${(pair.program / 1000).toFixed(2)} s, closed ${(pair.yardstick / 1000).toFixed(2)} s of CPU, medians; load average ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")})`);
} finally {
  await session.close();
  rmSync(root, { recursive: true, force: true });
}
