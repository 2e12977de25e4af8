// Small native jobs, the conversion helper process the program starts for
// each one (the executable itself in helper mode) against the bare tool,
// in pairs A B A B: a 76 kB SVG to PNG against rsvg-convert and a 15 MiB
// comic of 15 stored pages to CBT against bsdtar (goal at most 1.1x each).
// The native repack reads RAR comics (a CBZ is repacked in the page), so the
// comic is a CBR written by bench/comic_cbr.cpp. Most of the gap on the
// small jobs is the helper's start-up: the executable loads and relocates the
// window's libraries before any work. The helper runs without its sandbox
// here; what the sandbox adds is bench/tool_sandbox.cpp's row.
//   MORVANE_EXE=… node bench/small_native.mjs COMIC_CBR_WRITER [runs]
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync, mkdirSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { pairRatio } from "./pairs.mjs";

const writer = process.argv[2];
if (!writer) throw new Error("the first argument is bench/comic_cbr.cpp built");
const runs = Number(process.argv[3] ?? 9);
const exe = process.env.MORVANE_EXE;
if (!exe) throw new Error("MORVANE_EXE names the executable");

function run(program, args, env = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, { stdio: ["ignore", "pipe", "ignore"], env: { ...process.env, ...env } });
    let out = "";
    child.stdout.on("data", (chunk) => (out += chunk));
    child.on("error", reject);
    child.on("close", (code) => {
      if (code !== 0) reject(new Error(`${program} ended with ${code}`));
      else if (program !== "rsvg-convert" && program !== "bsdtar" && !out.includes('MRV_RESULT:{"Ok"')) reject(new Error(`${program}: ${out}`));
      else resolve();
    });
  });
}

const dir = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), "small-native-"));
try {
  // About 76 kB of paths, as a drawing exported from an editor.
  let svg = '<svg xmlns="http://www.w3.org/2000/svg" width="1024" height="768" viewBox="0 0 1024 768">\n';
  for (let i = 0; svg.length < 76_000; i++) {
    const x = (i * 37) % 1000, y = (i * 61) % 740;
    svg += `<path d="M${x} ${y} C${x + 20} ${y - 30} ${x + 50} ${y + 40} ${x + 24} ${y + 24} Z" fill="hsl(${(i * 13) % 360},60%,50%)" stroke="#222" stroke-width="0.5"/>\n`;
  }
  writeFileSync(join(dir, "drawing.svg"), svg + "</svg>\n");

  const cbz = join(dir, "comic.cbr");
  execFileSync(writer, [cbz, "15", "1"]);
  console.log(`inputs: SVG ${(svg.length / 1000).toFixed(0)} kB, CBR ${(execFileSync("stat", ["-c", "%s", cbz], { encoding: "utf8" }) / 1e6).toFixed(1)} MB; load average ${loadavg().map((x) => x.toFixed(1)).join(" ")}`);

  const scratch = join(dir, "scratch");
  mkdirSync(scratch);
  const env = { TMPDIR: scratch, TMP: scratch, TEMP: scratch };
  const clean = () => {
    rmSync(scratch, { recursive: true, force: true });
    mkdirSync(scratch);
  };
  const vector = JSON.stringify({ args: null, format: "png", input: join(dir, "drawing.svg"), kind: "vector", output: join(scratch, "vessa-temp-out.png") });
  const comic = JSON.stringify({ format: "cbt", input: cbz, kind: "comic" });
  const rows = [
    { name: "76 kB SVG to PNG", kind: "vector", request: vector, tool: "rsvg-convert", args: ["-o", join(scratch, "bare.png"), join(dir, "drawing.svg")] },
    { name: "15 MiB CBR to CBT", kind: "comic", request: comic, tool: "bsdtar", args: ["-c", "--format", "ustar", "-f", join(scratch, "bare.cbt"), `@${cbz}`] },
  ];
  for (const row of rows) {
    await pairRatio({
      name: `${row.name}, the conversion helper`,
      goal: 1.1,
      runs,
      setup: clean,
      yardstickName: row.tool,
      program: () => run(exe, ["--conversion-helper", row.request], env),
      yardstick: () => run(row.tool, row.args),
    });
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
