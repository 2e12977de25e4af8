// PDF pages, text and Word from the main window, with pdf.js in the real web
// view: the native renderer refuses on this platform, the page renders with
// its own engine on its shared module worker (a worker that does not start
// fails the conversion, there is no silent fallback), and the outputs land
// beside the source. Oracles: pdftoppm (pixels), pdftotext (words), ImageMagick
// (decoding and comparing the PNG). The PDFs are written by Ghostscript.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { waitFor } from "./lib/driver.mjs";
import { click, text, windowLog, handOver, convertAll, heldByPreview, runFilesGone, startConverter } from "./lib/converter_page.mjs";
import { drawnPage, writePdf } from "./lib/pdf_fixtures.mjs";

const which = (name) => spawnSync("sh", ["-c", 'command -v "$0"', name], { encoding: "utf8" }).stdout.trim();
const missing = ["gs", "pdftoppm", "pdftotext", "convert"].filter((t) => !which(t));
const skip = missing.length ? `needs ${missing.join(", ")}` : false;
if (skip) console.log(`skipped: ${skip}`);

const identify = (path) => execFileSync("identify", ["-format", "%m %wx%h", path], { encoding: "utf8" }).trim();
/** Mean absolute difference of two same-size pictures, 0 (same) to 1. */
const meanDifference = (a, b, crop = null) =>
  Number(execFileSync("convert", [a, b, ...(crop ? ["-crop", crop, "+repage"] : []), "-alpha", "off", "-compose", "difference", "-composite", "-colorspace", "gray", "-format", "%[fx:mean]", "info:"], { encoding: "utf8" }));

describe("PDF to PNG, text and Word from the main window", { skip }, () => {
  let session;
  let tmp;
  before(async () => ({ session, tmp } = await startConverter({ scriptTimeout: 120000 })));
  after(() => session?.close());

  const folderOf = (name) => {
    const dir = join(session.home.home, name);
    mkdirSync(dir);
    return dir;
  };

  it("renders a 612x792 page at 144 DPI as 1224x1584 close to pdftoppm -r 144, beside the source", async () => {
    const dir = folderOf("png");
    const pdf = join(dir, "poster.pdf");
    writePdf(pdf, [drawnPage("Poster Title", "A line of body text under the title.")]);
    await handOver(session, pdf);
    const held = await heldByPreview(session, tmp, "png");
    const log = await convertAll(session, "png", ["poster.pdf"], { timeout: 120000 });
    assert.doesNotMatch(log, /Error:/, log);
    assert.match(log, /\[poster\.pdf\] Native PDF rendering is unavailable; using PDF\.js fallback\.\.\./);
    assert.deepEqual(readdirSync(dir).sort(), ["poster.pdf", "poster.png"]);
    const ours = join(dir, "poster.png");
    assert.equal(identify(ours), "PNG 1224x1584");
    execFileSync("pdftoppm", ["-r", "144", "-png", "-singlefile", pdf, join(tmp, "oracle")]);
    const oracle = join(tmp, "oracle.png");
    assert.equal(identify(oracle), "PNG 1224x1584");
    // Anti-aliasing differs between the two renderers; a missing box or a shifted page is far above this.
    const difference = meanDifference(ours, oracle);
    assert.ok(difference < 0.01, `mean difference ${difference}`);
    // And the comparison can fail: against a blank page of the same size it is well above.
    execFileSync("convert", ["-size", "1224x1584", "xc:white", join(tmp, "blank.png")]);
    assert.ok(meanDifference(ours, join(tmp, "blank.png")) > 0.05);
    spawnSync("rm", [oracle, join(tmp, "blank.png")]);
    await runFilesGone(session, tmp, held);
  });

  it("draws a font the PDF does not carry from the shipped standard fonts", async () => {
    const dir = folderOf("fonts");
    const pdf = join(dir, "plain.pdf");
    // Symbol has no system stand-in, so pdf.js always takes the shipped copy (Helvetica may come from the system).
    const symbols = "\n/Symbol findfont 40 scalefont setfont 72 600 moveto (abgdpqrs) show";
    writePdf(pdf, [drawnPage("Standard Fonts", "Neither font is embedded in this file.") + symbols], { embedFonts: false });
    assert.match(execFileSync("pdffonts", [pdf], { encoding: "utf8" }), /Symbol\s+Type 1\s+\S+\s+no/);
    await handOver(session, pdf);
    const log = await convertAll(session, "png", ["plain.pdf"], { timeout: 120000 });
    assert.doesNotMatch(log, /Error:/, log);
    execFileSync("pdftoppm", ["-r", "144", "-png", "-singlefile", pdf, join(tmp, "fonts")]);
    // Around the Symbol line: with the shipped font about 0.008 from pdftoppm, with a system stand-in about 0.034.
    const difference = meanDifference(join(dir, "plain.png"), join(tmp, "fonts.png"), "700x300+100+250");
    spawnSync("rm", [join(tmp, "fonts.png")]);
    assert.ok(difference < 0.02, `mean difference ${difference}`);
  });

  it("renders each page of a three-page PDF as its own PNG", async () => {
    const dir = folderOf("pages");
    const pdf = join(dir, "deck.pdf");
    writePdf(pdf, [drawnPage("One", "first"), drawnPage("Two", "second"), drawnPage("Three", "third")]);
    await handOver(session, pdf);
    const log = await convertAll(session, "png", ["deck.pdf"], { timeout: 120000 });
    assert.doesNotMatch(log, /Error:/, log);
    assert.match(log, /Multi-page PDF converted to 3 PNG files/);
    assert.deepEqual(readdirSync(dir).sort(), ["deck-page-1.png", "deck-page-2.png", "deck-page-3.png", "deck.pdf"]);
    for (const n of [1, 2, 3]) assert.equal(identify(join(dir, `deck-page-${n}.png`)), "PNG 1224x1584");
  });

  it("stops a long PDF to PNG run at once on a cancel and leaves no page behind", async () => {
    const dir = folderOf("cancel");
    const pdf = join(dir, "long.pdf");
    writePdf(pdf, Array.from({ length: 60 }, (_, i) => drawnPage(`Page ${i + 1}`, "words")));
    await handOver(session, pdf);
    const held = await heldByPreview(session, tmp, "png");
    const from = (await windowLog(session)).length;
    await click(session, "convert");
    await waitFor("a few pages", async () => (await windowLog(session)).slice(from).includes("Converting page 3/60 to PNG..."), 60000);
    await click(session, "convert");
    const log = await waitFor("the cancel to end the run", async () => {
      const l = (await windowLog(session)).slice(from);
      return l.includes("Conversion cancelled") && (await text(session, "convert")) === "Convert" ? l : null;
    }, 20000);
    assert.doesNotMatch(log, /Converting page 60\/60/);
    // (The view drops a run's lines after its cancel; that pdf.js stops at the next page is a page test.)
    await new Promise((r) => setTimeout(r, 1000));
    assert.deepEqual(readdirSync(dir), ["long.pdf"]);
    await runFilesGone(session, tmp, held);
  });

  it("extracts the text of a two-page PDF as pdftotext reads it, beside the source", async () => {
    const dir = folderOf("text");
    const pdf = join(dir, "letter.pdf");
    writePdf(pdf, [drawnPage("INTRODUCTION", "Dear reader, this letter has two pages of text."), drawnPage("CLOSING", "With kind regards from the second page.")]);
    writeFileSync(join(dir, "letter.txt"), "kept");
    await handOver(session, pdf);
    const log = await convertAll(session, "txt", ["letter.pdf"], { timeout: 120000 });
    assert.doesNotMatch(log, /Error:/, log);
    assert.equal(readFileSync(join(dir, "letter.txt"), "utf8"), "kept");
    const ours = readFileSync(join(dir, "letter (1).txt"), "utf8");
    assert.match(ours, /--- Page 1 ---\n\nINTRODUCTION\n/);
    assert.match(ours, /--- Page 2 ---\n\nCLOSING\n/);
    const oracle = execFileSync("pdftotext", [pdf, "-"], { encoding: "utf8" });
    const words = (t) => t.split(/\s+/).filter((w) => /^[A-Za-z,.]+$/.test(w));
    assert.deepEqual(words(ours.replace(/--- Page \d ---/g, "")), words(oracle));
  });

  it("rebuilds a two-page PDF as a Word document beside the source that pandoc reads in order", { skip: which("pandoc") ? false : "needs pandoc" }, async () => {
    const dir = folderOf("word");
    const pdf = join(dir, "minutes.pdf");
    writePdf(pdf, [drawnPage("AGENDA", "The first page opens the meeting."), drawnPage("DECISIONS", "The second page records what was agreed.")]);
    await handOver(session, pdf);
    const held = await heldByPreview(session, tmp, "docx");
    const log = await convertAll(session, "docx", ["minutes.pdf"], { timeout: 120000 });
    assert.doesNotMatch(log, /Error:/, log);
    assert.deepEqual(readdirSync(dir).sort(), ["minutes.docx", "minutes.pdf"]);
    const plain = execFileSync("pandoc", ["-t", "plain", join(dir, "minutes.docx")], { encoding: "utf8" });
    const order = ["AGENDA", "The first page opens the meeting.", "DECISIONS", "The second page records what was agreed."].map((t) => plain.indexOf(t));
    assert.ok(order.every((at, i) => at >= 0 && (i === 0 || at > order[i - 1])), plain);
    await runFilesGone(session, tmp, held);
  });
});
