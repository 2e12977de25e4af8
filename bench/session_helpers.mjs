// What the right-click benches share: test sounds, a private session bus and
// a private home for each program they start.
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { join } from "node:path";

/** A stereo sine WAV of `seconds` at `path`. */
export function wav(path, seconds) {
  execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", `sine=frequency=440:duration=${seconds}`, "-ac", "2", "-y", path]);
}

/** A session bus of its own; `stop` ends it. */
export async function bus() {
  const daemon = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "ignore"] });
  const address = await new Promise((ok) => daemon.stdout.once("data", (d) => ok(String(d).split("\n")[0].trim())));
  return { address, stop: () => daemon.kill() };
}

/**
 * A fresh home under `root` with empty settings and a temporary folder of its
 * own (removed with `root`: a program the bench ends leaves nothing in /tmp).
 */
export function home(root) {
  const dir = mkdtempSync(join(root, "home-"));
  const data = join(dir, ".local/share/co.morvane.converter");
  mkdirSync(data, { recursive: true });
  writeFileSync(join(data, "settings.json"), "{}");
  const tmp = join(dir, "tmp");
  mkdirSync(tmp);
  return { dir, env: { HOME: dir, TMPDIR: tmp, XDG_CONFIG_HOME: join(dir, ".config"), XDG_DATA_HOME: join(dir, ".local/share"), XDG_CACHE_HOME: join(dir, ".cache") } };
}
