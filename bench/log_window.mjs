// Log publication during a batch that writes about 100,000 tool lines (four
// WAV files to MP3 with ffmpeg's per-frame audio info, 16 samples a frame):
// CPU time of the program's own processes (the executable and its web
// engine processes, not ffmpeg) from the Convert click to the results, with
// the log window open against the same batch with it closed, alternately in
// one window. Goal: open at most 1.2x closed.
//
//   MORVANE_EXE=… node bench/log_window.mjs     (RUNS=3 pairs by default; needs an X display)
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { Session, makeHome, runExe, waitFor as waitWithin } from "../tests/e2e/lib/driver.mjs";

// A shared machine can be slow to show a page; the bench measures CPU, not these waits.
const waitFor = (what, check, ms = 180000) => waitWithin(what, check, Math.max(ms, 180000));

const RUNS = Number(process.env.RUNS ?? 3);
const FILES = 4;
const SECONDS = 9; // 4 x 9 s x 44,100 / 16 = 99,225 frames, one info line each
const ARGS = "-af asetnsamples=n=16,ashowinfo";
const TICKS = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim());

const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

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

  async function batch(n, logOpen) {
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
    await waitFor("the arguments field", () => session.execute(`return !!document.querySelector('[data-testid="arguments-string"]')`));
    await session.execute(
      `const e = document.querySelector('[data-testid="arguments-string"]');
       e.focus();
       Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(e, arguments[0]);
       e.dispatchEvent(new Event("input", { bubbles: true }));
       e.blur();`,
      [ARGS],
    );
    // Once the field lets go of the typing it shows what the converter holds.
    await waitFor("the arguments", () => session.execute(`return document.querySelector('[data-testid="arguments-string"]').value === arguments[0]`, [ARGS]));
    await session.switchToLabel("main");
    if (logOpen) {
      await session.execute(`document.querySelector('[data-testid="log-line"]').click()`);
      await session.switchToLabel("log");
      await waitFor("the log window's text", () => session.execute(`return document.querySelector('[data-testid="log-text"]').textContent.length > 0`));
      await session.switchToLabel("main");
    } else {
      await session.invoke("test_close_window", { label: "log" });
    }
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
      await waitFor("the log window to catch up", () => session.execute(`return document.querySelector('[data-testid="log-text"]').textContent.endsWith(arguments[0])`, [newest]), 60000);
    }
    const after = programCpu(home.home);
    const cpu = spent(before, after);
    if (process.env.DETAIL) console.log(`  run ${n} (${logOpen ? "open" : "closed"}):`, [...after].map(([pid, c]) => `${pid} ${readProc(pid, "comm")?.trim()} ${(c - (before.get(pid) ?? 0)).toFixed(2)}`).join(", "));
    const wall = performance.now() - started;
    await session.switchToLabel("main");
    const lines = (await session.execute("return window.__MORVANE_LOG__.size()")) - from;
    const outputs = readdirSync(dir).filter((f) => f.endsWith(".mp3")).length;
    if (outputs !== FILES) throw new Error(`run ${n}: ${outputs} of ${FILES} outputs`);
    return { cpu, ms, wall, lines };
  }

  await batch(0, false); // warm-up
  const closed = [];
  const open = [];
  for (let n = 1; n <= RUNS; n++) {
    closed.push(await batch(2 * n - 1, false));
    open.push(await batch(2 * n, true));
  }
  const show = (runs) => runs.map((r) => `${r.cpu.toFixed(2)}`).join(" ");
  console.log(`${FILES} WAV files to MP3 with "${ARGS}": ${open[0].lines} log lines a batch, ${RUNS} pairs alternating`);
  console.log(`  log window closed: CPU ${show(closed)} s  median ${median(closed.map((r) => r.cpu)).toFixed(2)} s; batch median ${(median(closed.map((r) => r.ms)) / 1000).toFixed(2)} s`);
  console.log(`  log window open:   CPU ${show(open)} s  median ${median(open.map((r) => r.cpu)).toFixed(2)} s; batch median ${(median(open.map((r) => r.ms)) / 1000).toFixed(2)} s (to caught up ${(median(open.map((r) => r.wall)) / 1000).toFixed(2)} s)`);
  const perLine = (median(closed.map((r) => r.cpu / r.lines)) * 1e6).toFixed(1);
  const openRatio = median(open.map((r, i) => r.cpu / closed[i].cpu));
  console.log(`  ratio of medians: ${(median(open.map((r) => r.cpu)) / median(closed.map((r) => r.cpu))).toFixed(2)}x (goal at most 1.2x)`);
  console.log(`log, open against closed: ${openRatio.toFixed(2)}x (median of ${RUNS} pairs, goal <= 1.2x)${openRatio <= 1.2 ? "  meets its goal" : "  MISSES its goal"}`);
  console.log(`log, closed: ${perLine} us of the program's CPU a line (goal <= 10 us)${Number(perLine) <= 10 ? "  meets its goal" : "  MISSES its goal"}; load average ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`);
} finally {
  await session.close();
  rmSync(root, { recursive: true, force: true });
}
