// The page's own FFmpeg against native ffmpeg, in one run: a 20 s 640x360
// clip encoded with libx264 veryfast (native with -threads 1 and with its
// default threads), a warm 2000x1500 TIFF decoded to PNG, and the engine's
// cold start (download, compile and load from the program's scheme).
// Medians of RUNS runs, interleaved. Goals: the encode at most 6x native
// -threads 1, the warm TIFF decode within 2x native, the cold start under 1.5 s.
//   node bench/ffmpeg_engine.mjs   (MORVANE_EXE, RUNS=5)
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { startConverter } from "../tests/e2e/lib/converter_page.mjs";
import { convertInPage } from "../tests/e2e/lib/ffmpeg_engine.mjs";

const RUNS = Number(process.env.RUNS ?? 5);
const median = (values) => {
  const s = [...values].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const fmt = (ms) => `${(ms / 1000).toFixed(2)} s`;
const ffmpeg = (args) => execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-y", ...args], { maxBuffer: 1 << 28 });
const timed = (run) => {
  const start = performance.now();
  run();
  return performance.now() - start;
};

const work = mkdtempSync(join(process.env.TMPDIR ?? "/tmp", "morvane-bench-engine-"));
const { session } = await startConverter({ scriptTimeout: 600000 });
let failed = false;
try {
  const clip = join(work, "clip.mkv");
  ffmpeg(["-f", "lavfi", "-i", "testsrc2=s=640x360:r=30:d=20", "-c:v", "mpeg4", "-q:v", "3", clip]);
  const tiff = join(work, "big.tiff");
  ffmpeg(["-f", "lavfi", "-i", "testsrc2=s=2000x1500", "-frames:v", "1", "-c:v", "tiff", tiff]);
  const tiny = join(work, "tiny.tiff");
  ffmpeg(["-f", "lavfi", "-i", "testsrc=s=64x48", "-frames:v", "1", "-c:v", "tiff", tiny]);

  const inPage = async (job) => {
    const run = await convertInPage(session, job);
    if (!run.ok) throw new Error(`engine: ${run.error}`);
    return run.ms;
  };
  const tinyJob = { name: "tiny.tiff", bytes: readFileSync(tiny), target: "png", args: ["-frames:v", "1"] };
  const tiffJob = { name: "big.tiff", bytes: readFileSync(tiff), target: "png", args: ["-frames:v", "1"] };
  const encodeJob = { name: "clip.mkv", bytes: readFileSync(clip), target: "mp4", args: ["-c:v", "libx264", "-preset", "veryfast", "-an"] };
  const x264 = (threads) => ["-i", clip, ...(threads ? ["-threads", threads] : []), "-c:v", "libx264", "-preset", "veryfast", "-an", join(work, "native.mp4")];

  const cold = [];
  const warmTiny = [];
  const engine = [];
  const single = [];
  const all = [];
  const engineTiff = [];
  const nativeTiff = [];
  for (let r = 0; r < RUNS; r++) {
    // A new engine each round: the cache empties 30 s after a conversion.
    if (r > 0) await new Promise((resolve) => setTimeout(resolve, 31000));
    cold.push(await inPage(tinyJob));
    warmTiny.push(await inPage(tinyJob));
    engineTiff.push(await inPage(tiffJob));
    nativeTiff.push(timed(() => ffmpeg(["-i", tiff, "-frames:v", "1", join(work, "native.png")])));
    engine.push(await inPage(encodeJob));
    single.push(timed(() => ffmpeg(x264("1"))));
    all.push(timed(() => ffmpeg(x264(null))));
    console.log(`run ${r + 1}: engine ${fmt(engine[r])}, -threads 1 ${fmt(single[r])}, default ${fmt(all[r])}; TIFF engine ${fmt(engineTiff[r])} native ${fmt(nativeTiff[r])}; cold ${fmt(cold[r])}`);
  }
  const e = median(engine);
  const s = median(single);
  const a = median(all);
  const start = median(cold) - median(warmTiny);
  const t = median(engineTiff) / median(nativeTiff);
  console.log(`20 s 640x360 libx264 veryfast: engine ${fmt(e)}, native -threads 1 ${fmt(s)} (${(e / s).toFixed(1)}x, goal <= 6x), native default ${fmt(a)} (${(e / a).toFixed(1)}x)`);
  console.log(`warm 2000x1500 TIFF to PNG: engine ${fmt(median(engineTiff))}, native ${fmt(median(nativeTiff))} (${t.toFixed(2)}x, goal <= 2x)`);
  console.log(`cold start (first tiny decode less a warm one): ${fmt(start)} (goal < 1.5 s); first tiny decode ${fmt(median(cold))}`);
  failed = e / s > 6 || t > 2 || start >= 1500;
} finally {
  await session.close();
  rmSync(work, { recursive: true, force: true });
}
if (failed) {
  console.log("the engine missed a goal (see above)");
  process.exitCode = 1;
}
