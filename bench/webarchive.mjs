// The web-archive converter in the real window: a 50 MiB MHTML
// (bench/webarchive_make.mjs) converted to HTML from the main window, with
// the web process's peak resident size over the run (VmHWM after
// /proc/PID/clear_refs reset it), against the archive's size (goal: the
// growth at most 4x). The figure includes reading the file over the native
// channel, the Blob and saving the page, which bench/webarchive_jsc.py
// leaves out.
//   MORVANE_EXE=… node bench/webarchive.mjs   (needs an X display)
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Session, makeHome, runExe, waitFor, webProcessesIn } from "../tests/e2e/lib/driver.mjs";
import { choose, click, text, windowLog } from "../tests/e2e/lib/converter_page.mjs";

const mib = (bytes) => (bytes / 1048576).toFixed(1);
const status = (pid) => readFileSync(`/proc/${pid}/status`, "utf8");
const kib = (text, key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, "m").exec(text)?.[1] ?? NaN) * 1024;

const home = makeHome();
const tmp = join(home.home, "tmp");
mkdirSync(tmp);
home.env.TMPDIR = tmp;
const session = await Session.start({ home });
try {
  await waitFor("the converter view", () => session.execute("return !!document.querySelector('[data-view=converter]')"));
  const dir = join(home.home, "pages");
  mkdirSync(dir);
  const archive = join(dir, "big.mhtml");
  execFileSync(process.execPath, [new URL("./webarchive_make.mjs", import.meta.url).pathname, archive]);
  const size = statSync(archive).size;
  const r = await runExe(["--mrv-open", "--", archive], { env: home.env });
  if (r.code !== 0) throw new Error(r.stderr);
  await waitFor("the file in the list", async () => ((await text(session, "file-list")) ?? "").includes("big.mhtml"));
  await waitFor("the format html", async () => (await choose(session, "html")) === "html");
  const pids = webProcessesIn(home.home);
  const before = new Map(pids.map((pid) => [pid, kib(status(pid), "VmRSS")]));
  for (const pid of pids) writeFileSync(`/proc/${pid}/clear_refs`, "5");
  const from = (await windowLog(session)).length;
  const start = performance.now();
  await click(session, "convert");
  const log = await waitFor("the conversion", async () => {
    const l = (await windowLog(session)).slice(from);
    return /\[big\.mhtml\] (Conversion completed successfully|Error:)/.test(l) && (await text(session, "convert")) === "Convert" ? l : null;
  }, 300000);
  const seconds = (performance.now() - start) / 1000;
  if (/Error:/.test(log)) throw new Error(log);
  const growth = Math.max(...pids.map((pid) => kib(status(pid), "VmHWM") - before.get(pid)));
  console.log(`archive ${mib(size)} MiB, page ${mib(statSync(join(dir, "big.html")).size)} MiB, Convert click to saved ${seconds.toFixed(2)} s`);
  console.log(`web process peak resident growth ${mib(growth)} MiB = ${(growth / size).toFixed(2)}x the archive (goal <= 4x)`);
} finally {
  await session.close();
}
