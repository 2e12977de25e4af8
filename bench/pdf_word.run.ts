// PDF to Word on a 50-page report (LibreOffice-made: headings, paragraphs,
// lists and a table on every page) in ms per page, beside pdftotext -layout
// (the floor: text only) and LibreOffice's own PDF import to DOCX. Goal: at
// most 250 ms per text page, and the heap flat across pages (sampled after a
// collection when pages 10, 25 and 50 are read). Rounds alternate the three.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pdfDocumentToDocx } from "../web/src/pdf/word/index";
import { withLoadedPdf, withPage } from "../web/src/pdf/word/word.testkit";

declare const test: (name: string, fn: () => Promise<void>) => void;
declare const gc: (() => void) | undefined;

const ROUNDS = Number(process.env.ROUNDS ?? 3);
const PAGES = 50;
const median = (v: number[]) => { const s = [...v].sort((a, b) => a - b); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };
const mib = (b: number) => (b / 1048576).toFixed(1);

function reportMarkdown(): string {
  const words = ["revenue", "margin", "growth", "region", "product", "customer", "forecast", "quarter", "supply", "market"];
  const sentence = (k: number, j: number) => `The ${words[(k + j) % 10]} figures for section ${k} show how the ${words[(k * 3 + j) % 10]} moved against the plan, and what the team expects for the ${words[(k + 2 * j) % 10]} next term.`;
  const parts: string[] = [];
  for (let k = 1; k <= PAGES; k++) {
    parts.push(`# Section ${k}\n`);
    for (let p = 0; p < 3; p++) parts.push(Array.from({ length: 4 }, (_, j) => sentence(k, j + p)).join(" ") + "\n");
    parts.push(`1. First point of section ${k}\n2. Second point of section ${k}\n3. Third point of section ${k}\n`);
    parts.push(`| Item | Value |\n|------|-------|\n| ${words[k % 10]} | ${k * 7} |\n| ${words[(k + 1) % 10]} | ${k * 11} |\n`);
    if (k < PAGES) parts.push('```{=openxml}\n<w:p><w:r><w:br w:type="page"/></w:r></w:p>\n```\n');
  }
  return parts.join("\n");
}

function time(fn: () => void): number {
  const t = performance.now();
  fn();
  return performance.now() - t;
}

test("pdf to word", async () => {
  const dir = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), "pdfword-bench-"));
  try {
    writeFileSync(join(dir, "report.md"), reportMarkdown());
    execFileSync("pandoc", [join(dir, "report.md"), "-o", join(dir, "report.docx")]);
    const profile = `-env:UserInstallation=file://${join(dir, "profile")}`;
    execFileSync("soffice", [profile, "--headless", "--convert-to", "pdf", "--outdir", dir, join(dir, "report.docx")], { stdio: "ignore", env: { ...process.env, HOME: dir } });
    const pdf = join(dir, "report.pdf");
    const pages = Number(/Pages:\s+(\d+)/.exec(execFileSync("pdfinfo", [pdf], { encoding: "utf8" }))![1]);
    const bytes = new Uint8Array(readFileSync(pdf));
    const ours: number[] = [], floor: number[] = [], office: number[] = [];
    let heap: string[] = [];
    for (let r = 0; r < ROUNDS; r++) {
      const samples: string[] = [];
      const t = performance.now();
      // The engine takes the buffer over, so each round gets its own copy.
      await withLoadedPdf(bytes.slice(), (doc, pdfjs) => pdfDocumentToDocx(doc, pdfjs, {
        withPage: async (d, n, fn) => {
          const out = await withPage(d, n, fn);
          if (n === 10 || n === 25 || n === 50) { gc?.(); samples.push(`page ${n}: ${mib(process.memoryUsage().heapUsed)} MiB`); }
          return out;
        },
      }));
      ours.push(performance.now() - t);
      heap = samples;
      floor.push(time(() => execFileSync("pdftotext", ["-layout", pdf, join(dir, "out.txt")])));
      const importDir = join(dir, `import-${r}`);
      office.push(time(() => execFileSync("soffice", [profile, "--headless", "--infilter=writer_pdf_import", "--convert-to", "docx", "--outdir", importDir, pdf], { stdio: "ignore", env: { ...process.env, HOME: dir } })));
    }
    const per = (v: number[]) => (median(v) / pages).toFixed(1);
    console.log(`${pages}-page report, median of ${ROUNDS} rounds, ms per page:`);
    console.log(`  pdfDocumentToDocx           ${per(ours)}  (goal <= 250)`);
    console.log(`  pdftotext -layout (floor)   ${per(floor)}`);
    console.log(`  soffice writer_pdf_import   ${per(office)}`);
    console.log(`  heap after a collection: ${heap.join(", ")}`);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
