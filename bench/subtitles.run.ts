// The page's subtitle converter against ffmpeg on a 100,000-cue SRT to WebVTT
// (goal <= 2x). The page side is convertSubtitles on the file's bytes, as in
// the main window, plus writing its blob to disk; ffmpeg is
// `ffmpeg -i in.srt out.vtt` as a child process. Rounds alternate the two.
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { convertSubtitles } from "../web/src/subtitles/convert";

declare const test: (name: string, fn: () => Promise<void>) => void;

const ROUNDS = Number(process.env.ROUNDS ?? 7);
const CUES = Number(process.env.CUES ?? 100_000);
const median = (values: number[]) => {
  const s = [...values].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m]! : (s[m - 1]! + s[m]!) / 2;
};
const stamp = (ms: number) => {
  const h = Math.floor(ms / 3600000), m = Math.floor(ms / 60000) % 60, s = Math.floor(ms / 1000) % 60;
  return `${String(h).padStart(2, "0")}:${String(m).padStart(2, "0")}:${String(s).padStart(2, "0")},${String(ms % 1000).padStart(3, "0")}`;
};

function srtOf(count: number): string {
  const parts: string[] = [];
  for (let i = 0; i < count; i++) {
    const start = i * 2000 + 37;
    const text = i % 3 === 0 ? `Line ${i} with <i>some</i> words\nand a <b>second</b> line` : i % 3 === 1 ? `Plain line ${i}, nothing else` : `<font color="#ffcc00">Coloured</font> line ${i} &amp; more`;
    parts.push(`${i + 1}\n${stamp(start)} --> ${stamp(start + 1500)}\n${text}\n`);
  }
  return parts.join("\n");
}

test("100,000-cue SRT to WebVTT: the page's converter against ffmpeg", async () => {
  const dir = mkdtempSync(join(tmpdir(), "mrv-bench-subtitles-"));
  try {
    const input = join(dir, "in.srt");
    writeFileSync(input, srtOf(CUES));
    const page: number[] = [];
    const bare: number[] = [];
    for (let round = 0; round < ROUNDS; round++) {
      let t = performance.now();
      const bytes = new Uint8Array(readFileSync(input));
      const file = { name: "in.srt", size: bytes.length, type: "", arrayBuffer: async () => bytes.buffer };
      const out = await convertSubtitles(file, "vtt", () => {}, null, []);
      const blob = (Array.isArray(out) ? out[0]! : out).blob!;
      writeFileSync(join(dir, "page.vtt"), new Uint8Array(await blob.arrayBuffer()));
      page.push(performance.now() - t);

      t = performance.now();
      const run = spawnSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", input, join(dir, "ffmpeg.vtt")]);
      bare.push(performance.now() - t);
      if (run.status !== 0) throw new Error(`ffmpeg failed: ${run.stderr}`);
    }
    const p = median(page);
    const f = median(bare);
    console.log(`input: ${CUES} cues, ${(statSync(input).size / 1048576).toFixed(1)} MiB; ${ROUNDS} rounds`);
    console.log(`page convertSubtitles SRT -> VTT: median ${p.toFixed(0)} ms (min ${Math.min(...page).toFixed(0)})`);
    console.log(`ffmpeg -i in.srt out.vtt:         median ${f.toFixed(0)} ms (min ${Math.min(...bare).toFixed(0)})`);
    console.log(`ratio page / ffmpeg: ${(p / f).toFixed(2)}x (goal <= 2x)`);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
