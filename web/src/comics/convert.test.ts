// Comic to comic and comic to PDF, checked by GNU tar, bsdtar, unzip and
// poppler's pdfimages rather than by our own readers alone.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { readBytes } from "../converter/files";
import { takeHeldBytes } from "../converter/heldBytes";
import { comic_local, convertComicToComic, convertComicToImages, convertComicToPdf } from "./convert";
import { extractCbz, parseCbt } from "./readers";
import { outputPageName, ustarHeader, writeCbt, writeCbz } from "./writers";

const root = mkdtempSync(join(tmpdir(), "comics-convert-"));
afterAll(() => rmSync(root, { recursive: true, force: true }));
// jsdom has no object URLs; the outputs' blobs are what these tests read.
let urls = 0;
URL.createObjectURL = () => `blob:morvane://localhost/comic-${++urls}`;
const log = () => {};

const image = (name: string, size: string) => {
  const path = join(root, name);
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", `testsrc=s=${size}`, "-frames:v", "1", "-f", "image2", "-c:v", name.toLowerCase().endsWith("png") ? "png" : "mjpeg", path]);
  return new Uint8Array(readFileSync(path));
};
const fileOf = async (bytes: Uint8Array, name: string) => new File([bytes as Uint8Array<ArrayBuffer>], name);
const bytesOf = (output: { blob?: Blob }) => readBytes(output.blob!);

describe("written archives", () => {
  const pages = [
    { name: "a.jpg", data: image("a.jpg", "40x30"), ext: "jpg" },
    { name: "b.png", data: image("b.png", "20x50"), ext: "png" },
  ];

  it("a CBT that GNU tar and bsdtar list with 0001.ext names and check sums they accept", async () => {
    const path = join(root, "w.cbt");
    writeFileSync(path, await writeCbt(pages, 1_700_000_000_000));
    for (const tool of ["tar", "bsdtar"]) {
      const listing = execFileSync(tool, ["-tvf", path]).toString();
      expect(listing).toMatch(/0001\.jpg/);
      expect(listing).toMatch(/0002\.png/);
    }
    const dir = join(root, "wx");
    mkdirSync(dir);
    execFileSync("tar", ["-xf", path, "-C", dir]);
    expect(new Uint8Array(readFileSync(join(dir, "0002.png")))).toEqual(pages[1]!.data);
  });

  it("a CBZ that unzip tests clean", async () => {
    const path = join(root, "w.cbz");
    writeFileSync(path, await writeCbz(pages));
    expect(execFileSync("unzip", ["-t", path]).toString()).toMatch(/No errors detected/);
    expect(execFileSync("unzip", ["-Z1", path]).toString().trim().split("\n")).toEqual(["0001.jpg", "0002.png"]);
  });

  it("the ustar header has the fixed fields in place", () => {
    const h = ustarHeader("0001.jpg", 701, 1_700_000_000);
    const text = (at: number, n: number) => String.fromCharCode(...h.subarray(at, at + n));
    expect([text(100, 8), text(108, 8), text(124, 12), text(156, 1), text(257, 6), text(263, 2)]).toEqual([
      "0000644\0",
      "0001000\0",
      "00000001275\0",
      "0",
      "ustar\0",
      "00",
    ]);
    expect(outputPageName(9999, "png")).toBe("10000.png");
  });
});

describe("comic to comic", () => {
  const cbt = async () => writeCbt([
    { name: "x", data: image("p1.jpg", "16x16"), ext: "jpg" },
    { name: "y", data: image("p2.png", "8x8"), ext: "png" },
    { name: "z", data: new Uint8Array(513).fill(7), ext: "webp" },
  ]);

  it("CBT to CBZ and back keeps every page byte for byte, in order", async () => {
    const original = await cbt();
    const cbz = await convertComicToComic(await fileOf(original, "Book.cbt"), "cbz", log, null, null);
    expect(cbz.filename).toBe("Book.cbz");
    expect(cbz.blob!.type).toBe("application/vnd.comicbook+zip");
    const back = await convertComicToComic(await fileOf(await bytesOf(cbz), "Book.cbz"), "cbt", log, null, null);
    expect(back.blob!.type).toBe("application/x-cbt");
    const before = parseCbt(original);
    const after = parseCbt(await bytesOf(back));
    expect(after.map((p) => p.name)).toEqual(["0001.jpg", "0002.png", "0003.webp"]);
    expect(after.map((p) => p.data)).toEqual(before.map((p) => p.data));
    expect((await extractCbz(await bytesOf(cbz))).map((p) => p.data)).toEqual(before.map((p) => p.data));
  });

  it("hostile entry names never reach a result: every written entry is the pages' own numbering", async () => {
    // Written by Python, which keeps the names as given.
    const png = image("hostile.png", "8x8");
    const pngPath = join(root, "hostile.png");
    const names = ["../../x.png", "/abs/y.png", "sub/../../z.png", "a/./b/../../../w.png"];
    const zipPath = join(root, "hostile.cbz");
    const tarPath = join(root, "hostile.cbt");
    execFileSync("python3", ["-c", `
import sys, zipfile, tarfile
png, zpath, tpath, names = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
with zipfile.ZipFile(zpath, "w") as z:
    for n in names: z.writestr(zipfile.ZipInfo(n), open(png, "rb").read())
with tarfile.open(tpath, "w", format=tarfile.USTAR_FORMAT) as t:
    for n in names: t.add(png, arcname=n)
`, pngPath, zipPath, tarPath, ...names]);
    const expected = ["0001.png", "0002.png", "0003.png", "0004.png"];
    for (const [source, name] of [[zipPath, "Hostile.cbz"], [tarPath, "Hostile.cbt"]] as const) {
      for (const target of ["cbz", "cbt"]) {
        const out = await convertComicToComic(await fileOf(new Uint8Array(readFileSync(source)), name), target, log, null, null);
        const bytes = await bytesOf(out);
        const listed = target === "cbz" ? await extractCbz(bytes) : parseCbt(bytes);
        expect(listed.map((p) => p.name), `${name} to ${target}`).toEqual(expected);
        const written = join(root, `listed.${target}`);
        writeFileSync(written, bytes);
        const raw = target === "cbz" ? execFileSync("unzip", ["-Z1", written]) : execFileSync("tar", ["-tf", written]);
        expect(raw.toString().trim().split("\n"), `${name} to ${target}`).toEqual(expected);
        expect(listed.every((p) => p.data.byteLength === png.byteLength)).toBe(true);
      }
    }
  });

  it("an archive of no pages fails; unknown pairs fail with both formats named", async () => {
    const empty = await writeCbz([]);
    await expect(convertComicToComic(await fileOf(empty, "e.cbz"), "cbt", log, null, null)).rejects.toThrow("No images found in comic archive");
    await expect(comic_local(await fileOf(await cbt(), "a.cbt"), "mp4", null, log, [], null, null)).rejects.toThrow("Unsupported comic conversion: cbt to mp4");
    await expect(convertComicToComic(await fileOf(await cbt(), "a.cbt"), "cb7", log, null, null)).rejects.toThrow("Unsupported output comic format: cb7");
  });
});

describe("comic to PDF", () => {
  it("puts each page on a page of its own pixel size, JPEG as DCT and PNG as Flate", async () => {
    const dir = join(root, "pdfsrc");
    mkdirSync(dir);
    writeFileSync(join(dir, "01.JPG"), image("01.JPG", "123x45"));
    writeFileSync(join(dir, "02.png"), image("02.png", "67x89"));
    execFileSync("zip", ["-q", join(root, "book.cbz"), "01.JPG", "02.png"], { cwd: dir });
    const lines: string[] = [];
    const out = await convertComicToPdf(await fileOf(new Uint8Array(readFileSync(join(root, "book.cbz"))), "book.cbz"), (l) => lines.push(l), null, null);
    expect(out.filename).toBe("book.pdf");
    const pdf = join(root, "book.pdf");
    writeFileSync(pdf, await bytesOf(out));
    // Saving takes the very bytes the blob holds, without reading it back.
    expect(Buffer.from(takeHeldBytes(out.blob!)!).equals(readFileSync(pdf))).toBe(true);
    const list = execFileSync("pdfimages", ["-list", pdf]).toString().trim().split("\n").slice(2).map((l) => l.trim().split(/\s+/));
    expect(list.map((c) => [c[0], c[3], c[4], c[8]])).toEqual([
      ["1", "123", "45", "jpeg"],
      ["2", "67", "89", "image"],
    ]);
    const info = execFileSync("pdfinfo", ["-f", "1", "-l", "2", pdf]).toString();
    expect(info).toMatch(/Page\s+1 size:\s+123 x 45 pts/);
    expect(info).toMatch(/Page\s+2 size:\s+67 x 89 pts/);
    expect(lines).toContain("Comic to PDF conversion complete! 2 pages");
  });

  it("comic pages already in the target format keep their bytes", async () => {
    const jpg = image("k.jpg", "10x10");
    const cbz = await writeCbz([{ name: "k.jpg", data: jpg, ext: "jpg" }]);
    const outs = await convertComicToImages(await fileOf(cbz, "Vol 1.cbz"), "jpg", log, null, null, async () => {
      throw new Error("no re-encoding expected");
    });
    expect(outs.map((o) => o.filename)).toEqual(["Vol 1-page-0001.jpg"]);
    expect(await bytesOf(outs[0]!)).toEqual(jpg);
  });
});
