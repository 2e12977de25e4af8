// A 2 GB H.264 video played from the native media server in the main
// window's preview (made in the bench's TMPDIR, removed after):
// - the resident memory of the web process (VmRSS from /proc) while it plays
//   and seeks through the file (goal: flat, growth under 100 MiB, not with the file);
// - the first frame shown by a fresh media element loading the served address,
//   against bare ffmpeg decoding the first frame of the same file, in pairs.
//   MORVANE_EXE=… node bench/large_media.mjs   (needs an X display)
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { join } from "node:path";
import { Session, makeHome, runExe, sleep, waitFor, webProcessesIn } from "../tests/e2e/lib/driver.mjs";
import { pairRatio } from "./pairs.mjs";

const RUNS = Number(process.env.RUNS ?? 5);
const MiB = 1024 * 1024;
const home = makeHome();
const tmp = join(home.home, "tmp");
mkdirSync(tmp);
home.env.TMPDIR = tmp;
const big = join(home.home, "big.mp4");
// 110 s at a constant 150 Mbit/s: about 2 GB.
execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc2=s=640x360:r=25:d=110", "-c:v", "libx264", "-preset", "ultrafast",
  "-pix_fmt", "yuv420p", "-g", "25", "-b:v", "150M", "-minrate", "150M", "-maxrate", "150M", "-bufsize", "3M", "-x264-params", "nal-hrd=cbr", "-y", big]);
const size = statSync(big).size;

const rss = () =>
  webProcessesIn(home.home).reduce((sum, pid) => {
    try {
      return sum + Number(/^VmRSS:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] ?? 0) * 1024;
    } catch {
      return sum;
    }
  }, 0);

const session = await Session.start({ home });
try {
  await session.request("POST", session.s("/timeouts"), { script: 120000 });
  await waitFor("the converter view", () => session.execute("return !!document.querySelector('[data-view=converter]')"));
  const idle = rss();
  const r = await runExe(["--mrv-open", "--", big], { env: home.env });
  if (r.code !== 0) throw new Error(r.stderr);
  const playing = () => session.execute(`const v = document.querySelector('.portable-source video'); return !!v && v.readyState >= 2 && !v.paused && v.currentTime > 0;`);
  await waitFor("the preview playing", playing, 120000);
  await sleep(5000);
  const samples = [["playing 5 s", rss()]];
  for (const share of [0.25, 0.5, 0.75, 0.9, 0.1]) {
    await session.execute(`const v = document.querySelector('.portable-source video'); v.currentTime = v.duration * arguments[0]; v.play();`, [share]);
    await waitFor("the seek", () => session.execute(`const v = document.querySelector('.portable-source video'); return !v.seeking && v.readyState >= 2;`), 60000);
    await sleep(3000);
    samples.push([`seek to ${share * 100} %, 3 s played`, rss()]);
  }
  const first = samples[0][1];
  const highest = Math.max(...samples.map(([, v]) => v));
  for (const [what, value] of samples) console.log(`  web process RSS ${what}: ${(value / MiB).toFixed(0)} MiB`);
  const growth = (highest - first) / MiB;
  console.log(`web process memory, ${(size / 1e9).toFixed(2)} GB video: idle ${(idle / MiB).toFixed(0)} MiB, playing ${(first / MiB).toFixed(0)} MiB, ` +
    `growth across the seeks ${growth.toFixed(0)} MiB (goal under 100 MiB)${growth < 100 ? "  meets its goal" : "  MISSES its goal"}`);

  // Each run: a fresh element on a fresh admission, until its first frame can be drawn.
  const firstFrame = () =>
    session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const v = window.__VESSA_INTERNALS__;
       v.invoke("allow_portable_media", { path: arguments[0] }).then((address) => {
         const el = document.createElement("video"); el.muted = true; el.crossOrigin = "anonymous"; el.preload = "auto";
         el.onloadeddata = () => { el.removeAttribute("src"); el.load(); v.invoke("release_portable_media", { address }).then(() => done(true)); };
         el.onerror = () => done(false);
         el.src = address;
       }, () => done(false));`,
      [big],
    ).then((ok) => {
      if (!ok) throw new Error("the served video did not load");
    });
  const bareFirstFrame = () =>
    new Promise((ok, fail) => {
      const child = spawn("ffmpeg", ["-nostdin", "-v", "error", "-i", big, "-frames:v", "1", "-f", "null", "-"], { stdio: "ignore" });
      child.on("error", fail);
      child.on("close", (code) => (code === 0 ? ok() : fail(new Error(`ffmpeg ended with ${code}`))));
    });
  await pairRatio({ name: "first frame from the media server (2 GB video)", runs: RUNS, program: firstFrame, yardstick: bareFirstFrame, yardstickName: "bare ffmpeg first frame" });
} finally {
  await session.close();
  rmSync(big, { force: true });
  home.remove();
}
