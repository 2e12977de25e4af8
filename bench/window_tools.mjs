// The main window's tool runs against what a user would otherwise run, as
// pair ratios (A B A B, bench/pairs.mjs), each with its goal:
//   - 12 WAVs of 2-30 s, and 3, 12 and 48 WAVs of 8 s, to MP3 against
//     xargs -P3 over the window's own FFmpeg command (goal <= 1.1x);
//   - 12 PNGs to JPG against xargs -P3 over convert (goal <= 1.1x) and over
//     the window's own FFmpeg command, and a 34-megapixel transparent PNG to
//     JPEG against convert, pressed at once and after the preview settled
//     (goal <= 1.1x);
//   - a 256 px PNG to ICO against convert (goal <= +40 ms), Convert pressed at
//     once and once its before-and-after preview is drawn;
//   - a small DOCX to PDF against soffice with a fresh profile (goal <= 1.1x);
//   - 12 JPEGs to 12 PDFs against img2pdf three at a time (goal <= 1.1x);
//   - a 15 MB CBZ of 40 pages to PDF against bsdtar -x and img2pdf (goal <= 3x).
// The window's time runs from the Convert click to the results being listed;
// the files are handed over first, outside the clock, as a user drops them.
// The bare commands are the window's own, taken from its log lines.
//   MORVANE_EXE=… node bench/window_tools.mjs [pairs]   (ROWS=mp3,png,ico,docx,jpeg,cbz to choose;
//   PROFILE=1 prints each run's log lines and commands to the native side with their times after the click)
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, rmSync, statSync } from "node:fs";
import { loadavg } from "node:os";
import { basename, join } from "node:path";
import { Session, makeHome, runExe, waitFor } from "../tests/e2e/lib/driver.mjs";
import { settledPreview } from "../tests/e2e/lib/converter_page.mjs";
import { pairDifference, pairRatio } from "./pairs.mjs";

const PAIRS = Number(process.argv[2] ?? 5);
const ROWS = new Set((process.env.ROWS ?? "mp3,png,ico,docx,jpeg,cbz").split(","));
const root = mkdtempSync(join(process.env.TMPDIR ?? "/tmp", "morvane-bench-tools-"));
const run = (program, args) => execFileSync(program, args, { stdio: ["ignore", "ignore", "inherit"] });

/** Runs `commands` (argv lists) `parallel` at a time, as xargs -P does; resolves when all ended well. */
function inTurns(commands, parallel = 3) {
  return new Promise((resolve, reject) => {
    let next = 0;
    let running = 0;
    let failed = null;
    const launch = () => {
      if (failed) return;
      if (next === commands.length && running === 0) return resolve();
      while (running < parallel && next < commands.length) {
        const [program, ...args] = commands[next++];
        running++;
        const child = spawn(program, args, { stdio: "ignore" });
        child.on("exit", (code) => {
          running--;
          if (code !== 0) reject((failed = new Error(`${program} ended with ${code}`)));
          else launch();
        });
      }
    };
    launch();
  });
}

/** The arguments of a logged command line (quoted ones are JSON strings). */
const words = (line) => [...line.matchAll(/"(?:[^"\\]|\\.)*"|\S+/g)].map((m) => (m[0].startsWith('"') ? JSON.parse(m[0]) : m[0]));

const home = makeHome();
const tmp = join(home.home, "tmp");
mkdirSync(tmp);
const session = await Session.start({ home, env: { TMPDIR: tmp } });
try {
  await session.request("POST", session.s("/timeouts"), { script: 600000 });
  await waitFor("the converter view", () => session.execute("return !!document.querySelector('[data-view=converter]')"));

  /** Hands `sources` to the window alone in its list, with `format` chosen. */
  async function select(sources, format) {
    await session.execute(`[...document.querySelectorAll('[data-testid="file-list"] button')].find((b) => b.textContent === "Remove all")?.click()`);
    await session.execute(`document.querySelectorAll('[data-testid="file-row"] button').forEach((b) => b.click())`);
    await waitFor("an empty list", () => session.execute(`return !document.querySelector('[data-testid="file-row"]')`));
    const r = await runExe(["--mrv-open", "--", ...sources], { env: home.env });
    if (r.code !== 0) throw new Error(r.stderr);
    await waitFor("the files in the list", () => session.execute(`return document.querySelectorAll('[data-testid="file-row"]').length === ${sources.length}`), 60000);
    await waitFor(`the format ${format}`, () =>
      session.execute(
        `const picker = document.querySelector('[data-testid="format"]');
         if (picker.value !== arguments[0]) { picker.click(); document.querySelector('[data-testid="format-menu"] [role="option"][data-value="' + arguments[0] + '"]')?.click(); }
         return picker.value === arguments[0];`,
        [format],
      ),
    );
  }

  /**
   * One click on Convert; answers the time to the results being listed (one
   * file: to its end, the log line `ending`) and the run's log. PDF targets
   * log no closing line of their own: `ending` null waits for the results.
   */
  async function convert(count, ending = "Conversion completed successfully") {
    const [ms, from, failure, clickedAt, calls, shownAt] = await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const convert = document.querySelector('[data-testid="convert"]');
       const from = window.__MORVANE_LOG__.size();
       const ended = () => arguments[0] === null ? !!document.querySelector('[data-testid="results"]')
         : window.__MORVANE_LOG__.text(from).split(arguments[0]).length - 1 >= ${count};
       const failed = () => /\\] Error:/.test(window.__MORVANE_LOG__.text(from));
       const start = performance.now();
       // PROFILE: each command to the native side, from the channel's own
       // request and reply events, with when it went out and how long it took.
       const calls = [];
       const sent = new Map();
       const request = (event) => {
         const at = event.detail.indexOf(":");
         let name = "?";
         try { name = JSON.parse(event.detail.slice(at + 1)).cmd; } catch {}
         const call = { name, at: performance.now() };
         calls.push(call);
         sent.set(event.detail.slice(0, at), call);
       };
       const reply = (event) => {
         const call = sent.get(event.detail.slice(0, event.detail.indexOf(":")));
         if (call) call.took = performance.now() - call.at;
       };
       const profiling = ${!!process.env.PROFILE};
       const over = () => ended() && (${count} === 1 || document.querySelector('[data-testid="results"]')) && convert.textContent === "Convert";
       // PROFILE: when the end is in the page's DOM, before the frame that shows it.
       let shownAt = null;
       const shown = new MutationObserver(() => void (shownAt ??= over() ? performance.now() - start : null));
       if (profiling) {
         document.addEventListener("morvane-channel-request", request, true);
         document.addEventListener("morvane-channel-reply", reply, true);
         shown.observe(document.body, { subtree: true, childList: true, characterData: true });
       }
       const finish = (answer) => {
         document.removeEventListener("morvane-channel-request", request, true);
         document.removeEventListener("morvane-channel-reply", reply, true);
         shown.disconnect();
         done([...answer, calls, shownAt]);
       };
       convert.click();
       const check = () =>
         failed() || performance.now() - start > 240000 ? finish([null, from, window.__MORVANE_LOG__.text(from) + " / page: " + document.body.innerText])
         : over() ? finish([performance.now() - start, from, null, start])
         : requestAnimationFrame(check);
       requestAnimationFrame(check);`,
      [ending],
    );
    if (ms === null) throw new Error(`the run failed:\n${failure}`);
    const text = await session.execute("return window.__MORVANE_LOG__.text(arguments[0])", [from]);
    if (process.env.PROFILE) {
      // PROFILE=1: where the run's time went, from the log's time stamps.
      const lines = await session.execute("return window.__MORVANE_LOG__.since(arguments[0])", [clickedAt]);
      const events = [
        ...lines.map(({ at, text: line }) => ({ at, text: line.slice(0, 110) })),
        ...calls.map(({ at, name, took }) => ({ at, text: `>> ${name} (${took == null ? "no answer yet" : `${took.toFixed(1)} ms`})` })),
      ].sort((a, b) => a.at - b.at);
      // The bench looks once a frame, as a user sees: the end is in the DOM a part of a frame before.
      const dom = shownAt == null ? "" : `, in the page's DOM at ${shownAt.toFixed(0)} ms`;
      console.log(`-- run ${ms.toFixed(0)} ms${dom}; ms after the click (">>": a command to the native side):`);
      for (const { at, text: line } of events) console.log(`   ${(at - clickedAt).toFixed(1).padStart(7)} ${line}`);
    }
    return { ms, text };
  }

  /** Copies of `masters` in a fresh folder, so every window run writes new outputs beside its sources. */
  let round = 0;
  function copies(masters) {
    const dir = join(root, `window-${round++}`);
    mkdirSync(dir);
    return masters.map((m) => {
      const copy = join(dir, basename(m));
      execFileSync("cp", [m, copy]);
      return copy;
    });
  }

  /** A window row: each run converts fresh copies, timed from the click; the bare command comes from the warm-up's log. */
  // settle: Convert is pressed once the preview has settled rather than as the files appear.
  async function windowRow({ name, masters, format, goal, goalMs, yardstickName, bare, ending, settle = false }) {
    const program = async () => {
      const sources = copies(masters);
      await select(sources, format);
      if (settle) await settledPreview(session, tmp, 120000);
      return convert(sources.length, ending);
    };
    const warm = await program(); // page code and the tools' pages in the cache
    const yardstick = bare(warm.text);
    await yardstick();
    console.log(`${name}: load average ${loadavg().map((x) => x.toFixed(1)).join(" ")}`);
    const row = { name, goal, goalMs, runs: PAIRS, warmup: 0, yardstickName, program: async () => (await program()).ms, yardstick };
    return goalMs == null ? pairRatio(row) : pairDifference(row);
  }

  const outputs = join(root, "bare");
  mkdirSync(outputs);
  const bareOut = (source, format) => join(outputs, `${basename(source).replace(/\.[^.]+$/, "")}.${format}`);

  if (ROWS.has("mp3")) {
    const wavs = (dir, seconds) => {
      mkdirSync(dir);
      return seconds.map((d, i) => {
        const path = join(dir, `clip${String(i + 1).padStart(2, "0")}.wav`);
        run("ffmpeg", ["-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", `sine=f=${220 + 10 * i}:d=${d}`, "-ac", "2", "-ar", "44100", path]);
        return path;
      });
    };
    // The window's FFmpeg arguments between its input and its output.
    const mp3Bare = (masters) => (log) => {
      const line = /Local FFmpeg command: ffmpeg (.*)$/m.exec(log)?.[1];
      if (!line) throw new Error(`no FFmpeg command in the log:\n${log}`);
      const args = words(line).slice(4, -1);
      return () => inTurns(masters.map((m) => ["ffmpeg", "-nostdin", "-y", "-i", m, ...args, bareOut(m, "mp3")]));
    };
    const mixed = wavs(join(root, "mixed"), [2, 30, 5, 27, 8, 24, 11, 21, 14, 18, 3, 16]);
    await windowRow({ name: "12 WAVs of 2-30 s to MP3", masters: mixed, format: "mp3", goal: 1.1, yardstickName: "xargs -P3 ffmpeg", bare: mp3Bare(mixed) });
    for (const count of [3, 12, 48]) {
      const eight = wavs(join(root, `eight-${count}`), Array(count).fill(8));
      await windowRow({ name: `${count} WAVs of 8 s to MP3`, masters: eight, format: "mp3", goal: 1.1, yardstickName: "xargs -P3 ffmpeg", bare: mp3Bare(eight) });
    }
  }

  // convert with the window's ImageMagick arguments between its input and
  // its output; plain convert where the window chose FFmpeg (what a user runs).
  const toolBare = (masters, format) => (log) => {
    const magick = /Local ImageMagick command: magick (.*)$/m.exec(log)?.[1];
    const args = magick ? words(magick).slice(1, -1) : [];
    return () => inTurns(masters.map((m) => ["convert", m, ...args, bareOut(m, format)]));
  };

  if (ROWS.has("png")) {
    const dir = join(root, "png");
    mkdirSync(dir);
    const pngs = Array.from({ length: 12 }, (_, i) => {
      const path = join(dir, `shot${String(i + 1).padStart(2, "0")}.png`);
      run("ffmpeg", ["-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", `testsrc2=s=1920x1080:r=1,hue=h=${i * 30}`, "-frames:v", "1", path]);
      return path;
    });
    await windowRow({ name: "12 PNGs (1920x1080) to JPG", masters: pngs, format: "jpg", goal: 1.1, yardstickName: "xargs -P3 convert", bare: toolBare(pngs, "jpg") });
    // A PNG without transparency goes to FFmpeg (the dispatcher's fixed
    // method): what the window adds to that command, and what FFmpeg itself
    // costs against convert for these pictures.
    let ffmpegArgs = null;
    const ffmpegBare = (log) => {
      const line = /Local FFmpeg command: ffmpeg (.*)$/m.exec(log)?.[1];
      if (!line) throw new Error(`no FFmpeg command in the log:\n${log}`);
      ffmpegArgs = words(line).slice(4, -1);
      return () => inTurns(pngs.map((m) => ["ffmpeg", "-nostdin", "-y", "-i", m, ...ffmpegArgs, bareOut(m, "jpg")]));
    };
    await windowRow({ name: "12 PNGs (1920x1080) to JPG", masters: pngs, format: "jpg", goal: 1.1, yardstickName: "xargs -P3 ffmpeg (the window's command)", bare: ffmpegBare });
    const tool = await pairRatio({
      name: "  12 PNGs to JPG, the tool alone",
      runs: PAIRS,
      yardstickName: "xargs -P3 convert",
      program: () => inTurns(pngs.map((m) => ["ffmpeg", "-nostdin", "-y", "-i", m, ...ffmpegArgs, bareOut(m, "jpg")])),
      yardstick: toolBare(pngs, "jpg")(""),
    });
    console.log(
      `12 PNGs to JPG: measured cause against convert: the dispatcher sends a PNG without transparency to FFmpeg (its fixed method), ` +
        `and bare FFmpeg costs ${tool.ratio.toFixed(2)}x bare convert for these pictures`,
    );
    const large = join(dir, "large.png");
    run("ffmpeg", ["-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=7140x4760", "-frames:v", "1", "-pix_fmt", "rgba", large]);
    run("convert", [large, "-alpha", "set", "-region", "200x200+0+0", "-alpha", "transparent", "+region", "PNG32:" + large]);
    await windowRow({ name: "a 34-megapixel transparent PNG to JPEG, Convert pressed at once", masters: [large], format: "jpg", goal: 1.1, yardstickName: "convert", bare: toolBare([large], "jpg") });
    await windowRow({ name: "a 34-megapixel transparent PNG to JPEG, after the preview settled", masters: [large], format: "jpg", goal: 1.1, yardstickName: "convert", bare: toolBare([large], "jpg"), settle: true });
  }

  if (ROWS.has("ico")) {
    const icon = join(root, "icon.png");
    run("convert", ["-size", "256x256", "xc:none", "-fill", "#e4572e", "-draw", "circle 128,128 128,20", icon]);
    await windowRow({ name: "a 256 px PNG to ICO", masters: [icon], format: "ico", goalMs: 40, yardstickName: "convert", bare: toolBare([icon], "ico") });
    // The same with Convert pressed once the preview is drawn: the row above
    // also stops the preview's own run, which starts with the format choice.
    await windowRow({ name: "  the same, Convert pressed once its preview is drawn", masters: [icon], format: "ico", goalMs: 40, yardstickName: "convert", bare: toolBare([icon], "ico"), settle: true });
  }

  if (ROWS.has("docx")) {
    const dir = join(root, "docx");
    mkdirSync(dir);
    const md = join(dir, "doc.md");
    execFileSync("sh", ["-c", `for i in $(seq 1 40); do printf '## Section %s\\n\\n%s\\n\\n' $i "$(yes 'The quick brown fox jumps over the lazy dog.' | head -12 | tr '\\n' ' ')"; done > '${md}'`]);
    const docx = join(dir, "report.docx");
    run("pandoc", [md, "-o", docx]);
    let n = 0;
    const soffice = () => {
      const profile = join(root, `profile-${n++}`);
      run("soffice", [`-env:UserInstallation=file://${profile}`, "--headless", "--norestore", "--nolockcheck", "--convert-to", "pdf", docx, "--outdir", outputs]);
      rmSync(profile, { recursive: true, force: true });
    };
    const row = await windowRow({ name: "a small DOCX to PDF, fresh profile", masters: [docx], format: "pdf", goal: 1.1, yardstickName: "soffice (fresh profile)", bare: () => async () => soffice(), ending: null });
    // What the method itself costs: the converter starts soffice with a new
    // profile for every document, so no run sees another's settings or locks.
    const kept = join(root, "profile-kept");
    const reused = () =>
      run("soffice", [`-env:UserInstallation=file://${kept}`, "--headless", "--norestore", "--nolockcheck", "--convert-to", "pdf", docx, "--outdir", outputs]);
    const profile = await pairRatio({ name: "  soffice with a fresh profile", runs: PAIRS, yardstickName: "soffice (reused profile)", program: async () => soffice(), yardstick: async () => reused() });
    console.log(
      `a small DOCX to PDF: ${row.ratio.toFixed(2)}x soffice with a fresh profile (goal <= 1.1x); measured cause: the fresh profile per run, ` +
        `the converter's fixed method, costs ${profile.ratio.toFixed(2)}x (+${(profile.program - profile.yardstick).toFixed(0)} ms) a reused profile`,
    );
  }

  if (ROWS.has("jpeg")) {
    const dir = join(root, "jpeg");
    mkdirSync(dir);
    const jpegs = Array.from({ length: 12 }, (_, i) => {
      const path = join(dir, `scan${String(i + 1).padStart(2, "0")}.jpg`);
      run("ffmpeg", ["-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", `testsrc2=s=2480x3508:r=1,hue=h=${i * 30}`, "-frames:v", "1", "-q:v", "3", path]);
      return path;
    });
    await windowRow({ name: "12 JPEGs to 12 PDFs", masters: jpegs, format: "pdf", goal: 1.1, yardstickName: "img2pdf three at a time", bare: () => () => inTurns(jpegs.map((m) => ["img2pdf", m, "-o", bareOut(m, "pdf")])), ending: "Image to PDF conversion completed successfully" });
  }
  if (ROWS.has("cbz")) {
    // A stored CBZ of 40 scanned pages (about 15 MB) against unpacking it and
    // img2pdf over its pages, one after the other as a user types them.
    const dir = join(root, "cbz");
    const pages = join(dir, "pages");
    mkdirSync(pages, { recursive: true });
    const names = Array.from({ length: 40 }, (_, i) => {
      const name = `page${String(i + 1).padStart(2, "0")}.jpg`;
      run("ffmpeg", ["-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", `testsrc2=s=1400x2100:r=1,hue=h=${i * 9},noise=alls=10:allf=u`, "-frames:v", "1", "-q:v", "3", join(pages, name)]);
      return name;
    });
    const cbz = join(dir, "book.cbz");
    execFileSync("zip", ["-q", "-0", cbz, ...names], { cwd: pages });
    console.log(`CBZ of ${names.length} pages: ${(statSync(cbz).size / 1e6).toFixed(1)} MB`);
    let n = 0;
    const bare = () => async () => {
      const into = join(outputs, `cbz-${n++}`);
      mkdirSync(into);
      run("bsdtar", ["-x", "-f", cbz, "-C", into]);
      run("img2pdf", [...names.map((name) => join(into, name)), "-o", join(outputs, `book-${n}.pdf`)]);
    };
    await windowRow({ name: "a CBZ of 40 pages (15 MB) to PDF", masters: [cbz], format: "pdf", goal: 3, yardstickName: "bsdtar -x + img2pdf", bare, ending: "Comic to PDF conversion complete!" });
    // Where the window's time goes: one more run, split at its log lines.
    const [source] = copies([cbz]);
    await select([source], "pdf");
    const { lines, end, fetches } = await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const convert = document.querySelector('[data-testid="convert"]');
       // The page's fetches (the comic read in, the PDF written out) timed as they go.
       const fetches = [];
       const own = window.fetch;
       window.fetch = (url, init) => {
         const entry = { url: String(url).slice(0, 40), bytes: init?.body?.byteLength ?? null, at: performance.now() - start };
         fetches.push(entry);
         const answer = own(url, init);
         answer.then((r) => r.clone().arrayBuffer()).then(() => (entry.took = performance.now() - start - entry.at), () => {});
         return answer;
       };
       const start = performance.now();
       convert.click();
       const check = () => {
         const lines = window.__MORVANE_LOG__.since(start);
         if (lines.some((l) => l.text.includes("Comic to PDF conversion complete!")) && convert.textContent === "Convert")
           (window.fetch = own), done({ lines: lines.map((l) => ({ at: l.at - start, text: l.text })), end: performance.now() - start, fetches });
         else requestAnimationFrame(check);
       };
       requestAnimationFrame(check);`,
    );
    // Every line but the middle "Embedding page" ones, with the time since the one before.
    const shown = lines.filter((l, i) => !/Embedding page \d/.test(l.text) || !/Embedding page \d/.test(lines[i + 1]?.text ?? "") || !/Embedding page \d/.test(lines[i - 1]?.text ?? ""));
    console.log(`  where the time goes (one more run, ${end.toFixed(0)} ms from the click to the listed result; each line with the time since the line before):`);
    let last = 0;
    for (const line of [...shown, { at: end, text: "(the result listed)" }]) {
      console.log(`    +${(line.at - last).toFixed(0).padStart(5)} ms  ${line.text.slice(0, 110)}`);
      last = line.at;
    }
    for (const f of fetches)
      console.log(`    fetch at +${f.at.toFixed(0)} ms, ${f.took?.toFixed(0) ?? "?"} ms: ${f.url}${f.bytes == null ? "" : ` (${(f.bytes / 1e6).toFixed(1)} MB sent)`}`);
  }
  const left = readdirSync(tmp).filter((n) => n.startsWith("vessa-temp-"));
  console.log(`owned temporary files left: ${left.length}`);
} finally {
  await session.close();
  rmSync(root, { recursive: true, force: true });
}
