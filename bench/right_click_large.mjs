// A 2 GB video converted by right-click: the worker's web process must stay
// small (the source is handed to FFmpeg by path and never read into the
// page). A first right-click on a small file starts the program and its
// worker; once idle, the resident memory of its web processes is the
// baseline, then the large file's right-click is sampled every 100 ms until
// its result is saved.
//   MORVANE_EXE=… node bench/right_click_large.mjs [gigabytes]
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { webProcessesIn } from "../tests/e2e/lib/driver.mjs";

const exe = resolve(process.env.MORVANE_EXE ?? "build/release/morvane");
const gigabytes = Number(process.argv[2] ?? 2);
const root = mkdtempSync(join(tmpdir(), "morvane-bench-rc-large-"));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const MiB = 1024 * 1024;

/** Resident kB of a process, 0 once it is gone. */
function rss(pid) {
  try {
    return Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] ?? 0) * 1024;
  } catch {
    return 0;
  }
}

async function bus() {
  const daemon = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "ignore"] });
  const address = await new Promise((ok) => daemon.stdout.once("data", (d) => ok(String(d).split("\n")[0].trim())));
  return { address, stop: () => daemon.kill() };
}

let child;
let daemon;
try {
  // A 20 s high-rate clip repeated by stream copy until the file is large.
  const clip = join(root, "clip.mp4");
  execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25:d=20", "-f", "lavfi", "-i", "sine=frequency=440:duration=20",
    "-c:v", "mpeg4", "-q:v", "1", "-c:a", "aac", "-shortest", "-y", clip]);
  const home = join(root, "home");
  const data = join(home, ".local/share/co.morvane.converter");
  mkdirSync(data, { recursive: true });
  writeFileSync(join(data, "settings.json"), "{}");
  mkdirSync(join(home, "tmp"));
  const source = join(home, "large.mp4");
  const loops = Math.max(0, Math.ceil((gigabytes * 1024 * MiB) / statSync(clip).size) - 1);
  execFileSync("ffmpeg", ["-v", "error", "-stream_loop", String(loops), "-i", clip, "-c", "copy", "-y", source]);
  rmSync(clip);
  const output = source.replace(/\.mp4$/, ".mp3");

  daemon = await bus();
  const env = {
    ...process.env, HOME: home, TMPDIR: join(home, "tmp"), XDG_CONFIG_HOME: join(home, ".config"),
    XDG_DATA_HOME: join(home, ".local/share"), XDG_CACHE_HOME: join(home, ".cache"), DBUS_SESSION_BUS_ADDRESS: daemon.address,
  };
  const warm = join(home, "warm.wav");
  execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-y", warm]);
  child = spawn(exe, ["--mrv-convert", "mp3", "--", warm], { env, stdio: "ignore" });
  while (!existsSync(warm.replace(/\.wav$/, ".mp3"))) await sleep(50);
  // The worker stays busy a few seconds after saving (its notification and
  // summary); a right-click meanwhile would get a second worker of its own.
  await sleep(8000);
  const webStart = webProcessesIn(home).reduce((sum, pid) => sum + rss(pid), 0);
  const programStart = rss(child.pid);
  const webCount = webProcessesIn(home).length;
  let webPeak = webStart;
  let webPeakCount = webCount;
  let programPeak = programStart;

  const started = performance.now();
  const launcher = spawn(exe, ["--mrv-convert", "mp3", "--", source], { env, stdio: "ignore" });
  for (;;) {
    const webs = webProcessesIn(home);
    const web = webs.reduce((sum, pid) => sum + rss(pid), 0);
    const program = rss(child.pid);
    if (web > webPeak) webPeakCount = webs.length;
    webPeak = Math.max(webPeak, web);
    programPeak = Math.max(programPeak, program);
    // The commit renames the finished file into place.
    if (existsSync(output) && statSync(output).size > 0) break;
    if (child.exitCode !== null) throw new Error(`the program ended with ${child.exitCode} before saving`);
    await sleep(100);
  }
  const seconds = (performance.now() - started) / 1000;
  launcher.kill("SIGKILL");
  const growth = (webPeak - webStart) / MiB;
  console.log(
    `${(statSync(source).size / 1024 / MiB).toFixed(2)} GB MP4 to MP3 by right-click in ${seconds.toFixed(1)} s: ` +
      `web processes (${webCount} -> ${webPeakCount}) ${(webStart / MiB).toFixed(0)} -> peak ${(webPeak / MiB).toFixed(0)} MiB (growth ${growth.toFixed(0)} MiB, goal < 100 -> ${growth < 100 ? "ok" : "OVER"}); ` +
      `program ${(programStart / MiB).toFixed(0)} -> peak ${(programPeak / MiB).toFixed(0)} MiB`,
  );
} finally {
  child?.kill("SIGKILL");
  daemon?.stop();
  await sleep(300);
  rmSync(root, { recursive: true, force: true });
}
