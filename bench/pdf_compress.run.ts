// PDF compression at the default level (3) against Ghostscript's
// "-sDEVICE=pdfwrite -dPDFSETTINGS=/ebook" on the same files in one run:
// 20 full-page 300-DPI scans (img2pdf over generated pictures), a 50-page
// text report (pdflatex) and one photo page. Time and size of each, with the
// ratios the goals name (time at most 10x on image pages and 3x on text;
// size of the scans within 1.5x of /ebook), and the process's memory growth
// during the scans' compression against the file's size (goal at most 3x),
// sampled at each log line (each image), since the work runs without timer turns.
// The compressor runs in this process as the worker runs it, its codecs on
// worker-thread lanes as the window's worker runs them on module workers
// (one per core but one, at most MAX_LANES); the conversion worker's start
// and the copy of the bytes to it are not in these figures. Then where the
// scans' time goes (phases timed at their log lines, this thread's busy
// share, one scan's codec steps on one thread) and the scans' row as a pair
// ratio against gs (A B A B, goal at most 3x).
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { compressPdfBrowser } from "../web/src/pdf/compressBrowser";
import { availableParallelism, loadavg } from "node:os";
import { laneCount } from "../web/src/pdf/imageCodecsBrowser";
import { loadNodeCodecLanes, loadNodeImageCodecs } from "../web/src/pdf/imageCodecs.testkit";
// @ts-ignore: a plain module without declarations
import { pairRatio } from "./pairs.mjs";

declare const test: (name: string, fn: () => Promise<void>) => void;
declare const gc: (() => void) | undefined;

const ROUNDS = Number(process.env.ROUNDS ?? 3);
const median = (values: number[]) => {
  const s = [...values].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m]! : (s[m - 1]! + s[m]!) / 2;
};
const mib = (bytes: number) => (bytes / 1048576).toFixed(2);
const words = "tide harbour ledger quarterly survey vessel cargo manifest berth pilot draught crane".split(" ");

function makeFiles(dir: string): { name: string; path: string; kind: "image" | "text" }[] {
  const scans: string[] = [];
  for (let i = 0; i < 20; i++) {
    const jpg = join(dir, `scan-${i}.jpg`);
    // A page-sized picture at 300 DPI: texture plus dark "print" bands, saved as a scanner would.
    execFileSync("convert", [
      "-size", "620x877", "-seed", String(i + 1), "plasma:white-gray90", "-resize", "2480x3508!",
      "-fill", "gray20", ...Array.from({ length: 40 }, (_, k) => ["-draw", `rectangle 200,${300 + k * 75} ${1400 + ((k * 37 + i * 11) % 900)},${330 + k * 75}`]).flat(),
      "-attenuate", "0.3", "+noise", "Gaussian", "-density", "300", "-units", "PixelsPerInch", "-quality", "92", jpg,
    ]);
    scans.push(jpg);
  }
  const scansPdf = join(dir, "scans.pdf");
  execFileSync("img2pdf", ["--pagesize", "A4", "-o", scansPdf, ...scans]);

  const paragraphs: string[] = [];
  for (let p = 0; p < 50 * 6; p++) {
    const sentence = Array.from({ length: 40 }, (_, k) => words[(p * 7 + k * 3 + (k >> 2)) % words.length]).join(" ");
    paragraphs.push(`${p % 6 === 0 ? `\\section{Part ${p / 6 + 1}}` : ""}${sentence}.\\par`);
  }
  const tex = join(dir, "report.tex");
  const body = paragraphs.map((x, i) => (i % 6 === 5 ? `${x}\\newpage` : x)).join("\n");
  writeFileSync(tex, `\\documentclass{article}\\begin{document}\n${body}\n\\end{document}\n`);
  execFileSync("pdflatex", ["-interaction=batchmode", "-output-directory", dir, tex], { stdio: "ignore" });

  const photo = join(dir, "photo.jpg");
  execFileSync("convert", ["-size", "1000x750", "plasma:fractal", "-resize", "4000x3000!", "-quality", "92", photo]);
  const photoPdf = join(dir, "photo.pdf");
  execFileSync("img2pdf", ["--pagesize", "A4^T", "-o", photoPdf, photo]);
  return [
    { name: "20 scans, 300 DPI", path: scansPdf, kind: "image" },
    { name: "50-page text report", path: join(dir, "report.pdf"), kind: "text" },
    { name: "one photo page", path: photoPdf, kind: "image" },
  ];
}

const load = () => loadavg().map((x) => x.toFixed(1)).join(" ");

const pages = (path: string) => Number(/Pages:\s+(\d+)/.exec(execFileSync("pdfinfo", [path], { encoding: "utf8" }))![1]);

test("PDF compression against Ghostscript /ebook", async () => {
  const dir = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), "pdf-compress-bench-"));
  try {
    const files = makeFiles(dir);
    let started = performance.now();
    const codecs = await loadNodeImageCodecs();
    console.log(`codecs started in ${(performance.now() - started).toFixed(0)} ms (once per worker)`);
    const lanes = laneCount(availableParallelism());
    console.log(`codec lanes: ${lanes} (${availableParallelism()} cores); load average ${load()}`);
    const loader = () => loadNodeCodecLanes(lanes);
    const rows: string[] = [];
    for (const file of files) {
      const input = new Uint8Array(readFileSync(file.path));
      const ours: number[] = [];
      const theirs: number[] = [];
      let ourSize = 0;
      let gsSize = 0;
      let growth = 0;
      for (let round = 0; round < ROUNDS; round++) {
        gc?.();
        const before = process.memoryUsage().rss;
        let peak = before;
        started = performance.now();
        const out = await compressPdfBrowser(input.slice(), 3, () => (peak = Math.max(peak, process.memoryUsage().rss)), loader);
        ours.push(performance.now() - started);
        peak = Math.max(peak, process.memoryUsage().rss);
        growth = Math.max(growth, peak - before);
        ourSize = out.length;
        const target = join(dir, "gs-out.pdf");
        started = performance.now();
        execFileSync("gs", ["-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pdfwrite", "-dPDFSETTINGS=/ebook", "-o", target, file.path]);
        theirs.push(performance.now() - started);
        gsSize = statSync(target).size;
      }
      const [o, g] = [median(ours), median(theirs)];
      rows.push(
        `${file.name.padEnd(22)} ${String(pages(file.path)).padStart(3)} p  in ${mib(input.length).padStart(7)} MiB | ` +
          `ours ${o.toFixed(0).padStart(6)} ms ${mib(ourSize).padStart(6)} MiB | gs ${g.toFixed(0).padStart(6)} ms ${mib(gsSize).padStart(6)} MiB | ` +
          `time x${(o / g).toFixed(2)} (goal ${file.kind === "image" ? 10 : 3}) size x${(ourSize / gsSize).toFixed(2)} | rss +${mib(growth)} MiB = x${(growth / input.length).toFixed(2)} of input`,
      );
    }
    console.log(`PDF compression, level 3, median of ${ROUNDS} rounds\n${rows.join("\n")}`);
    const scans = new Uint8Array(readFileSync(files[0]!.path));

    // Where the scans' time goes: the phases between the compressor's own
    // log lines, and how busy this thread was meanwhile.
    {
      const marks: [string, number][] = [];
      const before = performance.eventLoopUtilization();
      const t0 = performance.now();
      await compressPdfBrowser(scans.slice(), 3, (line) => marks.push([line, performance.now()]), loader);
      const end = performance.now();
      const busy = performance.eventLoopUtilization(before);
      const at = (prefix: string) => marks.find(([line]) => line.startsWith(prefix))![1];
      const phases = {
        "start codecs": at("Loading PDF...") - t0,
        parse: at("Pages:") - at("Loading PDF..."),
        images: at("Images processed:") - at("Compressing images..."),
        streams: at("Streams recompressed:") - at("Recompressing content streams..."),
        save: end - at("Saving PDF..."),
      };
      console.log(
        `scans on ${lanes} lanes: ${(end - t0).toFixed(0)} ms = ` +
          Object.entries(phases).map(([name, ms]) => `${name} ${ms.toFixed(0)}`).join(", ") +
          ` ms; this thread busy ${(busy.utilization * 100).toFixed(0)} % of the run (${busy.active.toFixed(0)} ms)`,
      );
    }
    {
      // One scan's codec work, as a lane does it, on this thread.
      const jpeg = new Uint8Array(readFileSync(join(dir, "scan-0.jpg")));
      let t = performance.now();
      const pixels = await codecs.decodeJpeg(jpeg);
      const decode = performance.now() - t;
      t = performance.now();
      const small = await codecs.resize(pixels, 1240, 1754);
      const resize = performance.now() - t;
      t = performance.now();
      await codecs.encodeJpeg(small, 60);
      const encode = performance.now() - t;
      console.log(
        `one scan's codec work on one thread: decode ${decode.toFixed(0)} ms, resize to 150 DPI (Lanczos3, linear light) ${resize.toFixed(0)} ms, ` +
          `encode ${encode.toFixed(0)} ms; 20 of them over ${lanes} lanes ≥ ${((20 / lanes) * (decode + resize + encode)).toFixed(0)} ms`,
      );
    }

    const target = join(dir, "gs-pair.pdf");
    {
      console.log(`load average ${load()}`);
      await pairRatio({
        name: `PDF compression of 20 scanned pages, level 3 (${lanes} lanes)`,
        goal: 3,
        runs: ROUNDS,
        yardstickName: "gs -dPDFSETTINGS=/ebook",
        program: () => compressPdfBrowser(scans.slice(), 3, () => {}, loader),
        yardstick: async () => {
          execFileSync("gs", ["-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pdfwrite", "-dPDFSETTINGS=/ebook", "-o", target, files[0]!.path]);
        },
      });
    }
    console.log(`load average ${load()}`);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
