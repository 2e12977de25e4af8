// The web-archive converter on a 50 MiB MHTML: a page with 48 pictures of
// 780 kB each (random bytes, base64 in the archive, as browsers save them)
// and a style sheet that refers to four of them again. Goal: the conversion's peak memory
// within 4x the archive's size. Measured as the growth of the process's peak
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

const MAKER = `
const { randomBytes } = require("node:crypto");
const { openSync, writeSync, closeSync } = require("node:fs");
const fd = openSync(process.argv[1], "w");
const boundary = "----=_Bench";
const images = 48;
const w = (s) => writeSync(fd, s);
w('From: <Saved by bench>\\r\\nMIME-Version: 1.0\\r\\nContent-Type: multipart/related; type="text/html"; boundary="' + boundary + '"\\r\\n\\r\\n');
let page = "<!DOCTYPE html><html><head><link rel=stylesheet href=s.css></head><body>";
for (let i = 0; i < images; i++) page += '<p>Picture ' + i + '</p><img src="img' + i + '.png" alt="' + i + '"><script>track(' + i + ')</script>';
page += "</body></html>";
w("--" + boundary + "\\r\\nContent-Type: text/html\\r\\nContent-Location: https://bench.example/\\r\\n\\r\\n" + page + "\\r\\n");
w("--" + boundary + "\\r\\nContent-Type: text/css\\r\\nContent-Location: https://bench.example/s.css\\r\\n\\r\\n");
for (let i = 0; i < 4; i++) w(".p" + i + " { background: url(img" + i + ".png) }\\r\\n");
for (let i = 0; i < images; i++) {
  const data = randomBytes(780000).toString("base64").replace(/.{76}/g, "$&\\r\\n");
  w("--" + boundary + "\\r\\nContent-Type: image/png\\r\\nContent-Transfer-Encoding: base64\\r\\nContent-Location: https://bench.example/img" + i + ".png\\r\\n\\r\\n" + data + "\\r\\n");
}
w("--" + boundary + "--\\r\\n");
closeSync(fd);
`;

test("a 50 MiB MHTML to one page", async () => {
  const dir = mkdtempSync(join(tmpdir(), "mrv-bench-webarchive-"));
  try {
    const path = join(dir, "big.mhtml");
    execFileSync(process.execPath, ["-e", MAKER, path]);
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
