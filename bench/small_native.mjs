// Small native jobs against the bare tool, in pairs A B A B: a 76 kB SVG to
// PNG against rsvg-convert and a 15 MiB comic of 15 stored pages to CBT
// against bsdtar (goal at most 1.1x each).
// Two rows each: the job in the program, as the window asks for it (timed in
// the page from the command to its answer; the program forks the run from its
// idle conversion helper, which it started once with its libraries loaded),
// and the conversion helper started by hand (the executable in helper mode:
// it loads and relocates the window's libraries before any work, the cost the
// idle helper takes off each job). The native repack reads RAR comics (a CBZ
// is repacked in the page), so the comic is a CBR written by
// bench/comic_cbr.cpp. The started helper runs without its sandbox here; the
// program's runs are confined as ever (bench/tool_sandbox.cpp's row says what
// that adds).
//   MORVANE_EXE=… node bench/small_native.mjs COMIC_CBR_WRITER [runs]
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync, mkdirSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { pairRatio } from "./pairs.mjs";
import { Session, makeHome, runExe, waitFor } from "../tests/e2e/lib/driver.mjs";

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
  // The program, as the window asks: the files handed over first as a user drops them.
  const home = makeHome();
  const programTmp = join(dir, "program-tmp");
  mkdirSync(programTmp);
  const session = await Session.start({ exe, home, env: { TMPDIR: programTmp } });
  try {
    await waitFor("the converter view", () => session.execute("return !!document.querySelector('[data-view=converter]')"));
    const opened = await runExe(["--mrv-open", "--", join(dir, "drawing.svg"), cbz], { exe, env: home.env });
    if (opened.code !== 0) throw new Error(opened.stderr);
    await waitFor("the files in the list", () => session.execute(`return document.querySelectorAll('[data-testid="file-row"]').length === 2`), 60000);
    // The idle helper is started once the window is up; wait for it as a user's first job would not.
    const idleHelper = () =>
      readdirSync("/proc").some((pid) => {
        try {
          return readFileSync(`/proc/${pid}/cmdline`, "utf8").includes("--idle-conversion-helper") &&
            readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(`HOME=${home.home}`);
        } catch {
          return false;
        }
      });
    await waitFor("the idle conversion helper", idleHelper, 60000);
    const inPage = (script, args) =>
      session.executeAsync(
        `const done = arguments[arguments.length - 1];
         const inv = window.__VESSA_INTERNALS__.invoke;
         (async () => { ${script} })().then(done, (e) => done("failed: " + e));`,
        args,
      ).then((ms) => {
        if (typeof ms !== "number") throw new Error(ms);
        return ms;
      });
    const vectorInProgram = () =>
      inPage(
        `const [input] = arguments;
         const output = await inv("write_temp_file", { fileBytes: [], extension: "png" });
         const id = crypto.randomUUID();
         await inv("begin_conversion", { conversionId: id });
         const start = performance.now();
         await inv("convert_vector_graphic", { conversionId: id, inputPath: input, outputPath: output, outputFormat: "png" });
         const ms = performance.now() - start;
         await inv("finish_conversion", { conversionId: id });
         return ms;`,
        [join(dir, "drawing.svg")],
      );
    const comicInProgram = () =>
      inPage(
        `const [input] = arguments;
         const start = performance.now();
         await inv("convert_cbr_archive", { filePath: input, format: "cbt" });
         return performance.now() - start;`,
        [cbz],
      );
    const inProgram = { vector: vectorInProgram, comic: comicInProgram };
    for (const row of rows) {
      await pairRatio({
        name: `${row.name}, in the program (a fork of its idle helper)`,
        goal: 1.1,
        runs,
        setup: clean,
        yardstickName: row.tool,
        program: inProgram[row.kind],
        yardstick: () => run(row.tool, row.args),
      });
    }
  } finally {
    await session.close();
  }
  for (const row of rows) {
    await pairRatio({
      name: `${row.name}, the conversion helper started by hand`,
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
