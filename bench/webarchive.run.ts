// The web-archive converter on a 50 MiB MHTML (bench/webarchive_make.mjs).
// Goal: the conversion's peak memory within 4x the archive's size. Measured as the growth of the process's peak
// resident size over the conversion (the archive is written by a separate
// process first, so building it does not raise the peak), with V8's heap
// and external memory after the run for comparison. Runs in jsdom like the
// page tests; WebKit's JavaScriptCore stores these strings as Latin-1 too.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { webArchiveToHtml } from "../web/src/webArchive/inline";

declare const test: (name: string, fn: () => Promise<void>) => void;
declare const gc: (() => void) | undefined;

const mib = (bytes: number) => (bytes / 1048576).toFixed(1);

const MAKER = join(__dirname, "webarchive_make.mjs");

test("a 50 MiB MHTML to one page", async () => {
  const dir = mkdtempSync(join(tmpdir(), "mrv-bench-webarchive-"));
  try {
    const path = join(dir, "big.mhtml");
    execFileSync(process.execPath, [MAKER, path]);
    const size = statSync(path).size;
    const bytes = new Uint8Array(readFileSync(path));
    gc?.();
    const before = process.resourceUsage().maxRSS * 1024;
    const rssBefore = process.memoryUsage().rss;
    const log: string[] = [];
    const start = performance.now();
    let html: string | null = webArchiveToHtml(bytes, (l) => log.push(l), { limitBytes: 100 * 1048576 });
    const seconds = (performance.now() - start) / 1000;
    const outputLength = html.length;
    const heap = process.memoryUsage();
    const peak = process.resourceUsage().maxRSS * 1024;
    html = null;
    const growth = peak - Math.max(before, rssBefore);
    console.log(`archive ${mib(size)} MiB, page ${mib(outputLength)} MiB, ${seconds.toFixed(2)} s`);
    console.log(`peak resident growth during the conversion ${mib(growth)} MiB = ${(growth / size).toFixed(2)}x the archive (goal <= 4x)`);
    console.log(`after the run: V8 heap used ${mib(heap.heapUsed)} MiB, external ${mib(heap.external)} MiB (with the archive's bytes and the page held)`);
    console.log(log.slice(0, 3).join("\n"));
    if (growth > 4 * size) throw new Error("over 4x the archive's size");
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
