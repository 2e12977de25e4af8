// Right-click against the bare tool, side by side in one run, pairs A B A B:
//  1. twelve WAVs of 10 to 60 s handed to a program that is already running,
//     against xargs -P3 over the same FFmpeg command (goal <= 1.15x);
//  2. the first right-click on one short WAV while the program is not
//     running (a later start: the encoder answers are on disk), against one
//     bare FFmpeg run of the same conversion (goal: start-up + 1.2x bare).
// The yardsticks run the very command the program ran: its arguments are
// read from the program's own FFmpeg process during an untimed run, and
// only the input and output names are swapped. Each program gets a private
// home and session bus.
//   MORVANE_EXE=… node bench/right_click_queue.mjs [pairs, default 5]
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { basename, join, resolve } from "node:path";
import { bus, home, wav } from "./session_helpers.mjs";
import { median, pairRatio } from "./pairs.mjs";

const exe = resolve(process.env.MORVANE_EXE ?? "build/release/morvane");
const pairs = Number(process.argv[2] ?? 5);
const root = mkdtempSync(join(tmpdir(), "morvane-bench-rcq-"));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Resolves when every output exists with content (the commit renames it into place). */
async function saved(paths) {
  for (;;) {
    if (paths.every((p) => existsSync(p) && statSync(p).size > 0)) return;
    await sleep(5);
  }
}

/**
 * Launches a right-click conversion of `files` to MP3; answers the time to
 * the last saved output and when the launching process ended (its hand-over
 * to a running program, or the program itself when it was not running).
 * With `watch`, also the argument list of the program's FFmpeg run on
 * watch's input, read from /proc while it runs (off the clock: only untimed
 * runs watch).
 */
async function launch(env, files, watch = null) {
  const start = performance.now();
  const child = spawn(exe, ["--mrv-convert", "mp3", "--", ...files], { env: { ...process.env, ...env }, stdio: "ignore" });
  let exited = null;
  child.once("exit", () => (exited = performance.now() - start));
  let command = null;
  if (watch) {
    const outputs = files.map((f) => f.replace(/\.wav$/, ".mp3"));
    while (!command && !outputs.every((p) => existsSync(p) && statSync(p).size > 0)) {
      command = ffmpegRunOn(watch);
      await sleep(1);
    }
  }
  await saved(files.map((f) => f.replace(/\.wav$/, ".mp3")));
  return { ms: performance.now() - start, child, command, launcher: () => exited };
}

/** The arguments of a running FFmpeg that converts `input` to MP3 (not a header read of it), or null. */
function ffmpegRunOn(input) {
  for (const pid of readdirSync("/proc")) {
    if (!/^\d+$/.test(pid)) continue;
    let argv;
    try {
      argv = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").slice(0, -1);
    } catch {
      continue;
    }
    const at = argv.indexOf("-i");
    if (/(^|\/)ffmpeg$/.test(argv[0] ?? "") && at > 0 && argv[at + 1] === input && argv.at(-1).endsWith(".mp3")) return argv.slice(1);
  }
  return null;
}

/** The program's command with another input and output: the one thing a yardstick may change. */
function sameCommand(command, input, output) {
  if (!command) throw new Error("the program's FFmpeg run was not seen; no yardstick to compare with");
  const args = [...command];
  args[args.indexOf("-i") + 1] = input;
  args[args.length - 1] = output;
  return args;
}

/** Ends a program this bench started, and waits for it. */
const end = (child) => new Promise((r) => (child.exitCode !== null || child.signalCode ? r() : (child.once("exit", r), child.kill("SIGKILL"))));

function bareOne(command, input, output) {
  const start = performance.now();
  execFileSync("ffmpeg", sameCommand(command, input, output), { stdio: "ignore" });
  return performance.now() - start;
}

/** xargs -P3 over the program's own command, one run a file; each source reaches a tiny sh as $1. */
function bareQueue(command, dir, out) {
  const quote = (a) => `'${a.replaceAll("'", "'\\''")}'`;
  const args = sameCommand(command, "IN", "OUT").map(quote);
  args[command.indexOf("-i") + 1] = '"$1"';
  args[args.length - 1] = `${quote(out)}/"$(basename "$1" .wav)".mp3`;
  const sources = readdirSync(dir).filter((n) => n.endsWith(".wav")).sort().map((n) => join(dir, n));
  const start = performance.now();
  return new Promise((ok, fail) => {
    const child = spawn("xargs", ["-P3", "-n1", "sh", "-c", `exec ffmpeg ${args.join(" ")} 2>/dev/null`, "sh"], { stdio: ["pipe", "ignore", "inherit"] });
    child.stdin.end(sources.join("\n") + "\n");
    child.on("exit", (code) => (code === 0 ? ok(performance.now() - start) : fail(new Error(`xargs ended with ${code}`))));
  });
}

const load = () => `load average ${loadavg().map((l) => l.toFixed(2)).join(" ")}`;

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
  // The untimed first launch starts the program; its FFmpeg run gives the yardstick's command.
  const warm = join(h.dir, "warm.wav");
  wav(warm, 5);
  const program = await launch(env, [warm], warm);
  const command = program.command;
  console.log(`yardstick command (the program's own): ffmpeg ${sameCommand(command, "IN.wav", "OUT.mp3").join(" ")}`);
  await sleep(1500);
  let batch = 0;
  let bare = 0;
  const handOvers = [];
  console.log(load());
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
      const run = await launch(env, files);
      handOvers.push(run.launcher());
      await sleep(1000);
      return run.ms;
    },
    yardstick: async () => {
      const out = join(root, `bare-${bare++}`);
      mkdirSync(out);
      return bareQueue(command, masters, out);
    },
  });
  console.log(`  the launching process ends (hand-over done) after ${ms(median(handOvers.filter((t) => t !== null)))} (median); ${load()}`);
  await end(program.child);
  b.stop();

  // 2. One short file while the program is not running; the home's cache
  // was filled by one untimed start first, as a user's earlier right-click would.
  const c = home(root);
  const short = join(root, "short.wav");
  wav(short, 3);
  let cold = 0;
  let shortCommand = null;
  const coldRun = async (watch = false) => {
    const cb = await bus();
    const input = join(c.dir, `short-${cold++}.wav`);
    execFileSync("cp", [short, input]);
    const run = await launch({ ...c.env, DBUS_SESSION_BUS_ADDRESS: cb.address }, [input], watch ? input : null);
    if (watch) shortCommand = run.command;
    await end(run.child);
    cb.stop();
    return run.ms;
  };
  await coldRun(true);
  console.log(load());
  const r = await pairRatio({
    name: "first right-click, 3 s WAV to MP3, not running",
    runs: pairs,
    warmup: 0,
    yardstickName: "one bare ffmpeg",
    program: () => coldRun(),
    yardstick: async () => bareOne(shortCommand, short, join(root, `bare-short-${cold}.mp3`)),
  });
  console.log(`  beyond 1.2x the bare run: ${ms(r.program - 1.2 * r.yardstick)} (goal: within the start-up bench/run measures); ${load()}`);
} finally {
  rmSync(root, { recursive: true, force: true });
}
