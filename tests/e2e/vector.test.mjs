// The native vector converter from the main window: an SVG drawn to PNG and
// a PNG traced to SVG land beside their sources, and nothing temporary stays.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { handOver, convertAll, heldByPreview, runFilesGone, startConverter } from "./lib/converter_page.mjs";

/** The picture at a file as "FORMAT WxH" and the colour of one pixel. */
const probe = (path, x, y) =>
  execFileSync("convert", [path, "-format", `%m %wx%h %[pixel:p{${x},${y}}]`, "info:"], { encoding: "utf8" });

describe("vector conversions in the main window", () => {
  let session;
  let tmp;
  before(async () => ({ session, tmp } = await startConverter()));
  after(() => session?.close());

  it("draws an SVG into a PNG beside it at the drawing's size", async () => {
    const dir = join(session.home.home, "drawings");
    mkdirSync(dir);
    const svg = join(dir, "flag.svg");
    writeFileSync(svg, `<svg xmlns="http://www.w3.org/2000/svg" width="120.4" height="80">
      <rect width="60" height="80" fill="#0000ff"/><rect x="60" width="60.4" height="80" fill="#ff0000"/></svg>`);
    await handOver(session, svg);
    const held = await heldByPreview(session, tmp, "png");
    const log = await convertAll(session, "png", ["flag.svg"]);
    assert.doesNotMatch(log, /Error:/, log);
    assert.deepEqual(readdirSync(dir).sort(), ["flag.png", "flag.svg"]);
    assert.match(probe(join(dir, "flag.png"), 10, 10), /^PNG 120x80 srgba?\(0,0,255/);
    assert.match(probe(join(dir, "flag.png"), 110, 70), /^PNG 120x80 srgba?\(255,0,0/);
    await runFilesGone(session, tmp, held);
  });

  it("traces a PNG into an SVG beside it that draws the same picture", async () => {
    const dir = join(session.home.home, "logos");
    mkdirSync(dir);
    const png = join(dir, "logo.png");
    execFileSync("convert", ["-size", "200x100", "xc:white", "-fill", "#ff0000", "-draw", "circle 50,50 50,10",
      "-fill", "#0000ff", "-draw", "rectangle 120,20 180,80", png]);
    await handOver(session, png);
    const held = await heldByPreview(session, tmp, "svg");
    const log = await convertAll(session, "svg", ["logo.png"]);
    assert.doesNotMatch(log, /Error:/, log);
    assert.deepEqual(readdirSync(dir).sort(), ["logo.png", "logo.svg"]);
    const document = readFileSync(join(dir, "logo.svg"), "utf8");
    assert.match(document, /<svg [^>]*width="200" height="100"/);
    // Drawn back, the shapes sit where they were.
    const drawn = join(tmp, "drawn.png");
    execFileSync("rsvg-convert", ["-o", drawn, join(dir, "logo.svg")]);
    assert.match(probe(drawn, 50, 50), /\(255,0,0/);
    assert.match(probe(drawn, 150, 50), /\(0,0,255/);
    assert.match(probe(drawn, 5, 5), /\(255,255,255/);
    execFileSync("rm", ["-f", drawn]);
    await runFilesGone(session, tmp, held);
  });
});
