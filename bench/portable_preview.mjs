// The before-and-after preview of a 20 s 1080p H.264 clip in the main window
// against bare ffmpeg encoding the same windows: the first after-frame on
// screen (the "frames" stage, goal at most 1.3x + 400 ms) and the full
// stage (goal at most 1.1x). Each run picks the other of two targets, so a
// new preview starts; runs alternate with the bare encodes (A B A B) and each
// row is the median of its pairs, with each side's median.
// Then a 2 GB video (made in the bench's TMPDIR, removed after): how much the
// memory of the program and its web processes grows (goal under 200 MiB) and
// how much of the file all its processes read (goal under 15 %) until its
// 20 s sample is on screen and has played a while.
//   MORVANE_EXE=… [RUNS=9] [LARGE=0] node bench/portable_preview.mjs   (needs an X display)
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { Session, makeHome, runExe, waitFor } from "../tests/e2e/lib/driver.mjs";
import { median, pairRatio } from "./pairs.mjs";

const RUNS = Number(process.env.RUNS ?? 9);

function bare(args) {
  return new Promise((ok, fail) => {
    const start = performance.now();
    const child = spawn("ffmpeg", ["-hide_banner", "-nostdin", "-v", "error", ...args], { stdio: ["ignore", "ignore", "pipe"] });
    child.stderr.resume();
    child.on("error", fail);
    child.on("close", (code) => (code === 0 ? ok(performance.now() - start) : fail(new Error(`ffmpeg ended with ${code}`))));
  });
}

const home = makeHome();
const tmp = join(home.home, "tmp");
mkdirSync(tmp);
home.env.TMPDIR = tmp;
const dir = join(home.home, "clips");
mkdirSync(dir);
const clip = join(dir, "clip.mp4");
execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25:d=20", "-f", "lavfi", "-i", "sine=d=20",
  "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", "-y", clip]);

const session = await Session.start({ home });
const seen = { frames: [], bareFrames: [], bareFull: [], stages: [] };
try {
  await session.request("POST", session.s("/timeouts"), { script: 300000 });
  await waitFor("the converter view", () => session.execute("return !!document.querySelector('[data-view=converter]')"));
  const r = await runExe(["--mrv-open", "--", clip], { env: home.env });
  if (r.code !== 0) throw new Error(r.stderr);
  await waitFor("the editor", () => session.execute(`return !!document.querySelector('[data-testid="portable-editor"]')`), 30000);
  const targets = ["mov", "mkv"];
  let run = 0;
  let format = targets[0];
  // One preview: pick the other target, so a new preview starts; its time is
  // until the full stage is published, the first after-frame on screen on the way.
  const preview = async () => {
    format = targets[run++ % 2];
    const start = performance.now();
    await session.execute(
      `const picker = document.querySelector('[data-testid="format"]');
       if (picker.value !== arguments[0]) { picker.click(); document.querySelector('[data-testid="format-menu"] [role="option"][data-value="' + arguments[0] + '"]')?.click(); }`,
      [format],
    );
    let frames = null;
    const published = {};
    await waitFor("the full stage", async () => {
      const state = await session.execute(
        `const e = document.querySelector('[data-testid="portable-editor"]');
         const v = document.querySelector('.portable-after video');
         return e && e.dataset.outputFormat === arguments[0] ? { stage: e.dataset.previewStage, shown: !!v && v.readyState >= 2 } : null;`,
        [format],
      );
      if (state?.shown && frames === null) frames = performance.now() - start;
      if (state?.stage && !(state.stage in published)) published[state.stage] = performance.now() - start;
      return state?.stage === "full";
    }, 300000, 10);
    const full = performance.now() - start;
    seen.frames.push(frames);
    seen.stages.push(published);
    return full;
  };
  // The same windows by hand, to the format the preview just made.
  const bareEncodes = async () => {
    const out = join(tmp, `bare.${format}`);
    seen.bareFrames.push(await bare(["-ss", "9.88", "-t", "0.28", "-i", clip, "-y", out]));
    const full = await bare(["-i", clip, "-y", out]);
    seen.bareFull.push(full);
    rmSync(out, { force: true });
    return full;
  };
  console.log(`load average ${loadavg().map((x) => x.toFixed(1)).join(" ")}`);
  await pairRatio({
    name: "the before-and-after preview's full stage",
    goal: 1.1,
    runs: RUNS,
    program: preview,
    yardstick: bareEncodes,
    yardstickName: "bare ffmpeg",
  });
  console.log(`load average ${loadavg().map((x) => x.toFixed(1)).join(" ")}`);
} finally {
  await session.close();
}
// The warm-up pair's first frames are left out, as its full stages are.
const stages = seen.stages.slice(1);
const bareFull = seen.bareFull.slice(1);
const at = (name) => median(stages.map((p) => p[name] ?? Number.NaN).filter(Number.isFinite));
// The full stage's own run: from the clip stage's result to the full one, beside the bare encode of its pair.
const own = stages.map((p) => p.full - p.clip);
console.log(
  `where the full stage's time goes (medians, from the pick): frames published at ${at("frames").toFixed(0)} ms, clip at ${at("clip").toFixed(0)} ms, ` +
    `full at ${at("full").toFixed(0)} ms; the full stage's own run ${median(own).toFixed(0)} ms = ` +
    `${median(own.map((ms, i) => ms / bareFull[i])).toFixed(2)}x bare ffmpeg (median of ${own.length} pairs)`,
);
const frames = seen.frames.slice(1);
const bareFrames = seen.bareFrames.slice(1);
const over = median(frames.map((f, i) => f - (1.3 * bareFrames[i] + 400)));
console.log(
  `first after-frame: ${median(frames).toFixed(0)} ms, bare frames window ${median(bareFrames).toFixed(0)} ms; ` +
    `${over <= 0 ? "within" : "over"} 1.3x + 400 ms by ${Math.abs(over).toFixed(0)} ms (median of ${frames.length} pairs)${over <= 0 ? "  meets its goal" : "  MISSES its goal"}`,
);

// ---- a 2 GB video in the main window ----
// LARGE=0 stops here (the clip's rows only).
if (process.env.LARGE === "0") process.exit(0);

/** Processes (not zombies) running with this home. */
function processesOf(homeDir) {
  const found = [];
  for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      if (readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1]?.[0] === "Z") continue;
      if (readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(`HOME=${homeDir}`)) found.push(pid);
    } catch {
      // gone meanwhile
    }
  }
  return found;
}
const field = (text, name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, "m").exec(text)?.[1] ?? 0);
/** Proportional memory of the program and its web processes, bytes. */
function memoryOf(homeDir) {
  let total = 0;
  for (const pid of processesOf(homeDir)) {
    try {
      const name = readFileSync(`/proc/${pid}/comm`, "utf8").trim();
      if (!/^(morvane|WebKit)/.test(name)) continue;
      total += field(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"), "Pss") * 1024;
    } catch {
      // gone meanwhile
    }
  }
  return total;
}
/** Bytes read by every live process of the home; reaped children count in their parent's figures. */
function readsOf(homeDir) {
  const sum = { readBytes: 0, rchar: 0 };
  for (const pid of processesOf(homeDir)) {
    try {
      const io = readFileSync(`/proc/${pid}/io`, "utf8");
      sum.readBytes += field(io, "read_bytes");
      sum.rchar += field(io, "rchar");
    } catch {
      // gone meanwhile
    }
  }
  return sum;
}

const MiB = 1024 * 1024;
const work = join(tmpdir(), `morvane-bench-2g-${process.pid}`);
mkdirSync(work);
const big = join(work, "big.mp4");
const bigHome = makeHome();
const bigTmp = join(bigHome.home, "tmp");
mkdirSync(bigTmp);
bigHome.env.TMPDIR = bigTmp;
let bigSession = null;
try {
  // Eleven copies of a minute at 27 Mbit/s: 2.2 GB over 11 minutes, as a long recording is.
  const part = join(work, "part.mp4");
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25:d=60", "-f", "lavfi", "-i", "sine=d=60",
    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-b:v", "27M", "-minrate", "27M", "-maxrate", "27M", "-bufsize", "27M",
    "-x264-params", "nal-hrd=cbr", "-c:a", "aac", "-shortest", part]);
  writeFileSync(join(work, "list.txt"), `file '${part}'\n`.repeat(11));
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "concat", "-safe", "0", "-i", join(work, "list.txt"), "-c", "copy", "-movflags", "+faststart", big]);
  rmSync(part);
  const size = statSync(big).size;
  // Out of the page cache, so what is read comes from the disk and shows in read_bytes.
  execFileSync("dd", [`if=${big}`, "iflag=nocache", "count=0", "status=none"]);

  bigSession = await Session.start({ home: bigHome });
  await bigSession.request("POST", bigSession.s("/timeouts"), { script: 300000 });
  await waitFor("the converter view", () => bigSession.execute("return !!document.querySelector('[data-view=converter]')"));
  await new Promise((r) => setTimeout(r, 3000));
  const memoryBefore = memoryOf(bigHome.home);
  const readsBefore = readsOf(bigHome.home);
  let peak = memoryBefore;
  const sampler = setInterval(() => (peak = Math.max(peak, memoryOf(bigHome.home))), 200);
  const started = performance.now();
  try {
    const opened = await runExe(["--mrv-open", "--", big], { env: bigHome.env });
    if (opened.code !== 0) throw new Error(opened.stderr);
    await waitFor("the editor", () => bigSession.execute(`return !!document.querySelector('[data-testid="portable-editor"]')`), 30000);
    await waitFor("the format mkv", () => bigSession.execute(
      `const picker = document.querySelector('[data-testid="format"]');
       if (picker.value !== "mkv") { picker.click(); document.querySelector('[data-testid="format-menu"] [role="option"][data-value="' + "mkv" + '"]')?.click(); } return picker.value === "mkv";`));
    const seen = await waitFor("the 20 s sample on screen", async () => {
      const state = await bigSession.execute(
        `const e = document.querySelector('[data-testid="portable-editor"]'); const v = document.querySelector('.portable-after video');
         return e ? { stage: e.dataset.previewStage, state: e.dataset.previewState, ready: !!v && v.readyState >= 2,
           message: document.querySelector('[data-testid="preview-message"]')?.textContent ?? "" } : null;`);
      // No stage after a minute: no preview is coming (the message says why).
      const given = performance.now() - started > 60000 && state && !state.stage;
      return state && ((state.stage === "sample" && state.ready) || state.state === "error" || given) ? state : null;
    }, 300000, 100);
    const shown = performance.now() - started;
    // Both sides play on for a while.
    await new Promise((r) => setTimeout(r, 5000));
    const reads = readsOf(bigHome.home);
    const playing = await bigSession.execute(
      `return [...document.querySelectorAll('.portable-source video, .portable-after video')].map((v) => (v.paused ? "paused" : "playing") + "@" + v.currentTime.toFixed(1));`);
    const grew = (peak - memoryBefore) / MiB;
    const readBytes = reads.readBytes - readsBefore.readBytes;
    const rchar = reads.rchar - readsBefore.rchar;
    console.log(`2 GB video (${(size / 1e9).toFixed(2)} GB): ${seen.stage || "no"} stage, ${seen.state}, after ${shown.toFixed(0)} ms${seen.message ? ` (${seen.message})` : ""}; sides ${playing.join(", ") || "none"}`);
    console.log(`  memory grew ${grew.toFixed(0)} MiB (goal under 200 MiB)`);
    console.log(`  read from disk ${(readBytes / MiB).toFixed(0)} MiB = ${((100 * readBytes) / size).toFixed(1)} % of the file, all reads ${(rchar / MiB).toFixed(0)} MiB = ${((100 * rchar) / size).toFixed(1)} % (goal under 15 %)`);
  } finally {
    clearInterval(sampler);
  }
} finally {
  if (bigSession) await bigSession.close();
  else bigHome.remove();
  rmSync(work, { recursive: true, force: true });
}
