// The ImageMagick driver in the main window against bare ImageMagick with
// the same arguments, side by side: a 24-megapixel PNG resized to JPEG
// (goal: driver at most 1.05x) and a tiny PNG to ICO (goal: at most 40 ms
// added). The program runs with Debian's PATH as a user has it: no
// "magick" (FFmpeg and "convert" only), so each run also pays the runner's
// fallback to "convert".
//
// Per run, three times: the window (Convert click to the results listed),
// the driver (its first log line to "Local Magick finished successfully",
// from the log's time stamps: page -> native -> spawn -> back) and the bare
// tool (spawn to exit, both streams drained). Runs alternate; medians.
//   MORVANE_EXE=… node bench/magick.mjs   (needs an X display)
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, rmSync, symlinkSync } from "node:fs";
import { join } from "node:path";
import { Session, makeHome, runExe, waitFor } from "../tests/e2e/lib/driver.mjs";
import { closeSettings, openSettings } from "../tests/e2e/lib/converter_page.mjs";

const RUNS = { large: Number(process.env.LARGE_RUNS ?? 7), tiny: Number(process.env.TINY_RUNS ?? 21) };

const median = (list) => {
  const s = [...list].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const ms = (v) => `${v.toFixed(1)} ms`;
const which = (name) => spawnSync("sh", ["-c", 'command -v "$0"', name], { encoding: "utf8" }).stdout.trim();
// The bare tool: Debian 12 has only convert.
const program = which("magick") || which("convert");

function bare(args) {
  return new Promise((ok, fail) => {
    const start = performance.now();
    const child = spawn(program, args, { stdio: ["ignore", "pipe", "pipe"] });
    child.stdout.resume();
    child.stderr.resume();
    child.on("error", fail);
    child.on("close", (code) => (code === 0 ? ok(performance.now() - start) : fail(new Error(`${program} ended with ${code}`))));
  });
}

/** The arguments of a "Local ImageMagick command: magick …" line (quoted ones are JSON strings). */
const parseCommand = (line) => [...line.matchAll(/"(?:[^"\\]|\\.)*"|\S+/g)].map((m) => (m[0].startsWith('"') ? JSON.parse(m[0]) : m[0]));

/** The whole comparison in one session; `magickOnPath` adds "magick" (a link to convert) to its PATH. */
async function benchWith(magickOnPath, cases) {
  const root = mkdtempSync(join(process.env.TMPDIR ?? "/tmp", "morvane-bench-magick-"));
  const home = makeHome();
  const bin = join(home.home, "bin");
  mkdirSync(bin);
  const driver = process.env.WEBKIT_WEBDRIVER ?? "WebKitWebDriver";
  symlinkSync(which(driver), join(bin, driver.split("/").pop()));
  symlinkSync(which("convert"), join(bin, "convert"));
  if (magickOnPath) symlinkSync(which("convert"), join(bin, "magick"));
  // PNG to JPEG looks for transparency with FFmpeg first.
  symlinkSync(which("ffmpeg"), join(bin, "ffmpeg"));
  symlinkSync(which("ffprobe"), join(bin, "ffprobe"));
  home.env.PATH = bin;
  home.env.MORVANE_TEST_KEEP_PATH = "1";
  const tmp = join(home.home, "tmp");
  mkdirSync(tmp);
  home.env.TMPDIR = tmp;
  const session = await Session.start({ home });
  try {
    await session.request("POST", session.s("/timeouts"), { script: 300000 });
    await waitFor("the converter view", () => session.execute("return !!document.querySelector('[data-view=converter]')"));

    /** Puts `source` alone in the list with `format` chosen, and applies `prepare` (settings). */
    async function select(source, format, prepare) {
      await session.execute(`document.querySelectorAll('[data-testid="file-row"] button').forEach((b) => b.click())`);
      const r = await runExe(["--mrv-open", "--", source], { env: home.env });
      if (r.code !== 0) throw new Error(r.stderr);
      const name = source.split("/").pop();
      await waitFor("the file in the list", async () => ((await session.execute(`return document.querySelector('[data-testid="file-list"]')?.textContent ?? ""`)) ?? "").includes(name));
      await waitFor(`the format ${format}`, () =>
        session.execute(
          `const picker = document.querySelector('[data-testid="format"]');
       if (picker.value !== arguments[0]) { picker.click(); document.querySelector('[data-testid="format-menu"] [role="option"][data-value="' + arguments[0] + '"]')?.click(); } return picker.value === arguments[0];`,
          [format],
        ),
      );
      if (prepare) await prepare();
    }

    /** One conversion in the window: answers the window's and the driver's times and the logged command. */
    async function windowRun(name) {
      const [total, clickedAt, stuck] = await session.executeAsync(
        `const done = arguments[arguments.length - 1];
         const convert = document.querySelector('[data-testid="convert"]');
         const from = window.__MORVANE_LOG__.size();
         const ended = () => /Conversion completed successfully|\] Error:/.test(window.__MORVANE_LOG__.text(from));
         const listed = () => ended() && convert.textContent === "Convert";
         const start = performance.now();
         convert.click();
         const check = () =>
           listed() ? done([performance.now() - start, start])
           : performance.now() - start > 120000 ? done([null, start, window.__MORVANE_LOG__.text(from) + " / page: " + document.body.innerText])
           : requestAnimationFrame(check);
         requestAnimationFrame(check);`,
      );
      if (total === null) throw new Error(`the run did not end within 120 s:\n${stuck}`);
      const lines = await session.execute("return window.__MORVANE_LOG__.since(arguments[0])", [clickedAt]);
      const own = lines.filter((l) => l.text.startsWith(`[${name}] `)).map((l) => ({ at: l.at, text: l.text.slice(name.length + 3) }));
      const converting = own.findIndex((l) => l.text.startsWith("Local ImageMagick: converting"));
      let first = converting;
      while (first > 0 && !own[first].text.startsWith("Original file path:")) first--;
      const finished = own.find((l) => l.text === "Local Magick finished successfully");
      const command = own.find((l) => l.text.startsWith("Local ImageMagick command: magick "));
      if (converting < 0 || !finished || !command || own.some((l) => l.text.startsWith("Error:"))) throw new Error(`no driver run in the log:\n${own.map((l) => l.text).join("\n")}`);
      // The runner's notice after "magick" failed to start: how long finding "convert" took.
      const fallback = own.find((l) => / Using \S+ instead\.$/.test(l.text));
      return { total, driver: finished.at - own[first].at, fallback: fallback ? fallback.at - command.at : null, command: parseCommand(command.text.slice("Local ImageMagick command: magick ".length)) };
    }

    async function compare(label, source, format, runs, prepare) {
      await select(source, format, prepare);
      const dir = source.slice(0, source.lastIndexOf("/"));
      const clear = () => readdirSync(dir).filter((n) => n.endsWith(`.${format}`)).forEach((n) => rmSync(join(dir, n)));
      const warm = await windowRun(source.split("/").pop()); // page code, the tool's pages in the cache
      clear();
      const args = [...warm.command.slice(0, -1), join(root, `bare.${format}`)];
      await bare(args);
      const times = { window: [], driver: [], bare: [], fallback: [] };
      for (let i = 0; i < runs; i++) {
        times.bare.push(await bare(args));
        const run = await windowRun(source.split("/").pop());
        clear();
        times.window.push(run.total);
        times.driver.push(run.driver);
        if (run.fallback !== null) times.fallback.push(run.fallback);
      }
      const [w, d, b] = [median(times.window), median(times.driver), median(times.bare)];
      console.log(`== ${label}, ${runs} runs each (medians)`);
      console.log(`   command: ${program.split("/").pop()} ${warm.command.join(" ")}`);
      console.log(`   bare ${ms(b)}  driver ${ms(d)} (ratio ${(d / b).toFixed(3)}x, added ${ms(d - b)})  whole window run ${ms(w)} (ratio ${(w / b).toFixed(3)}x, added ${ms(w - b)})`);
      if (times.fallback.length) console.log(`   of the driver's time, from its command line to the runner's "Using convert instead.": ${ms(median(times.fallback))}`);
      return { w, d, b };
    }

    const pictures = join(root, "pictures");
    mkdirSync(pictures);
    if (cases.includes("large")) {
      const large = join(pictures, "large.png");
      execFileSync("ffmpeg", ["-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=6000x4000", "-frames:v", "1", large]);
      // One clear pixel: an opaque PNG goes to JPEG through FFmpeg, one with transparency through ImageMagick over white.
      execFileSync(which("convert"), [large, "-alpha", "set", "-region", "1x1+0+0", "-alpha", "transparent", "+region", "PNG32:" + large]);
      const big = await compare("24-megapixel PNG resized to 3000 px wide JPEG", large, "jpg", RUNS.large, async () => {
        // The conversion settings live in their own dialog; Done hands them to the main window.
        const dialog = await openSettings(session);
        await waitFor("the resize editor", () => session.execute(`return !!document.querySelector('[data-setting="resize"] input[type=checkbox]')`));
        await session.execute(
          `const box = document.querySelector('[data-setting="resize"] input[type=checkbox]'); if (!box.checked) box.click();
           const mode = document.querySelector('select[aria-label="Image size"]');
           Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(mode, "width");
           mode.dispatchEvent(new Event("change", { bubbles: true }));`,
        );
        await waitFor("the width field", () =>
          session.execute(
            `const e = document.querySelector('[aria-label="Width"]'); if (!e) return false; e.focus();
             Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(e, "3000");
             e.dispatchEvent(new Event("input", { bubbles: true })); e.blur(); return e.value === "3000";`,
          ),
        );
        await closeSettings(session, dialog);
      });
      console.log(`   goal: driver at most 1.05x bare: ${big.d <= 1.05 * big.b ? "met" : "MISSED"}`);
    }

    const tiny = join(pictures, "tiny.png");
    execFileSync(which("convert"), ["-size", "16x16", "xc:none", "-fill", "red", "-draw", "circle 8,8 8,2", tiny]);
    const small = await compare(`16x16 PNG to ICO, ${magickOnPath ? "with magick (a link to convert) on PATH" : "no magick on PATH"}`, tiny, "ico", RUNS.tiny);
    console.log(`   goal: driver at most 40 ms added: ${small.d - small.b <= 40 ? "met" : "MISSED"}`);
    const left = readdirSync(tmp).filter((n) => n.startsWith("vessa-temp-"));
    console.log(`   owned temporary files left: ${left.length}`);
  } finally {
    await session.close();
    rmSync(root, { recursive: true, force: true });
  }
}

await benchWith(false, ["large", "tiny"]);
// The same tiny run without the fallback: the driver's own cost.
await benchWith(true, ["tiny"]);
