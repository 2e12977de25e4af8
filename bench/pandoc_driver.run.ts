// The Pandoc driver against bare pandoc: a 5 MB Markdown file to HTML (goal
// <= 1.1x) and a DOCX with 200 pictures (20 MB) to a Markdown bundle against
// pandoc with --extract-media (goal <= 1.5x), with the page's memory growth
// during the driver's run (goal under 32 MiB). The driver runs in this
// process over the page tests' stand-in channel, which serves the native
// commands in process and runs the real pandoc; the real channel's round
// trips are not in these figures. Rounds alternate driver and bare runs.
import { execFileSync, spawnSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { installTestChannel } from "../web/src/converter/nativeChannel.testkit";
import { pandoc_local } from "../web/src/drivers/pandoc";

declare const test: (name: string, fn: () => Promise<void>) => void;
declare const gc: (() => void) | undefined;

const ROUNDS = Number(process.env.ROUNDS ?? 5);
const median = (values: number[]) => {
  const s = [...values].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m]! : (s[m - 1]! + s[m]!) / 2;
};
const mib = (bytes: number) => (bytes / 1048576).toFixed(1);

function markdownOf(bytes: number): string {
  const parts: string[] = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const block =
      `## Section ${i}\n\nLorem ipsum *dolor* sit amet, **consectetur** adipiscing elit ${i}, sed do eiusmod tempor ` +
      `incididunt ut labore et dolore magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco ` +
      `laboris nisi ut aliquip ex ea commodo consequat.\n\n- item one ${i}\n- item two\n\n`;
    parts.push(block);
    size += block.length;
  }
  return parts.join("");
}

/** Peak growth of the JavaScript heap and buffers over `run`, sampled every 2 ms. */
async function withMemory<T>(run: () => Promise<T>): Promise<{ value: T; growth: number }> {
  gc?.();
  const used = () => {
    const m = process.memoryUsage();
    return m.heapUsed + m.arrayBuffers;
  };
  const base = used();
  let peak = base;
  const timer = setInterval(() => (peak = Math.max(peak, used())), 2);
  try {
    const value = await run();
    peak = Math.max(peak, used());
    return { value, growth: peak - base };
  } finally {
    clearInterval(timer);
  }
}

function bare(args: string[], cwd: string): number {
  const start = performance.now();
  const r = spawnSync("pandoc", args, { cwd, stdio: ["ignore", "ignore", "pipe"] });
  if (r.status !== 0) throw new Error(`pandoc failed: ${r.stderr}`);
  return performance.now() - start;
}

test("pandoc_local against bare pandoc", async () => {
  const work = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), "morvane-bench-pandoc-"));
  const channel = installTestChannel();
  const log = () => {};
  try {
    console.log(`pandoc: ${execFileSync("pandoc", ["--version"], { encoding: "utf8" }).split("\n")[0]}; ${ROUNDS} rounds, medians`);

    // 1. Markdown to HTML.
    const md = join(work, "big.md");
    writeFileSync(md, markdownOf(5 * 1048576));
    const html = join(work, "bare.html");
    const driverTimes: number[] = [], bareTimes: number[] = [], growth: number[] = [];
    for (let r = 0; r < ROUNDS; r++) {
      const start = performance.now();
      const { value, growth: g } = await withMemory(() => pandoc_local({ name: "big.md", path: md }, "html", null, log, [], md, null));
      driverTimes.push(performance.now() - start);
      growth.push(g);
      rmSync((value as { tempFilePath: string }).tempFilePath);
      bareTimes.push(bare([md, "-f", "markdown", "-t", "html", "--standalone", "-o", html], work));
    }
    const [d1, b1] = [median(driverTimes), median(bareTimes)];
    console.log(
      `5 MB Markdown -> HTML: driver ${d1.toFixed(0)} ms, bare ${b1.toFixed(0)} ms, ratio ${(d1 / b1).toFixed(3)} (goal <= 1.1: ${d1 <= 1.1 * b1 ? "met" : "MISSED"}); ` +
        `page memory growth ${mib(Math.max(...growth))} MiB at most`,
    );

    // 2. DOCX with 200 pictures to a Markdown bundle.
    const pictures = join(work, "pics");
    execFileSync("mkdir", ["-p", pictures]);
    // Random pixels do not compress: each picture is about 100 KB.
    execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "184x184", "-i", "pipe:",
      "-frames:v", "200", join(pictures, "p%03d.png")], { input: randomBytes(184 * 184 * 3 * 200) });
    const source = join(work, "pics.md");
    writeFileSync(source, readdirSync(pictures).sort().map((p, i) => `Picture ${i}\n\n![p${i}](pics/${p})\n`).join("\n"));
    const docx = join(work, "album.docx");
    execFileSync("pandoc", [source, "-o", docx], { cwd: work });
    const media = join(work, "bare-media");
    const out = join(work, "bare.md");
    const dTimes: number[] = [], bTimes: number[] = [], growth2: number[] = [];
    let files = 0;
    for (let r = 0; r < ROUNDS; r++) {
      const start = performance.now();
      const { value, growth: g } = await withMemory(() => pandoc_local({ name: "album.docx", path: docx }, "md", null, log, [], docx, null));
      dTimes.push(performance.now() - start);
      growth2.push(g);
      const entries = value as { tempFilePath: string }[];
      files = entries.length;
      for (const e of entries) rmSync(e.tempFilePath);
      rmSync(media, { recursive: true, force: true });
      bTimes.push(bare([docx, "-f", "docx", "-t", "gfm-raw_html", `--extract-media=${media}`, "--wrap=preserve", "-o", out], work));
    }
    const [d2, b2] = [median(dTimes), median(bTimes)];
    console.log(
      `DOCX (${mib(statSync(docx).size)} MiB, 200 pictures) -> Markdown bundle of ${files} files: driver ${d2.toFixed(0)} ms, ` +
        `bare --extract-media ${b2.toFixed(0)} ms, ratio ${(d2 / b2).toFixed(3)} (goal <= 1.5: ${d2 <= 1.5 * b2 ? "met" : "MISSED"}); ` +
        `page memory growth ${mib(Math.max(...growth2))} MiB at most (goal < 32: ${Math.max(...growth2) < 32 * 1048576 ? "met" : "MISSED"})`,
    );
    const left = readdirSync(channel.tempDir);
    if (left.length) throw new Error(`temporary files left: ${left.join(", ")}`);
  } finally {
    channel.remove();
    rmSync(work, { recursive: true, force: true });
  }
});
