// Right-click against the bare tool, side by side in one run, pairs A B A B:
//  1. twelve WAVs of 10 to 60 s handed to a program that is already running,
//     against xargs -P3 over the same FFmpeg command (goal <= 1.15x);
//  2. the first right-click on one short WAV while the program is not
//     running (a later start: the encoder answers are on disk), against one
//     bare FFmpeg run of the same conversion (goal: start-up + 1.2x bare).
// Each program gets a private home and session bus.
//   MORVANE_EXE=… node bench/right_click_queue.mjs [pairs]
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join, resolve } from "node:path";
import { bus, home, wav } from "./session_helpers.mjs";
import { pairRatio } from "./pairs.mjs";

const exe = resolve(process.env.MORVANE_EXE ?? "build/release/morvane");
const pairs = Number(process.argv[2] ?? 2);
const root = mkdtempSync(join(tmpdir(), "morvane-bench-rcq-"));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const FFMPEG = ["-v", "error", "-y", "-i"];
const MP3 = ["-codec:a", "libmp3lame"];

/** Resolves when every output exists with content (the commit renames it into place). */
async function saved(paths) {
  for (;;) {
    if (paths.every((p) => existsSync(p) && statSync(p).size > 0)) return;
    await sleep(5);
  }
}

async function launch(env, files) {
  const start = performance.now();
  const child = spawn(exe, ["--mrv-convert", "mp3", "--", ...files], { env: { ...process.env, ...env }, stdio: "ignore" });
  await saved(files.map((f) => f.replace(/\.wav$/, ".mp3")));
  return { ms: performance.now() - start, child };
}

/** Ends a program this bench started, and waits for it. */
const end = (child) => new Promise((r) => (child.exitCode !== null || child.signalCode ? r() : (child.once("exit", r), child.kill("SIGKILL"))));

function bareOne(input, output) {
  const start = performance.now();
  execFileSync("ffmpeg", [...FFMPEG, input, ...MP3, output]);
  return performance.now() - start;
}

function bareQueue(dir, out) {
  const start = performance.now();
  spawnSync("sh", ["-c", `ls "${dir}"/*.wav | xargs -P3 -I{} sh -c 'ffmpeg ${FFMPEG.join(" ")} "$1" ${MP3.join(" ")} "${out}/$(basename "$1" .wav).mp3"' _ {}`]);
  return performance.now() - start;
}

const ms = (n) => `${n.toFixed(0)} ms`;

try {
  // 1. Twelve files, 10 to 60 s, to a running program with an idle worker.
  const h = home(root);
  const b = await bus();
  const env = { ...h.env, DBUS_SESSION_BUS_ADDRESS: b.address };
  const masters = join(root, "masters");
  mkdirSync(masters);
  const seconds = Array.from({ length: 12 }, (_, i) => Math.round(10 + (50 * i) / 11));
  seconds.forEach((s, i) => wav(join(masters, `t${String(i).padStart(2, "0")}.wav`), s));
  const warm = join(h.dir, "warm.wav");
  wav(warm, 1);
  const program = await launch(env, [warm]);
  await sleep(1500);
  let batch = 0;
  let bare = 0;
  await pairRatio({
    name: "twelve WAVs of 10-60 s to MP3 by right-click, running program",
    goal: 1.15,
    runs: pairs,
    warmup: 0,
    yardstickName: "xargs -P3 ffmpeg",
    // Fresh copies beside which the outputs appear, made off the clock; the idle worker settles between runs.
    program: async () => {
      const dir = join(h.dir, `batch-${batch++}`);
      mkdirSync(dir);
      const files = readdirSync(masters).map((n) => join(dir, n));
      files.forEach((f) => execFileSync("cp", [join(masters, basename(f)), f]));
      const { ms: took } = await launch(env, files);
      await sleep(1000);
      return took;
    },
    yardstick: async () => {
      const out = join(root, `bare-${bare++}`);
      mkdirSync(out);
      return bareQueue(masters, out);
    },
  });
  await end(program.child);
  b.stop();

  // 2. One short file while the program is not running; the home's cache
  // was filled by one untimed start first, as a user's earlier right-click would.
  const c = home(root);
  const short = join(root, "short.wav");
  wav(short, 3);
  let cold = 0;
  const coldRun = async () => {
    const cb = await bus();
    const input = join(c.dir, `short-${cold++}.wav`);
    execFileSync("cp", [short, input]);
    const run = await launch({ ...c.env, DBUS_SESSION_BUS_ADDRESS: cb.address }, [input]);
    await end(run.child);
    cb.stop();
    return run.ms;
  };
  await coldRun();
  const r = await pairRatio({
    name: "first right-click, 3 s WAV to MP3, not running",
    runs: pairs,
    warmup: 0,
    yardstickName: "one bare ffmpeg",
    program: coldRun,
    yardstick: async () => bareOne(short, join(root, `bare-short-${cold}.mp3`)),
  });
  console.log(`  beyond 1.2x the bare run: ${ms(r.program - 1.2 * r.yardstick)} (goal: within the start-up bench/run measures)`);
} finally {
  rmSync(root, { recursive: true, force: true });
}
