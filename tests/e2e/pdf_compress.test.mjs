// The conversion worker in the real window, and the page's PDF and picture
// conversions from the main window: the worker script is served with the
// page's policy, starts, compiles its WebAssembly under that policy and
// compresses; pdf2md runs in it on our pdf.js; a PDF at the default level and
// a PNG land beside their sources as PDFs that pass qpdf --check; PNG to JPEG
// takes ImageMagick with a white background only for a PNG with transparency.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { Session, makeHome, waitFor } from "./lib/driver.mjs";
import { text, handOver, convertAll } from "./lib/converter_page.mjs";

const which = (name) => spawnSync("sh", ["-c", 'command -v "$0"', name], { encoding: "utf8" }).stdout.trim();
const needed = ["img2pdf", "qpdf", "pdfimages", "convert", "pandoc", "pdflatex", "ffmpeg"].filter((t) => !which(t));
const skip = needed.length ? `needs ${needed.join(", ")}` : false;
if (skip) console.log(`skipped: ${skip}`);

// The worker's script as built into the executable (the page build embedded in it).
const assets = join(dirname(fileURLToPath(import.meta.url)), "../../web/dist/assets");
const workerScript = () => {
  const name = readdirSync(assets).find((n) => /^conversion\.worker-[\w-]+\.js$/.test(n));
  assert.ok(name, "the page build has a conversion worker chunk");
  return `/assets/${name}`;
};
const qpdfCheck = (file) => {
  const r = spawnSync("qpdf", ["--check", file], { encoding: "utf8" });
  assert.equal(r.status, 0, `${file}: ${r.stdout}${r.stderr}`);
};

describe("the conversion worker and the page's PDF conversions in the real window", { skip }, () => {
  let session;
  let work;
  before(async () => {
    const home = makeHome();
    work = join(home.home, "work");
    mkdirSync(work);
    session = await Session.start({ home });
    // A worker's whole compression is one page call: on a busy machine it outlasts WebDriver's 30 s default.
    await session.request("POST", session.s("/timeouts"), { script: 120000 });
    await waitFor("the converter view", () => session.execute("return !!document.querySelector('[data-view=converter]')"));
  });
  after(() => session?.close());

  /** Runs one operation on a fresh conversion worker started by the window itself. */
  const runWorker = (operation, bytes, level) =>
    session.executeAsync(
      `const [url, b64, operation, level] = arguments;
       const done = arguments[arguments.length - 1];
       (async () => {
         const policy = (await fetch(url)).headers.get("content-security-policy");
         const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
         const worker = new Worker(url, { type: "module" });
         const logs = [];
         worker.onerror = (e) => done({ error: "worker failed: " + e.message, policy });
         worker.onmessage = ({ data }) => {
           if (data.ready) return worker.postMessage({ operation, payload: { bytes, level } });
           if (data.log !== undefined) return logs.push(data.log);
           worker.terminate();
           if (data.error) return done({ error: data.error, logs, policy });
           if (typeof data.result === "string") return done({ text: data.result, logs, policy });
           let s = "";
           for (let i = 0; i < data.result.length; i += 32768) s += String.fromCharCode(...data.result.subarray(i, i + 32768));
           done({ b64: btoa(s), logs, policy });
         };
       })().catch((e) => done({ error: String(e) }));`,
      [workerScript(), Buffer.from(bytes).toString("base64"), operation, level],
    );

  it("serves the worker with the page's policy, and the worker compresses with its WebAssembly codecs", async () => {
    const jpg = join(work, "photo.jpg");
    execFileSync("convert", ["-size", "750x500", "plasma:fractal", "-resize", "3000x2000!", "-quality", "92", jpg]);
    const source = join(work, "photo.pdf");
    execFileSync("img2pdf", ["--pagesize", "595ptx842pt", "-o", source, jpg]);
    const answer = await runWorker("compressPdf", readFileSync(source), 3);
    assert.equal(answer.error, undefined, JSON.stringify(answer));
    assert.match(answer.policy ?? "", /script-src 'self' blob: 'wasm-unsafe-eval'/);
    assert.match(answer.policy, /worker-src 'self' blob:/);
    const out = join(work, "photo-worker.pdf");
    writeFileSync(out, Buffer.from(answer.b64, "base64"));
    qpdfCheck(out);
    assert.match(execFileSync("pdfimages", ["-list", out], { encoding: "utf8" }), /\s2631\s+1754\s+rgb\s+3\s+8\s+jpeg\s/);
    assert.ok(answer.logs.includes("[1/1] Processing JPEG (3000x2000)"), answer.logs.join("\n"));
    assert.ok(answer.logs.includes("Images processed: 1"), answer.logs.join("\n"));
  });

  // The compressor's codec lanes are workers started inside the conversion
  // worker: the engine must run a lane's own script there and answer it.
  it("runs a codec lane's script in a worker started by a worker", async () => {
    const name = readdirSync(assets).find((n) => /^codecLane\.worker-[\w-]+\.js$/.test(n));
    assert.ok(name, "the page build has a codec lane chunk");
    const answer = await session.executeAsync(
      `const [lane] = arguments;
       const done = arguments[arguments.length - 1];
       const source = "const lane = new Worker(" + JSON.stringify(new URL(lane, location.href).href) + ", { type: 'module' });" +
         "lane.onmessage = (e) => postMessage(e.data); lane.onerror = (e) => postMessage({ failed: String(e.message) });" +
         "lane.postMessage({ id: 7, call: { op: 'decodeJpeg', bytes: new Uint8Array(2) } });";
       const outer = new Worker(URL.createObjectURL(new Blob([source], { type: "text/javascript" })));
       outer.onmessage = ({ data }) => done(data);
       outer.onerror = (e) => done({ failed: "outer: " + e.message });`,
      [`/assets/${name}`],
    );
    assert.deepEqual(answer, { id: 7, error: "Image codecs not started" });
  });

  it("extracts Markdown in the worker with pdf2md over our pdf.js, and refuses unknown operations", async () => {
    const tex = join(work, "notes.tex");
    writeFileSync(tex, "\\documentclass{article}\\begin{document}\\section{Harbour notes}The tide tables are printed below.\\end{document}\n");
    execFileSync("pdflatex", ["-interaction=batchmode", "-output-directory", work, tex], { stdio: "ignore" });
    const answer = await runWorker("pdfMarkdown", readFileSync(join(work, "notes.pdf")));
    assert.equal(answer.error, undefined, JSON.stringify(answer));
    assert.match(answer.text, /Harbour notes/);
    assert.match(answer.text, /The tide tables are printed below\./);
    const unknown = await runWorker("shred", new Uint8Array(4));
    assert.equal(unknown.error, "Unknown conversion operation");
  });


  it("takes PNG to JPEG through ImageMagick over white only when a pixel is not opaque", async () => {
    const dir = join(work, "jpeg");
    mkdirSync(dir);
    const opaque = join(dir, "opaque.png");
    const almost = join(dir, "almost.png");
    const loud = join(dir, "LOUD.PNG");
    execFileSync("convert", ["-size", "40x30", "xc:#336699", "PNG32:" + opaque]);
    // One pixel of alpha 254 (0.996) in an otherwise opaque picture.
    execFileSync("convert", ["-size", "40x30", "xc:#336699", "-alpha", "set", "-region", "1x1+5+5", "-channel", "A", "-evaluate", "set", "99.61%", "+channel", "+region", "PNG32:" + almost]);
    execFileSync("convert", ["-size", "40x30", "xc:none", "-fill", "red", "-draw", "rectangle 0,0 19,29", "PNG32:" + loud]);
    assert.equal(execFileSync("convert", [almost, "-format", "%[fx:round(255*p{5,5}.a)]", "info:"], { encoding: "utf8" }), "254");
    await handOver(session, opaque, almost, loud);
    const log = await convertAll(session, "jpg", ["opaque.png", "almost.png", "LOUD.PNG"]);
    assert.doesNotMatch(log, /Error:/, log);
    assert.match(log, /\[opaque\.png\] No transparency detected - using FFmpeg for standard conversion/);
    assert.match(log, /\[almost\.png\] Transparency detected - using ImageMagick with background color/);
    assert.match(log, /\[LOUD\.PNG\] Using background color: white/);
    assert.match(log, /\[LOUD\.PNG\] Transparency detected/);
    // The transparent half of the loud picture came out white, its red half red.
    const pixel = (x) => execFileSync("convert", [join(dir, "LOUD.jpg"), "-format", `%[fx:round(255*p{${x},10}.r)],%[fx:round(255*p{${x},10}.g)]`, "info:"], { encoding: "utf8" });
    assert.match(pixel(35), /^2[45]\d,2[45]\d$/);
    assert.match(pixel(5), /^2[45]\d,[0-9]$|^2[45]\d,[0-3]\d$/);
  });

  it("saves a PDF at the default level and a PNG as a PDF beside their sources", async () => {
    const dir = join(work, "beside");
    mkdirSync(dir);
    const jpg = join(dir, "scan.jpg");
    execFileSync("convert", ["-size", "620x877", "plasma:fractal", "-resize", "2480x3508!", "-quality", "95", jpg]);
    const pdf = join(dir, "scan.pdf");
    execFileSync("img2pdf", ["--pagesize", "A4", "-o", pdf, jpg]);
    const png = join(dir, "chart.png");
    execFileSync("convert", ["-size", "1000x500", "gradient:navy-gold", png]);
    // Pictures the PDF cannot hold as they are go through the engine's decoder and a canvas.
    const drawn = ["webp", "bmp", "gif"].map((extension) => {
      const path = join(dir, `drawn-${extension}.${extension}`);
      execFileSync("convert", ["-size", "300x200", "xc:red", "-fill", "blue", "-draw", "rectangle 0,0 149,199", path]);
      return path;
    });
    await handOver(session, pdf, png, ...drawn);
    const names = ["scan.pdf", "chart.png", ...drawn.map((p) => p.split("/").pop())];
    const pdfs = () => readdirSync(dir).filter((n) => n.endsWith(".pdf") && n !== "scan.pdf");
    const log = await convertAll(session, "pdf", names, { ended: (l, n) => pdfs().some((p) => p.startsWith(n.replace(/\.\w+$/, ""))) });
    assert.doesNotMatch(log, /Error:/, log);
    assert.match(log, /\[scan\.pdf\] Starting PDF compression \(Level 3: Moderate\)/);
    assert.match(log, /\[chart\.png\] Image dimensions: 1000x500/);
    for (const extension of ["webp", "bmp", "gif"]) {
      assert.match(log, new RegExp(`\\[drawn-${extension}\\.${extension}\\] Converting image/${extension} to PNG for PDF embedding\\.\\.\\.`));
      const out = join(dir, `drawn-${extension}.pdf`);
      assert.match(execFileSync("pdfimages", ["-list", out], { encoding: "utf8" }), /\s300\s+200\s+rgb\s+3\s+8\s+image\s/, extension);
      // Left half blue, right half red, as drawn.
      const rgb = (x) => execFileSync("pdftoppm", ["-r", "36", "-x", String(x), "-y", "150", "-W", "1", "-H", "1", out]).subarray(-3);
      // WebP is lossy: a few levels off.
      const near = (got, want) => assert.ok([...got].every((v, i) => Math.abs(v - want[i]) <= 8), `${extension}: ${[...got]} vs ${want}`);
      near(rgb(60), [0, 0, 255]);
      near(rgb(230), [255, 0, 0]);
    }
    const made = readdirSync(dir).filter((n) => n.endsWith(".pdf") && n !== "scan.pdf");
    assert.equal(made.length, 5, made.join(", "));
    for (const name of made) qpdfCheck(join(dir, name));
    const compressed = made.find((n) => n.startsWith("scan"));
    assert.ok(readFileSync(join(dir, compressed)).length < readFileSync(pdf).length);
    assert.match(execFileSync("pdfimages", ["-list", join(dir, compressed)], { encoding: "utf8" }), /\s1240\s+1754\s+rgb\s+3\s+8\s+jpeg\s/);
    assert.match(execFileSync("pdfinfo", [join(dir, "chart.pdf")], { encoding: "utf8" }), /Page size:\s+595\.28 x 841\.89 pts/);
  });

  it("keeps nothing and says so when compressing would make the PDF larger", async () => {
    const dir = join(work, "tight");
    mkdirSync(dir);
    // Text only, every stream already at the strongest Deflate: compression can only add.
    writeFileSync(join(dir, "tight.tex"), "\\documentclass{article}\\begin{document}Already tight.\\end{document}\n");
    execFileSync("pdflatex", ["-interaction=batchmode", "-output-directory", dir, join(dir, "tight.tex")], { stdio: "ignore" });
    const pdf = join(dir, "small.pdf");
    execFileSync("qpdf", ["--object-streams=generate", "--recompress-flate", "--compression-level=9", join(dir, "tight.pdf"), pdf]);
    const before = readdirSync(dir).sort();
    await handOver(session, pdf);
    const log = await convertAll(session, "pdf", ["small.pdf"]);
    assert.match(log, /\[small\.pdf\] Error: Already as small as it can get, so it was left as it is \(\d+\.\d KB; compressed: \d+\.\d KB\)/, log);
    assert.doesNotMatch(log, /Complete!/);
    assert.deepEqual(readdirSync(dir).sort(), before, "nothing was saved");
  });
});
