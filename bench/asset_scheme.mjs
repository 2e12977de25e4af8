// A 2 GB video through the asset scheme: a seek to the middle and 5 s of
// playback should read at most 1.2x the bytes those 5 s occupy in the file
// (plus its index), and the program's memory should grow by under 32 MiB,
// also while a page fetch streams the whole file. Needs a test build
// (the scheme's counters come from a test command).
import { execFileSync } from "node:child_process";
import { closeSync, existsSync, mkdirSync, openSync, readFileSync, readSync, readdirSync, renameSync, statSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { Session, makeHome, runExe, waitFor, sleep } from "../tests/e2e/lib/driver.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const cache = resolve(here, "../build/bench");
const big = join(cache, "asset-2g.mp4");
const MiB = 1024 * 1024;
const ffmpeg = (...args) => execFileSync("ffmpeg", ["-nostdin", "-loglevel", "error", "-y", ...args]);

// 20 s of 1080p at a high bitrate, repeated by stream copy past 2 GiB; kept between runs.
if (!existsSync(big)) {
  mkdirSync(cache, { recursive: true });
  const piece = join(cache, "asset-piece.mp4");
  ffmpeg("-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=20", "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "90M",
    "-maxrate", "90M", "-bufsize", "90M", "-x264-params", "nal-hrd=cbr", "-g", "30", "-pix_fmt", "yuv420p", "-threads", "4", piece);
  const loops = Math.ceil((2 * 1024 ** 3) / statSync(piece).size);
  ffmpeg("-stream_loop", String(loops - 1), "-i", piece, "-c", "copy", big + ".part.mp4");
  renameSync(big + ".part.mp4", big);
}
const size = statSync(big).size;

// Top-level boxes before the media data and the index: what any player reads besides the samples.
function indexBytes(path) {
  const fd = openSync(path, "r");
  const head = Buffer.alloc(16);
  let offset = 0, total = 0;
  while (offset < size) {
    readSync(fd, head, 0, 16, offset);
    let length = head.readUInt32BE(0);
    const type = head.toString("latin1", 4, 8);
    if (length === 1) length = Number(head.readBigUInt64BE(8));
    if (length === 0) length = size - offset;
    if (type !== "mdat") total += length;
    offset += length;
  }
  closeSync(fd);
  return total;
}

function durationOf(path) {
  return Number(execFileSync("ffprobe", ["-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path]).toString());
}

// Bytes of the video samples from the key frame at or before `from` up to `to`.
function sampleBytes(path, from, to) {
  const out = execFileSync("ffprobe", ["-v", "error", "-select_streams", "v", "-read_intervals", `${Math.max(0, from - 2)}%${to + 0.5}`,
    "-show_entries", "packet=pts_time,size,flags", "-of", "csv=p=0", path], { maxBuffer: 64 * MiB }).toString();
  const packets = out.trim().split("\n").map((l) => l.split(",")).map(([t, s, f]) => ({ t: Number(t), size: Number(s), key: f.startsWith("K") }));
  const start = packets.filter((p) => p.key && p.t <= from + 1e-6).at(-1)?.t ?? from;
  return packets.filter((p) => p.t >= start - 1e-6 && p.t <= to + 1e-6).reduce((a, p) => a + p.size, 0);
}

// The program's processes: the executable and the web engine's helpers it started.
function programPids(home) {
  const pids = [];
  for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      const comm = readFileSync(`/proc/${pid}/comm`, "utf8").trim();
      if (!/^(morvane|WebKitWebProces|WebKitNetworkPr)/.test(comm)) continue;
      if (readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(`HOME=${home}`)) pids.push({ pid, comm });
    } catch {}
  }
  return pids;
}
const rss = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] ?? 0) * 1024;

// Samples every process's RSS while `work` runs; answers the peak growth per process name.
async function peakGrowth(pids, work) {
  const base = new Map(pids.map((p) => [p.pid, rss(p.pid)]));
  const peak = new Map(base);
  const timer = setInterval(() => {
    for (const p of pids) {
      try { peak.set(p.pid, Math.max(peak.get(p.pid), rss(p.pid))); } catch {}
    }
  }, 50);
  try {
    const result = await work();
    return { result, growth: pids.map((p) => ({ name: p.comm, mib: (peak.get(p.pid) - base.get(p.pid)) / MiB })) };
  } finally {
    clearInterval(timer);
  }
}
const show = (growth) => growth.map((g) => `${g.name} +${g.mib.toFixed(1)} MiB`).join(", ");

const home = makeHome();
const session = await Session.start({ home });
let failed = false;
try {
  await waitFor("the page", async () => (await session.execute("return document.readyState")) === "complete");
  await session.request("POST", session.s("/timeouts"), { script: 600000 });
  const launched = await runExe(["--mrv-open", "--", big], { env: home.env });
  if (launched.code !== 0) throw new Error(launched.stderr);
  await waitFor("the hand-over", async () => (await session.invoke("allow_portable_preview", { path: big })).ok, 20000);
  const counters = async () => {
    const answer = await session.invoke("test_asset_counters", {});
    if (!answer.ok) throw new Error(`needs a build with -DMORVANE_TEST_COMMANDS=ON: ${answer.error}`);
    return answer.value;
  };
  const address = "asset://localhost" + big.split("/").map(encodeURIComponent).join("/");
  await sleep(1000);
  const pids = programPids(home.home);

  const duration = durationOf(big);
  const middle = Math.floor(duration / 2);
  let before = await counters();
  const played = await peakGrowth(pids, () =>
    session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const v = document.createElement("video"); v.muted = true; v.preload = "metadata"; document.body.appendChild(v);
       v.onerror = () => done({ error: v.error && v.error.code });
       v.onloadedmetadata = () => { v.onseeked = () => { v.onseeked = null; const from = v.currentTime; v.play();
         const check = setInterval(() => { if (v.currentTime >= from + 5) { clearInterval(check); v.pause();
           const at = v.currentTime; v.removeAttribute("src"); v.load(); v.remove(); done({ from, at }); } }, 20); };
         v.currentTime = arguments[1]; };
       v.src = arguments[0];`,
      [address, middle],
    ),
  );
  await sleep(500);
  let after = await counters();
  const index = indexBytes(big);
  const report = (what, result, growth) => {
    const asked = index + sampleBytes(big, result.from, result.at);
    const read = after.bytesRead - before.bytesRead;
    console.log(`${what}: ${(size / MiB).toFixed(0)} MiB, ${duration.toFixed(0)} s; from ${result.from.toFixed(2)} s to ${result.at.toFixed(2)} s`);
    console.log(`  read ${(read / MiB).toFixed(1)} MiB in ${after.requests - before.requests} requests for ${(asked / MiB).toFixed(1)} MiB of index and samples: ${(read / asked).toFixed(2)}x (goal 1.2x)`);
    console.log(`  memory: ${show(growth)} (goal: program under 32 MiB)`);
    return read / asked;
  };
  let ratio;
  const growths = [];
  if (played.result.error === 4) {
    console.log("video element: this web engine's media player refuses the program's own schemes (MEDIA_ERR_SRC_NOT_SUPPORTED); not measurable");
    // What a player does instead, from the page: the index at the end, then
    // the middle's samples in 1 MiB ranges, as fast as they come.
    before = await counters();
    const tail = index;
    const first = Math.floor(size / 2);
    const span = sampleBytes(big, middle, middle + 5);
    const pulled = await peakGrowth(pids, () =>
      session.executeAsync(
        `const done = arguments[arguments.length - 1];
         (async () => {
           const get = async (a, b) => { const r = await fetch(arguments[0], { headers: { Range: "bytes=" + a + "-" + b } });
             if (r.status !== 206) throw new Error("status " + r.status); return (await r.arrayBuffer()).byteLength; };
           let n = await get(arguments[1] - arguments[2], arguments[1] - 1);
           for (let at = arguments[3]; at < arguments[3] + arguments[4]; at += 1048576) n += await get(at, Math.min(at + 1048575, arguments[3] + arguments[4] - 1));
           return n;
         })().then((n) => done({ n }), (e) => done({ error: String(e) }));`,
        [address, size, tail, first, span],
      ),
    );
    after = await counters();
    if (pulled.result.error) throw new Error(pulled.result.error);
    ratio = report("ranged reads like a player's (index, then 5 s from the middle)", { from: middle, at: middle + 5 }, pulled.growth);
    growths.push(...pulled.growth);
  } else {
    if (played.result.error) throw new Error(`the video failed: ${JSON.stringify(played.result)}`);
    ratio = report("video element", played.result, played.growth);
    growths.push(...played.growth);
  }

  const streamed = await peakGrowth(pids, () =>
    session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const t = performance.now();
       fetch(arguments[0]).then(async (r) => { const reader = r.body.getReader(); let n = 0;
         for (;;) { const { done: end, value } = await reader.read(); if (end) break; n += value.length; }
         done({ n, ms: performance.now() - t }); }, (e) => done({ error: String(e) }));`,
      [address],
    ),
  );
  if (streamed.result.n !== size) throw new Error(`the fetch read ${JSON.stringify(streamed.result)} of ${size}`);
  console.log(`fetch of the whole file: ${(size / MiB).toFixed(0)} MiB in ${(streamed.result.ms / 1000).toFixed(1)} s (${(size / MiB / (streamed.result.ms / 1000)).toFixed(0)} MiB/s)`);
  console.log(`  memory: ${show(streamed.growth)} (goal: program under 32 MiB)`);
  const programPeak = Math.max(...[...growths, ...streamed.growth].filter((g) => g.name.startsWith("morvane")).map((g) => g.mib));
  failed = ratio > 1.2 || programPeak >= 32;
} finally {
  await session.close();
}
if (failed) console.log("asset scheme: a goal was missed");
