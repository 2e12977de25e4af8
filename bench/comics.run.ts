// The page's comic converter against img2pdf on a CBZ of 200 JPEG pages to
// PDF (goal <= 3x). The page side is convertComicToPdf on the archive's bytes
// plus writing its blob to disk; img2pdf is `img2pdf pages/*.jpg -o out.pdf`
// on the same pages already unpacked. Rounds alternate the two.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { convertComicToPdf } from "../web/src/comics/convert";

declare const test: (name: string, fn: () => Promise<void>) => void;

const ROUNDS = Number(process.env.ROUNDS ?? 7);
const PAGES = Number(process.env.PAGES ?? 200);
const median = (values: number[]) => {
  const s = [...values].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m]! : (s[m - 1]! + s[m]!) / 2;
};

test("200-page CBZ to PDF: the page's converter against img2pdf", async () => {
  const dir = mkdtempSync(join(tmpdir(), "mrv-bench-comics-"));
  try {
    const pages = join(dir, "pages");
    mkdirSync(pages);
    execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", `testsrc2=s=1200x1800:r=25`, "-frames:v", String(PAGES), "-q:v", "3", join(pages, "%04d.jpg")]);
    const names = readdirSync(pages).sort();
    const cbz = join(dir, "book.cbz");
    execFileSync("zip", ["-q", "-0", cbz, ...names], { cwd: pages });
    const page: number[] = [];
    const bare: number[] = [];
    for (let round = 0; round < ROUNDS; round++) {
      let t = performance.now();
      const bytes = new Uint8Array(readFileSync(cbz));
      const file = { name: "book.cbz", size: bytes.length, type: "", arrayBuffer: async () => bytes.buffer };
      const out = await convertComicToPdf(file, () => {}, null, null);
      writeFileSync(join(dir, "page.pdf"), new Uint8Array(await out.blob!.arrayBuffer()));
      page.push(performance.now() - t);

      t = performance.now();
      const run = spawnSync("img2pdf", [...names.map((n) => join(pages, n)), "-o", join(dir, "img2pdf.pdf")]);
      bare.push(performance.now() - t);
      if (run.status !== 0) throw new Error(`img2pdf failed: ${run.stderr}`);
    }
    const p = median(page);
    const f = median(bare);
    console.log(`input: ${PAGES} JPEG pages of 1200x1800, CBZ ${(statSync(cbz).size / 1048576).toFixed(1)} MiB; ${ROUNDS} rounds`);
    console.log(`page convertComicToPdf CBZ -> PDF: median ${p.toFixed(0)} ms (min ${Math.min(...page).toFixed(0)})`);
    console.log(`img2pdf pages/*.jpg -o out.pdf:    median ${f.toFixed(0)} ms (min ${Math.min(...bare).toFixed(0)})`);
    console.log(`ratio page / img2pdf: ${(p / f).toFixed(2)}x (goal <= 3x)`);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
