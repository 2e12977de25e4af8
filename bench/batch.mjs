// Batch benchmark: 12 WAV files of mixed length (2 to 30 s of audio) to MP3
// in the main window, against `xargs -P3` over the same ffmpeg command, run
// alternately in one run; then the batches in a row in that one window, to
// show whether a later batch is slower than the first.
//
//   node bench/batch.mjs            (BATCHES=6 by default)
//   PROFILE=1 node bench/batch.mjs  (also each file's timeline: where the time goes)
//
// The window's time runs from the Convert click to the results being listed
// (measured in the page); the files are handed over with --mrv-open first,
// outside the timed part, as a user drops them before clicking.
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { Session, makeHome, runExe, waitFor } from "../tests/e2e/lib/driver.mjs";

const BATCHES = Number(process.env.BATCHES ?? 6);
const SECONDS = [2, 30, 5, 27, 8, 24, 11, 21, 14, 18, 3, 16];

const median = (values) => {
  const s = [...values].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const fmt = (ms) => (ms / 1000).toFixed(2);

function makeSources(dir) {
  mkdirSync(dir, { recursive: true });
  return SECONDS.map((d, i) => {
    const path = join(dir, `clip${String(i + 1).padStart(2, "0")}.wav`);
    execFileSync("ffmpeg", ["-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", `sine=f=${220 + 40 * i}:d=${d}`, "-ac", "2", "-ar", "44100", path]);
    return path;
  });
}

/** The same ffmpeg command the window runs per file, three at a time. */
function xargsBatch(sources, outDir, ffmpegArgs) {
  mkdirSync(outDir, { recursive: true });
  // xargs hands each source as $1 to a tiny sh that builds the output name.
  const script = `exec ffmpeg -nostdin -y -i "$1" ${ffmpegArgs.map((a) => `'${a}'`).join(" ")} "${outDir}/$(basename "$1" .wav).mp3" 2>/dev/null`;
  const start = performance.now();
  return new Promise((resolve, reject) => {
    const child = spawn("xargs", ["-P3", "-n1", "sh", "-c", script, "sh"], { stdio: ["pipe", "ignore", "inherit"] });
    child.stdin.end(sources.join("\n") + "\n");
    child.on("exit", (code) => (code === 0 ? resolve(performance.now() - start) : reject(new Error(`xargs ended with ${code}`))));
  });
}

const root = mkdtempSync(join(process.env.TMPDIR ?? "/tmp", "morvane-bench-batch-"));
const home = makeHome();
const tmp = join(home.home, "tmp");
mkdirSync(tmp);
const session = await Session.start({ home, env: { TMPDIR: tmp } });
try {
  await session.request("POST", session.s("/timeouts"), { script: 300000 });
  await waitFor("the converter view", () => session.execute("return !!document.querySelector('[data-view=converter]')"));
  const master = makeSources(join(root, "sources"));

  /** One batch in the window: hand over, pick MP3, click Convert, wait for the results. */
  async function windowBatch(n) {
    const dir = join(root, `window-${n}`);
    mkdirSync(dir);
    const sources = master.map((p) => {
      const copy = join(dir, p.split("/").pop());
      execFileSync("cp", [p, copy]);
      return copy;
    });
    await session.execute(`[...document.querySelectorAll('[data-testid="file-list"] button')].find((b) => b.textContent === "Remove all")?.click()`);
    await waitFor("an empty list", () => session.execute(`return !document.querySelector('[data-testid="file-list"]')`));
    const r = await runExe(["--mrv-open", "--", ...sources], { env: home.env });
    if (r.code !== 0) throw new Error(r.stderr);
    await waitFor("the files in the list", () => session.execute(`return document.querySelectorAll('[data-testid="file-row"]').length === ${sources.length}`));
    const [ms, clickedAt] = await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const picker = document.querySelector('[data-testid="format"]');
       if (picker.value !== "mp3") { picker.click(); document.querySelector('[data-testid="format-menu"] [role="option"][data-value="' + "mp3" + '"]')?.click(); }
       setTimeout(() => {
         const convert = document.querySelector('[data-testid="convert"]');
         const listed = () => document.querySelector('[data-testid="results"]') && convert.textContent === "Convert";
         const start = performance.now();
         convert.click();
         const check = () => (listed() ? done([performance.now() - start, start]) : requestAnimationFrame(check));
         requestAnimationFrame(check);
       }, 50);`,
    );
    if (process.env.PROFILE) await printProfile(n, clickedAt, ms);
    const outputs = readdirSync(dir).filter((n) => n.endsWith(".mp3"));
    if (outputs.length !== sources.length) throw new Error(`batch ${n}: ${outputs.length} of ${sources.length} outputs`);
    return ms;
  }

  // PROFILE=1: each file's timeline from the log's time stamps (ms since the
  // page started): its first line, the ffmpeg run's start and end, its last line.
  async function printProfile(n, clickedAt, total) {
    const lines = await session.execute("return window.__MORVANE_LOG__.since(arguments[0])", [clickedAt]);
    const files = new Map();
    for (const { at, text } of lines) {
      const m = /^\[([^\]]+)\] (.*)$/.exec(text);
      if (!m) continue;
      const f = files.get(m[1]) ?? { first: at };
      if (m[2].startsWith("Local FFmpeg command:")) f.run = at;
      if (m[2] === "Local FFmpeg finished successfully") f.ran ??= at;
      if (m[2].startsWith("Conversion completed successfully")) f.done = at;
      files.set(m[1], f);
    }
    let tool = 0;
    console.log(`-- batch ${n}: ${(total / 1000).toFixed(2)} s; per file: start, before ffmpeg, ffmpeg, after ffmpeg (ms)`);
    for (const [name, f] of [...files].sort((x, y) => x[1].first - y[1].first)) {
      tool += f.ran - f.run;
      console.log(`   ${name} ${(f.first - clickedAt).toFixed(0).padStart(5)} ${(f.run - f.first).toFixed(0).padStart(5)} ${(f.ran - f.run).toFixed(0).padStart(5)} ${(f.done - f.ran).toFixed(0).padStart(5)}`);
    }
    const first = Math.min(...[...files.values()].map((f) => f.first)) - clickedAt;
    console.log(`   first file starts ${first.toFixed(0)} ms after the click; ffmpeg busy ${(tool / (3 * total) * 100).toFixed(0)}% of 3 slots`);
  }

  // The page's arguments for WAV to MP3, taken from its own log line.
  await windowBatch(0); // warm-up: page code, ffmpeg's pages in the cache
  const logged = await session.execute(
    "return window.__MORVANE_LOG__ ? window.__MORVANE_LOG__.text() : document.querySelector('[data-testid=log]')?.textContent ?? ''",
  );
  const line = /Local FFmpeg command: ffmpeg (.*)$/m.exec(logged)?.[1] ?? "";
  const words = line.split(" ");
  const ffmpegArgs = words.slice(4, -1); // after "-nostdin -y -i <input>", before the output
  console.log(`page command: ffmpeg ${line || "(not found in the log)"}`);
  console.log(`xargs command: ffmpeg -nostdin -y -i IN ${ffmpegArgs.join(" ")} OUT.mp3`);

  const window = [];
  const xargs = [];
  for (let n = 1; n <= BATCHES; n++) {
    xargs.push(await xargsBatch(master, join(root, `xargs-${n}`), ffmpegArgs));
    window.push(await windowBatch(n));
  }
  const audio = SECONDS.reduce((a, b) => a + b, 0);
  console.log(`12 WAV files (${audio} s of audio, 2 to 30 s each) to MP3, ${BATCHES} runs alternating`);
  console.log(`  xargs -P3:   ${xargs.map(fmt).join(" ")} s  median ${fmt(median(xargs))} s`);
  console.log(`  main window: ${window.map(fmt).join(" ")} s  median ${fmt(median(window))} s`);
  console.log(`  ratio of medians: ${(median(window) / median(xargs)).toFixed(2)}x xargs -P3 (goal at most 1.15x)`);
  console.log(`  batches in a row in one window: last/first ${(window.at(-1) / window[0]).toFixed(2)}, last/median of xargs ${(window.at(-1) / median(xargs)).toFixed(2)}`);
  const left = readdirSync(tmp).filter((n) => n.startsWith("vessa-temp-"));
  console.log(`  owned temporary files left after ${BATCHES + 1} batches: ${left.length}`);
} finally {
  await session.close();
  rmSync(root, { recursive: true, force: true });
}
