// A 300 MiB CBR (75 stored 4 MiB pages) to CBZ from the main window: the CBR
// is repacked natively from disk, so the window's web process must stay
// flat while it runs. Samples the resident memory of the window's web
// process (and of the program's own process) every 50 ms. Goal: the web
// process grows by under 32 MiB over its level before the Convert click.
//   node bench/comic_memory.mjs COMIC_CBR_WRITER   (MORVANE_EXE; bench/run builds the writer from bench/comic_cbr.cpp)
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { convertAll, handOver, startConverter } from "../tests/e2e/lib/converter_page.mjs";

const writer = process.argv[2];
if (!writer) throw new Error("usage: node bench/comic_memory.mjs COMIC_CBR_WRITER");
const MiB = 1 << 20;

/** Resident KiB of each process of this home, by its command name. */
function residentByName(home) {
  const out = {};
  for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      if (!readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(`HOME=${home}`)) continue;
      const status = readFileSync(`/proc/${pid}/status`, "utf8");
      const name = /^Name:\s+(.*)$/m.exec(status)?.[1] ?? "?";
      const rss = Number(/^VmRSS:\s+(\d+) kB$/m.exec(status)?.[1] ?? 0);
      out[name] = Math.max(out[name] ?? 0, rss);
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

const { session } = await startConverter({ scriptTimeout: 600000 });
let failed = false;
try {
  const home = session.home.home;
  const dir = join(home, "comics");
  execFileSync("mkdir", ["-p", dir]);
  const cbr = join(dir, "Big.cbr");
  execFileSync(writer, [cbr, "75", "4"]);
  console.log(`input: ${(statSync(cbr).size / MiB).toFixed(0)} MiB, 75 pages`);
  await handOver(session, cbr);
  await new Promise((r) => setTimeout(r, 1000));
  const before = residentByName(home);
  const peak = { ...before };
  const sampler = setInterval(() => {
    for (const [name, kib] of Object.entries(residentByName(home))) peak[name] = Math.max(peak[name] ?? 0, kib);
  }, 50);
  const started = performance.now();
  const log = await convertAll(session, "cbz", ["Big.cbr"], { timeout: 600000 });
  const seconds = (performance.now() - started) / 1000;
  clearInterval(sampler);
  if (/Error:/.test(log)) throw new Error(log);
  const cbz = join(dir, "Big.cbz");
  console.log(`CBZ ${(statSync(cbz).size / MiB).toFixed(0)} MiB in ${seconds.toFixed(1)} s; ${/Converting CBR directly from disk/.test(log) ? "repacked natively" : "NOT repacked natively"}`);
  for (const name of Object.keys(peak).sort()) {
    const grown = ((peak[name] - (before[name] ?? 0)) * 1024) / MiB;
    console.log(`${name}: ${((before[name] ?? 0) / 1024).toFixed(0)} MiB before, peak ${(peak[name] / 1024).toFixed(0)} MiB (+${grown.toFixed(1)} MiB)`);
  }
  const web = Object.keys(peak).filter((n) => n.startsWith("WebKitWebProces"));
  const webGrowth = Math.max(...web.map((n) => ((peak[n] - (before[n] ?? 0)) * 1024) / MiB));
  console.log(`web process growth: +${webGrowth.toFixed(1)} MiB (goal: under 32 MiB)`);
  failed = !(webGrowth < 32);
} finally {
  await session.close();
}
if (failed) {
  console.log("the comic repacking grew the page's memory (see above)");
  process.exitCode = 1;
}
