// The before-and-after preview of a 20 s 1080p H.264 clip in the main window
// against bare ffmpeg encoding the same windows: the first after-frame on
// screen (the "frames" stage, goal at most 1.3x + 400 ms) and the full
// stage (goal at most 1.1x). Each run picks the other of two targets, so a
// new preview starts; runs alternate with the bare encodes; medians.
//   MORVANE_EXE=… node bench/portable_preview.mjs   (needs an X display)
import { execFileSync, spawn } from "node:child_process";
import { copyFileSync, mkdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { Session, makeHome, runExe, waitFor } from "../tests/e2e/lib/driver.mjs";

const RUNS = Number(process.env.RUNS ?? 5);
const median = (list) => {
  const s = [...list].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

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
const results = { frames: [], full: [], bareFrames: [], bareFull: [] };
try {
  await session.request("POST", session.s("/timeouts"), { script: 300000 });
  await waitFor("the converter view", () => session.execute("return !!document.querySelector('[data-view=converter]')"));
  // The preview is reached from "Compare previews", so the clip comes with a companion.
  const companion = join(dir, "companion.mp4");
  copyFileSync(clip, companion);
  const r = await runExe(["--mrv-open", "--", clip, companion], { env: home.env });
  if (r.code !== 0) throw new Error(r.stderr);
  await waitFor("the compare button", () => session.execute(`const b = document.querySelector('[data-testid="compare"]'); return !!b && !b.disabled;`), 30000);
  await session.execute(`document.querySelector('[data-testid="compare"]').click()`);
  await waitFor("the editor", () => session.execute(`return !!document.querySelector('[data-testid="portable-editor"]')`), 30000);
  const targets = ["mov", "mkv"];
  for (let run = 0; run < RUNS + 1; run++) {
    const format = targets[run % 2];
    const start = performance.now();
    await session.execute(
      `const s = document.querySelector('[data-testid="format"]');
       Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(s, arguments[0]);
       s.dispatchEvent(new Event("change", { bubbles: true }));`,
      [format],
    );
    let frames = null;
    await waitFor("the full stage", async () => {
      const seen = await session.execute(
        `const e = document.querySelector('[data-testid="portable-editor"]');
         const v = document.querySelector('.portable-after video');
         return e && e.dataset.outputFormat === arguments[0] && v && v.readyState >= 2 ? e.dataset.previewStage : null;`,
        [format],
      );
      if (seen && frames === null) frames = performance.now() - start;
      return seen === "full";
    }, 300000, 10);
    const full = performance.now() - start;
    const out = join(tmp, `bare.${format}`);
    const bareFrames = await bare(["-ss", "9.88", "-t", "0.28", "-i", clip, "-y", out]);
    const bareFull = await bare(["-i", clip, "-y", out]);
    rmSync(out, { force: true });
    if (run === 0) continue; // warm-up: engines and caches
    results.frames.push(frames);
    results.full.push(full);
    results.bareFrames.push(bareFrames);
    results.bareFull.push(bareFull);
  }
} finally {
  await session.close();
}
const m = Object.fromEntries(Object.entries(results).map(([k, v]) => [k, median(v)]));
console.log(`first after-frame: ${m.frames.toFixed(0)} ms, bare frames window ${m.bareFrames.toFixed(0)} ms, goal ${(1.3 * m.bareFrames + 400).toFixed(0)} ms (1.3x + 400 ms)`);
console.log(`full stage: ${m.full.toFixed(0)} ms, bare full encode ${m.bareFull.toFixed(0)} ms, ratio ${(m.full / m.bareFull).toFixed(2)}x (goal 1.1x)`);
