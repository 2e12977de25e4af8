// PDF to PNG in the main window (pdf.js on its shared module worker, one
// canvas) against `pdftoppm -r 144 -png` on the same file: milliseconds per
// page, goal at most 3x. The PDF: 12 Letter pages of text, filled boxes and
// a line, written by Ghostscript.
//
// Per run: the converter (its "Loading PDF document..." to "Multi-page PDF
// to PNG conversion completed!", from the log's time stamps), the window
// (Convert click to the results listed, saving included) and the bare tool
// (spawn to exit). Runs alternate; medians.
//   MORVANE_EXE=… node bench/pdf_png.mjs   (needs an X display)
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { Session, makeHome, runExe, waitFor } from "../tests/e2e/lib/driver.mjs";
import { drawnPage, writePdf } from "../tests/e2e/lib/pdf_fixtures.mjs";

const RUNS = Number(process.env.RUNS ?? 5);
const PAGES = 12;

const median = (list) => {
  const s = [...list].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

function bare(args) {
  return new Promise((ok, fail) => {
    const start = performance.now();
    const child = spawn("pdftoppm", args, { stdio: ["ignore", "ignore", "pipe"] });
    child.stderr.resume();
    child.on("error", fail);
    child.on("close", (code) => (code === 0 ? ok(performance.now() - start) : fail(new Error(`pdftoppm ended with ${code}`))));
  });
}

const root = mkdtempSync(join(process.env.TMPDIR ?? "/tmp", "morvane-bench-pdf-"));
const home = makeHome();
const tmp = join(home.home, "tmp");
mkdirSync(tmp);
home.env.TMPDIR = tmp;
const dir = join(home.home, "pdf");
mkdirSync(dir);
const pdf = join(dir, "report.pdf");
writePdf(pdf, Array.from({ length: PAGES }, (_, i) => drawnPage(`Section ${i + 1}`, `Body text of page ${i + 1}, set in Helvetica at fourteen points.`)));

const session = await Session.start({ home });
try {
  await session.request("POST", session.s("/timeouts"), { script: 300000 });
  await waitFor("the converter view", () => session.execute("return !!document.querySelector('[data-view=converter]')"));
  const r = await runExe(["--mrv-open", "--", pdf], { env: home.env });
  if (r.code !== 0) throw new Error(r.stderr);
  await waitFor("the file in the list", async () => ((await session.execute(`return document.querySelector('[data-testid="file-list"]')?.textContent ?? ""`)) ?? "").includes("report.pdf"));
  await waitFor("the format png", () =>
    session.execute(
      `const picker = document.querySelector('[data-testid="format"]');
       if (picker.value !== "png") { picker.click(); document.querySelector('[data-testid="format-menu"] [role="option"][data-value="' + "png" + '"]')?.click(); } return picker.value === "png";`,
    ),
  );
  const clear = () => readdirSync(dir).filter((n) => n.endsWith(".png")).forEach((n) => rmSync(join(dir, n)));

  async function windowRun() {
    const [total, clickedAt, stuck] = await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const convert = document.querySelector('[data-testid="convert"]');
       const from = window.__MORVANE_LOG__.size();
       const ended = () => /Conversion completed successfully|\\] Error:/.test(window.__MORVANE_LOG__.text(from));
       const start = performance.now();
       convert.click();
       const check = () =>
         ended() && convert.textContent === "Convert" ? done([performance.now() - start, start])
         : performance.now() - start > 240000 ? done([null, start, window.__MORVANE_LOG__.text(from)])
         : requestAnimationFrame(check);
       requestAnimationFrame(check);`,
    );
    if (total === null) throw new Error(`the run did not end:\n${stuck}`);
    const lines = await session.execute("return window.__MORVANE_LOG__.since(arguments[0])", [clickedAt]);
    const at = (prefix) => lines.find((l) => l.text.startsWith(`[report.pdf] ${prefix}`))?.at;
    const loading = at("Loading PDF document...");
    const finished = at("Multi-page PDF to PNG conversion completed!");
    if (loading === undefined || finished === undefined || lines.some((l) => l.text.includes("] Error:"))) {
      throw new Error(`no converter run in the log:\n${lines.map((l) => l.text).join("\n")}`);
    }
    clear();
    return { total, converter: finished - loading };
  }

  await windowRun(); // the engine's chunk, its worker and the fonts warm
  const args = ["-r", "144", "-png", pdf, join(root, "page")];
  await bare(args);
  const times = { window: [], converter: [], bare: [] };
  for (let i = 0; i < RUNS; i++) {
    times.bare.push(await bare(args));
    const run = await windowRun();
    times.window.push(run.total);
    times.converter.push(run.converter);
  }
  const perPage = (v) => `${(v / PAGES).toFixed(1)} ms/page`;
  const [w, c, b] = [median(times.window), median(times.converter), median(times.bare)];
  console.log(`== PDF to PNG at 144 DPI, ${PAGES} Letter pages (1224x1584 each), ${RUNS} runs, medians`);
  console.log(`   pdftoppm -r 144 -png: ${perPage(b)}`);
  console.log(`   converter (pdf.js render + PNG encode): ${perPage(c)}  (${(c / b).toFixed(2)}x pdftoppm; goal at most 3x)`);
  console.log(`   window (click to saved beside the source): ${perPage(w)}  (${(w / b).toFixed(2)}x)`);
} finally {
  await session.close();
  rmSync(root, { recursive: true, force: true });
}
