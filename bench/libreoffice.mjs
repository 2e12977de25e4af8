// LibreOffice benchmark: one DOCX to PDF in the main window (the driver with
// its fresh profile and output folder, through the real executable) against
// bare soffice with a fresh profile on the same file, and a fresh profile's
// cost against a reused one; also soffice's version query, which the tool
// runner makes once per soffice file (the first window run pays it). Bare
// commands are timed by hyperfine; the
// window's time runs from the Convert click to the results being listed
// (measured in the page), with the file handed over before the click.
// Rounds alternate the three so that load on the machine falls on each.
//
//   node bench/libreoffice.mjs          (ROUNDS=4, 3 runs of each per round)
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Session, makeHome, runExe, waitFor } from "../tests/e2e/lib/driver.mjs";

const ROUNDS = Number(process.env.ROUNDS ?? 4);
const PER_ROUND = 3;

if (spawnSync("hyperfine", ["--version"]).status !== 0) {
  console.error("hyperfine is needed for the bare commands (apt-get install hyperfine)");
  process.exit(1);
}

const median = (values) => {
  const s = [...values].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const fmt = (ms) => (ms / 1000).toFixed(2);
const quote = (text) => `'${text.replaceAll("'", `'\\''`)}'`;

const root = mkdtempSync(join(process.env.TMPDIR ?? "/tmp", "morvane-bench-lo-"));
const home = makeHome();
const tmp = join(home.home, "tmp");
mkdirSync(tmp);
// A few pages of headed text with a table: a document of an ordinary size.
const sourceDir = join(root, "source");
mkdirSync(sourceDir);
const paragraphs = Array.from({ length: 40 }, (_, i) => `## Section ${i + 1}\n\n${"The quick brown fox jumps over the lazy dog. ".repeat(12)}\n`);
const table = ["| a | b | c |", "|---|---|---|", ...Array.from({ length: 30 }, (_, i) => `| ${i} | ${i * i} | ${i * 3} |`)].join("\n");
writeFileSync(join(sourceDir, "doc.md"), `# Bench\n\n${paragraphs.join("\n")}\n\n${table}\n`);
const docx = join(sourceDir, "report.docx");
execFileSync("pandoc", [join(sourceDir, "doc.md"), "-o", docx]);

/** hyperfine's runs of one command, in ms. */
function hyperfine(command, { prepare, warmup = 0 } = {}) {
  const json = join(root, "hyperfine.json");
  const args = ["--runs", String(PER_ROUND), "--warmup", String(warmup), "--export-json", json, "--style", "none", "-N"];
  if (prepare) args.push("--prepare", prepare);
  execFileSync("hyperfine", [...args, command], { stdio: ["ignore", "ignore", "inherit"], env: { ...process.env, HOME: home.home } });
  return JSON.parse(readFileSync(json, "utf8")).results[0].times.map((s) => s * 1000);
}

const bareOut = join(root, "bare-out");
const fresh = join(root, "fresh-profile");
const reused = join(root, "reused-profile");
const soffice = (profile) =>
  `soffice -env:UserInstallation=file://${profile} --headless --norestore --nolockcheck --convert-to pdf ${docx} --outdir ${bareOut}`;

const session = await Session.start({ home, env: { TMPDIR: tmp } });
const samples = { driver: [], fresh: [], reused: [], version: [] };
try {
  await session.request("POST", session.s("/timeouts"), { script: 300000 });
  await waitFor("the converter view", () => session.execute("return !!document.querySelector('[data-view=converter]')"));
  const windowDir = join(root, "window");
  mkdirSync(windowDir);
  const input = join(windowDir, "report.docx");
  execFileSync("cp", [docx, input]);

  /** One DOCX to PDF in the window, saved beside its source. */
  async function windowRun() {
    rmSync(join(windowDir, "report.pdf"), { force: true });
    await session.execute(`[...document.querySelectorAll('[data-testid="file-list"] button')].find((b) => b.textContent === "Remove all")?.click()`);
    await session.execute(`document.querySelectorAll('[data-testid="file-row"] button').forEach((b) => b.click())`);
    await waitFor("an empty list", () => session.execute(`return !document.querySelector('[data-testid="file-row"]')`));
    const r = await runExe(["--mrv-open", "--", input], { env: home.env });
    if (r.code !== 0) throw new Error(r.stderr);
    await waitFor("the file in the list", () => session.execute(`return document.querySelectorAll('[data-testid="file-row"]').length === 1`));
    const [ms, clickedAt] = await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const picker = document.querySelector('[data-testid="format"]');
       if (picker.value !== "pdf") { picker.click(); document.querySelector('[data-testid="format-menu"] [role="option"][data-value="' + "pdf" + '"]')?.click(); }
       setTimeout(() => {
         const convert = document.querySelector('[data-testid="convert"]');
         const listed = () => document.querySelector('[data-testid="results"]') && convert.textContent === "Convert";
         const start = performance.now();
         convert.click();
         const check = () => (listed() ? done([performance.now() - start, start]) : requestAnimationFrame(check));
         requestAnimationFrame(check);
       }, 50);`,
    );
    if (process.env.PROFILE) await printProfile(clickedAt, ms);
    const pdf = readFileSync(join(windowDir, "report.pdf"));
    if (pdf.subarray(0, 5).toString() !== "%PDF-") throw new Error("the window wrote no PDF");
    const left = readdirSync(tmp).filter((n) => n.includes("morvane-libreoffice-profile"));
    if (left.length) throw new Error(`work folders left: ${left.join(", ")}`);
    return ms;
  }

  // PROFILE=1: where a window run's time goes, from the log's time stamps.
  async function printProfile(clickedAt, total) {
    const lines = await session.execute("return window.__MORVANE_LOG__.since(arguments[0])", [clickedAt]);
    console.log(`-- window run ${fmt(total)} s; ms after the click:`);
    for (const { at, text } of lines) console.log(`   ${(at - clickedAt).toFixed(0).padStart(5)} ${text.slice(0, 110)}`);
  }

  await windowRun(); // warm-up: page code and LibreOffice's files in the cache
  hyperfine(soffice(reused), { warmup: 1 }); // the reused profile exists from here on
  for (let round = 0; round < ROUNDS; round++) {
    for (let i = 0; i < PER_ROUND; i++) samples.driver.push(await windowRun());
    samples.fresh.push(...hyperfine(soffice(fresh), { prepare: `rm -rf ${quote(fresh)} ${quote(bareOut)}` }));
    samples.reused.push(...hyperfine(soffice(reused), { prepare: `rm -rf ${quote(bareOut)}` }));
    // The runner asks soffice for its version before every LibreOffice run.
    samples.version.push(...hyperfine("soffice --headless --version"));
  }
} finally {
  await session.close();
  home.remove();
  rmSync(root, { recursive: true, force: true });
}

const m = Object.fromEntries(Object.entries(samples).map(([k, v]) => [k, median(v)]));
const n = samples.driver.length;
console.log(`DOCX to PDF, ${n} runs of each, medians (s):`);
console.log(`  window (driver, fresh profile)  ${fmt(m.driver)}   range ${fmt(Math.min(...samples.driver))}-${fmt(Math.max(...samples.driver))}`);
console.log(`  bare soffice, fresh profile     ${fmt(m.fresh)}   range ${fmt(Math.min(...samples.fresh))}-${fmt(Math.max(...samples.fresh))}`);
console.log(`  bare soffice, reused profile    ${fmt(m.reused)}   range ${fmt(Math.min(...samples.reused))}-${fmt(Math.max(...samples.reused))}`);
console.log(`  soffice --headless --version    ${fmt(m.version)}   (the runner asks it once per soffice file)`);
console.log(`  window / bare fresh: ${(m.driver / m.fresh).toFixed(2)}x (goal <= 1.10x)`);
console.log(`  fresh / reused profile: ${(m.fresh / m.reused).toFixed(2)}x (+${fmt(m.fresh - m.reused)} s a run)`);
