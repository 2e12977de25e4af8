// Black-and-white tracing of a text page against potrace, pair by pair
// (A B A B, one core each): the whole process from image file to SVG file
// on the same pixels, and what each keeps of the text (paths, and the share
// of the page's ink its drawing covers, rendered back with rsvg-convert).
// The page: a LaTeX page at 300 DPI reduced to the tracer's 1600-pixel
// working size, and the same page at 130 DPI as it is. potrace is only a
// yardstick here (Debian's package); it gets the image thresholded at 50 %,
// as the tracer's own black-and-white mode does.
// What to expect: the black-and-white preset's speckle filter is 4, so a
// shape under 16 pixels goes, and a 300 DPI page is traced at the 1600-pixel
// working size (about 137 DPI), where thresholded small print falls apart
// into pieces of 2 to 20 pixels. Most of the text then goes by the preset's
// own numbers (measured: 1,821 paths against potrace's 4,791 at speckle 4;
// 4,245 at speckle 2, 5,653 at speckle 1).
//   TRACER=build/bench/tracer node bench/tracer_text.mjs [runs]
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pairRatio } from "./pairs.mjs";

const RUNS = Number(process.argv[2] ?? 5);
const TRACER = process.env.TRACER ?? "build/bench/tracer";
const oneCore = (() => {
  try {
    execFileSync("taskset", ["-c", "0", "true"]);
    return ["taskset", "-c", "0"];
  } catch {
    return [];
  }
})();
const run = (argv) => execFileSync(oneCore[0] ?? argv[0], oneCore.length ? [...oneCore.slice(1), ...argv] : argv.slice(1), { encoding: "utf8" });

const dir = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), "mrv-bench-tracer-"));
try {
  writeFileSync(
    join(dir, "page.tex"),
    String.raw`\documentclass[11pt]{article}
\begin{document}
\newcount\n \n=0
\loop Quick brown foxes jump over the lazy dog; pack my box with five dozen liquor jugs. Sphinx of black quartz, judge my vow. \advance\n by 1 \ifnum\n<40 \repeat
\end{document}
`,
  );
  execFileSync("pdflatex", ["-interaction=batchmode", "-output-directory", dir, join(dir, "page.tex")], { stdio: "ignore" });
  execFileSync("pdftoppm", ["-r", "300", "-gray", "-png", "-singlefile", join(dir, "page.pdf"), join(dir, "p300")]);
  execFileSync("pdftoppm", ["-r", "130", "-gray", "-png", "-singlefile", join(dir, "page.pdf"), join(dir, "p130")]);
  execFileSync("convert", [join(dir, "p300.png"), "-resize", "1600x1600", join(dir, "p300-1600.png")]);

  const ink = (png) => {
    // Black pixels of a picture, thresholded at 50 %: one byte each.
    const gray = execFileSync("convert", [png, "-background", "white", "-flatten", "-colorspace", "gray", "-threshold", "50%", "-depth", "8", "gray:-"], {
      maxBuffer: 1 << 28,
    });
    return gray;
  };
  const covered = (source, svg, size) => {
    const back = join(dir, "back.png");
    execFileSync("rsvg-convert", ["-b", "white", "-w", String(size[0]), "-h", String(size[1]), svg, "-o", back]);
    const a = ink(source);
    const b = ink(back);
    let black = 0;
    let kept = 0;
    for (let i = 0; i < a.length; i++)
      if (a[i] === 0) {
        black++;
        if (b[i] === 0) kept++;
      }
    return kept / black;
  };
  const paths = (svg) => (readFileSync(svg, "utf8").match(/<path/g) ?? []).length;

  for (const [name, png] of [
    ["300 DPI page at the 1600-pixel working size", "p300-1600.png"],
    ["130 DPI page as it is", "p130.png"],
  ]) {
    const source = join(dir, png);
    const pbm = source.replace(/\.png$/, ".pbm");
    execFileSync("convert", [source, "-threshold", "50%", pbm]);
    const size = execFileSync("identify", ["-format", "%w %h", source], { encoding: "utf8" }).split(" ").map(Number);
    const ours = join(dir, "ours.svg");
    const theirs = join(dir, "potrace.svg");
    await pairRatio({
      name: `black-and-white trace, ${name} (${size[0]}x${size[1]})`,
      runs: RUNS,
      yardstickName: "potrace",
      program: async () => void run([TRACER, source, "binary", "1", ours]),
      yardstick: async () => void run(["potrace", "-s", "-o", theirs, pbm]),
    });
    console.log(
      `  kept: the tracer ${paths(ours)} paths, ${(covered(source, ours, size) * 100).toFixed(1)} % of the ink; ` +
        `potrace ${paths(theirs)} paths, ${(covered(source, theirs, size) * 100).toFixed(1)} % of the ink`,
    );
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
