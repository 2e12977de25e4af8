// Right-click to saved file against bare ffmpeg on the same WAV: a launch
// while Morvane is not running, a launch into a running program whose
// worker is idle, and twelve files in one right-click against xargs -P3.
// Each launch gets a private home and session bus.
//   MORVANE_EXE=… node bench/right_click.mjs [runs]
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { bus, home, wav } from "./session_helpers.mjs";

const exe = resolve(process.env.MORVANE_EXE ?? "build/release/morvane");
const runs = Number(process.argv[2] ?? 3);
const root = mkdtempSync(join(tmpdir(), "morvane-bench-rc-"));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Resolves when every output exists with content (the commit renames it into place). */
async function saved(paths) {
  for (;;) {
    if (paths.every((p) => existsSync(p) && statSync(p).size > 0)) return;
    await sleep(10);
  }
}

async function launch(env, files) {
  const start = performance.now();
  const child = spawn(exe, ["--mrv-convert", "mp3", "--", ...files], { env: { ...process.env, ...env }, stdio: "ignore" });
  await saved(files.map((f) => f.replace(/\.wav$/, ".mp3")));
  return { ms: performance.now() - start, child };
}

function bare(input, output) {
  const start = performance.now();
  execFileSync("ffmpeg", ["-v", "error", "-y", "-i", input, "-codec:a", "libmp3lame", output]);
  return performance.now() - start;
}

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const line = (name, ours, theirs, factor, extra) =>
  console.log(`${name}: morvane ${ours.toFixed(0)} ms, bare ${theirs.toFixed(0)} ms, goal ${(theirs * factor + extra).toFixed(0)} ms -> ${ours <= theirs * factor + extra ? "ok" : "OVER"}`);

try {
  const sources = {};
  for (const [name, seconds] of [["1s", 1], ["10min", 600]]) {
    sources[name] = join(root, `${name}.wav`);
    wav(sources[name], seconds);
  }
  for (const [name, source] of Object.entries(sources)) {
    const ours = [];
    const theirs = [];
    for (let i = 0; i < runs; i++) {
      theirs.push(bare(source, join(root, `bare-${name}.mp3`)));
      const h = home(root);
      const b = await bus();
      const input = join(h.dir, `${name}.wav`);
      execFileSync("cp", [source, input]);
      const { ms, child } = await launch({ ...h.env, DBUS_SESSION_BUS_ADDRESS: b.address }, [input]);
      ours.push(ms);
      child.kill("SIGKILL");
      b.stop();
    }
    line(`not running, WAV ${name} to MP3`, median(ours), median(theirs), 1.1, 2000);
  }

  // One program, kept running with its idle "quick" worker; each launch is forwarded to it.
  const h = home(root);
  const b = await bus();
  const env = { ...h.env, DBUS_SESSION_BUS_ADDRESS: b.address };
  const warm = join(h.dir, "warm.wav");
  execFileSync("cp", [sources["1s"], warm]);
  const first = await launch(env, [warm]);
  await sleep(1500);
  for (const [name, source] of Object.entries(sources)) {
    const ours = [];
    const theirs = [];
    for (let i = 0; i < runs; i++) {
      theirs.push(bare(source, join(root, `bare-${name}.mp3`)));
      const input = join(h.dir, `${name}-${i}.wav`);
      execFileSync("cp", [source, input]);
      ours.push((await launch(env, [input])).ms);
      await sleep(1000);
    }
    line(`running idle, WAV ${name} to MP3`, median(ours), median(theirs), 1.1, 500);
  }

  // Twelve 30-second files in one right-click against xargs -P3.
  const batch = join(h.dir, "batch");
  mkdirSync(batch);
  const twelve = Array.from({ length: 12 }, (_, i) => join(batch, `t${i}.wav`));
  wav(twelve[0], 30);
  twelve.slice(1).forEach((f) => execFileSync("cp", [twelve[0], f]));
  const bareDir = join(root, "bare-batch");
  mkdirSync(bareDir);
  const startBare = performance.now();
  spawnSync("sh", ["-c", `ls "${batch}"/*.wav | xargs -P3 -I{} sh -c 'ffmpeg -v error -y -i "$1" -codec:a libmp3lame "${bareDir}/$(basename "$1" .wav).mp3"' _ {}`]);
  const bareBatch = performance.now() - startBare;
  const ours = (await launch(env, twelve)).ms;
  line("twelve 30 s WAVs to MP3 in one right-click vs xargs -P3", ours, bareBatch, 1.15, 0);
  first.child.kill("SIGKILL");
  b.stop();
} finally {
  rmSync(root, { recursive: true, force: true });
}
