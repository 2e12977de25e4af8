// Comic conversions from the main window: a CBZ of JPEG, PNG and WebP pages
// to a PDF whose pages are the pictures' pixel sizes (the WebP page decoded by
// the web engine), a CBR repacked natively into a CBZ beside it, and a PDF
// rendered at twice its size into a CBZ; a CBR to PDF goes through the
// page's libarchive worker instead.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { handOver, convertAll, heldByPreview, runFilesGone, startConverter } from "./lib/converter_page.mjs";
import { drawnPage, writePdf } from "./lib/pdf_fixtures.mjs";
import { rar4, rar5 } from "./lib/rar_fixtures.mjs";

const picture = (path, size, codec) =>
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", `testsrc=s=${size}`, "-frames:v", "1", "-c:v", codec, "-f", "image2", path]);

describe("comic conversions in the main window", () => {
  let session;
  let tmp;
  before(async () => ({ session, tmp } = await startConverter()));
  after(() => session?.close());

  it("turns a CBZ of 01.JPG, 02.png and cover.webp into a PDF beside it, one pixel per point", async () => {
    const dir = join(session.home.home, "comics");
    const pages = join(dir, "pages");
    mkdirSync(pages, { recursive: true });
    picture(join(pages, "01.JPG"), "120x80", "mjpeg");
    picture(join(pages, "02.png"), "64x96", "png");
    picture(join(pages, "cover.webp"), "50x70", "libwebp");
    execFileSync("zip", ["-q", join(dir, "Issue.cbz"), "01.JPG", "02.png", "cover.webp"], { cwd: pages });
    await handOver(session, join(dir, "Issue.cbz"));
    const held = await heldByPreview(session, tmp, "pdf");
    const log = await convertAll(session, "pdf", ["Issue.cbz"], { ended: () => readdirSync(dir).includes("Issue.pdf") });
    assert.doesNotMatch(log, /Error:/, log);
    const pdf = join(dir, "Issue.pdf");
    const images = execFileSync("pdfimages", ["-list", pdf], { encoding: "utf8" }).trim().split("\n").slice(2).map((l) => l.trim().split(/\s+/));
    assert.deepEqual(images.map((c) => [c[0], c[3], c[4]]), [["1", "120", "80"], ["2", "64", "96"], ["3", "50", "70"]]);
    const info = execFileSync("pdfinfo", ["-f", "1", "-l", "3", pdf], { encoding: "utf8" });
    for (const [n, size] of [[1, "120 x 80"], [2, "64 x 96"], [3, "50 x 70"]]) assert.match(info, new RegExp(`Page\\s+${n} size:\\s+${size} pts`));
    await runFilesGone(session, tmp, held);
  });

  it("repacks a CBR into a CBZ beside it natively, every page byte for byte", async () => {
    const dir = join(session.home.home, "rar");
    mkdirSync(dir);
    picture(join(tmp, "one.jpg"), "120x80", "mjpeg");
    picture(join(tmp, "two.png"), "64x96", "png");
    const one = readFileSync(join(tmp, "one.jpg"));
    const two = readFileSync(join(tmp, "two.png"));
    execFileSync("rm", [join(tmp, "one.jpg"), join(tmp, "two.png")]);
    writeFileSync(join(dir, "Old.cbr"), rar5([{ name: "p/2.png", data: two }, { name: "p/1.jpg", data: one }]));
    await handOver(session, join(dir, "Old.cbr"));
    const held = await heldByPreview(session, tmp, "cbz");
    const log = await convertAll(session, "cbz", ["Old.cbr"]);
    assert.doesNotMatch(log, /Error:/, log);
    assert.match(log, /Converting CBR directly from disk, one page at a time\.\.\./);
    assert.doesNotMatch(log, /Reading comic from/);
    assert.deepEqual(readdirSync(dir).sort(), ["Old.cbr", "Old.cbz"]);
    const cbz = join(dir, "Old.cbz");
    // Numbered in reading order (the native side may store them in archive order).
    const names = execFileSync("unzip", ["-Z1", cbz], { encoding: "utf8" }).trim().split("\n").sort();
    assert.deepEqual(names, ["0001.jpg", "0002.png"]);
    const out = join(tmp, "x");
    mkdirSync(out);
    execFileSync("unzip", ["-q", cbz, "-d", out]);
    const contents = names.map((n) => readFileSync(join(out, n)));
    assert.ok(contents[0].equals(one) && contents[1].equals(two), names.join(","));
    execFileSync("rm", ["-rf", out]);
    await runFilesGone(session, tmp, held);
  });

  it("renders a two-page PDF into a CBZ beside it at twice each page's point size", async () => {
    const dir = join(session.home.home, "scans");
    mkdirSync(dir);
    writePdf(join(dir, "Scan.pdf"), [drawnPage("One", "first"), drawnPage("Two", "second")]);
    await handOver(session, join(dir, "Scan.pdf"));
    const held = await heldByPreview(session, tmp, "cbz");
    const log = await convertAll(session, "cbz", ["Scan.pdf"], { ended: () => readdirSync(dir).includes("Scan.cbz") });
    assert.doesNotMatch(log, /Error:/, log);
    const cbz = join(dir, "Scan.cbz");
    const names = execFileSync("unzip", ["-Z1", cbz], { encoding: "utf8" }).trim().split("\n");
    assert.equal(names.length, 2, names.join(","));
    assert.match(names[0], /^0001\.(png|jpg)$/);
    assert.match(names[1], /^0002\.(png|jpg)$/);
    const out = join(tmp, "scan");
    mkdirSync(out);
    execFileSync("unzip", ["-q", cbz, "-d", out]);
    const size = (n) => execFileSync("ffprobe", ["-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0", join(out, n)], { encoding: "utf8" }).trim();
    assert.deepEqual(names.map(size), ["1224,1584", "1224,1584"]);
    execFileSync("rm", ["-rf", out]);
    await runFilesGone(session, tmp, held);
  });

  it("turns a CBZ's transparent PNG page into a JPEG over white", async () => {
    const dir = join(session.home.home, "alpha");
    mkdirSync(dir);
    execFileSync("convert", ["-size", "40x30", "xc:none", "-fill", "#0000ff", "-draw", "rectangle 0,0 9,9", join(dir, "01.png")]);
    execFileSync("zip", ["-q", join(dir, "Alpha.cbz"), "01.png"], { cwd: dir });
    execFileSync("rm", [join(dir, "01.png")]);
    await handOver(session, join(dir, "Alpha.cbz"));
    const held = await heldByPreview(session, tmp, "jpg");
    const log = await convertAll(session, "jpg", ["Alpha.cbz"], { ended: () => readdirSync(dir).some((n) => n.endsWith(".jpg")) });
    assert.doesNotMatch(log, /Error:/, log);
    const jpgs = readdirSync(dir).filter((n) => n.endsWith(".jpg"));
    // One page, one output: it goes to the file the save dialog was answered with.
    assert.deepEqual(jpgs, ["Alpha.jpg"]);
    const pixel = (x, y) => execFileSync("convert", [join(dir, jpgs[0]), "-format", `%m %wx%h %[pixel:p{${x},${y}}]`, "info:"], { encoding: "utf8" });
    assert.match(pixel(30, 20), /^JPEG 40x30 srgb\((25[0-5]),(25[0-5]),(25[0-5])\)/);
    assert.match(pixel(3, 3), /^JPEG 40x30 srgb\(\d,\d,2[45]\d\)/);
    await runFilesGone(session, tmp, held);
  });

  // The RAR 4 and RAR 5 archives the native repacking tests read.
  for (const [version, build] of [["RAR 5", rar5], ["RAR 4", rar4]]) {
    it(`reads a ${version} CBR in the page's archive worker for a PDF`, async () => {
      const dir = join(session.home.home, `rarpdf-${build.name}`);
      mkdirSync(dir);
      picture(join(tmp, "a.jpg"), "90x60", "mjpeg");
      picture(join(tmp, "b.png"), "33x44", "png");
      writeFileSync(join(dir, "Pages.cbr"), build([{ name: "x/10.png", data: readFileSync(join(tmp, "b.png")) }, { name: "x/9.jpg", data: readFileSync(join(tmp, "a.jpg")) }]));
      execFileSync("rm", [join(tmp, "a.jpg"), join(tmp, "b.png")]);
      await handOver(session, join(dir, "Pages.cbr"));
      const held = await heldByPreview(session, tmp, "pdf");
      const log = await convertAll(session, "pdf", ["Pages.cbr"], { ended: () => readdirSync(dir).includes("Pages.pdf") });
      assert.doesNotMatch(log, /Error:/, log);
      assert.doesNotMatch(log, /Converting CBR directly from disk/);
      const images = execFileSync("pdfimages", ["-list", join(dir, "Pages.pdf")], { encoding: "utf8" }).trim().split("\n").slice(2).map((l) => l.trim().split(/\s+/));
      assert.deepEqual(images.map((c) => [c[3], c[4]]), [["90", "60"], ["33", "44"]]);
      await runFilesGone(session, tmp, held);
    });
  }
});
