// @vitest-environment node
// The comic readers against archives made by GNU tar, bsdtar and Info-ZIP,
// whole and with one header or byte broken.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, linkSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { ustarHeader } from "./writers";
import { CbtArchiveCompatibilityError, COMIC_LIMITS, extractCbz, naturalCompare, parseCbt, readComicPages } from "./readers";

const root = mkdtempSync(join(tmpdir(), "comics-readers-"));
afterAll(() => rmSync(root, { recursive: true, force: true }));
let serial = 0;

/** A folder of the given files (name → bytes), and a tool run inside it; answers the archive's bytes. */
function archive(files: Record<string, Uint8Array | string>, tool: (dir: string, out: string) => void): Uint8Array {
  const dir = join(root, `a${serial++}`);
  mkdirSync(dir);
  for (const [name, data] of Object.entries(files)) {
    mkdirSync(join(dir, name, ".."), { recursive: true });
    writeFileSync(join(dir, name), data);
  }
  const out = join(root, `a${serial++}.out`);
  tool(dir, out);
  return new Uint8Array(readFileSync(out));
}
const gnuTar = (format: string, names: string[], extra: string[] = []) => (dir: string, out: string) =>
  execFileSync("tar", ["--format", format, ...extra, "-cf", out, "-C", dir, ...names]);
const bsdTar = (format: string, names: string[]) => (dir: string, out: string) =>
  execFileSync("bsdtar", ["--format", format, "-cf", out, "-C", dir, ...names]);

const setChecksum = (bytes: Uint8Array, at = 0) => {
  bytes.fill(0x20, at + 148, at + 156);
  let sum = 0;
  for (let i = at; i < at + 512; i++) sum += bytes[i]!;
  const text = `${sum.toString(8).padStart(6, "0")}\0 `;
  for (let i = 0; i < 8; i++) bytes[at + 148 + i] = text.charCodeAt(i);
};
const setField = (bytes: Uint8Array, at: number, text: string) => {
  for (let i = 0; i < text.length; i++) bytes[at + i] = text.charCodeAt(i);
  setChecksum(bytes);
};

const PNG = (n: number) => new Uint8Array(700 + n).fill(n);
const ok = (bytes: Uint8Array) => parseCbt(bytes, "book.cbt").map((p) => [p.name, p.data.byteLength]);

describe("parseCbt reads what real tar programs write", () => {
  const longDir = `${"d".repeat(90)}/${"e".repeat(40)}`;
  it.each([
    ["GNU tar, gnu format, long name", () => archive({ [`${longDir}/1.png`]: PNG(1) }, gnuTar("gnu", [longDir]))],
    ["GNU tar, ustar prefix", () => archive({ [`${longDir}/1.png`]: PNG(1) }, gnuTar("ustar", [longDir]))],
    ["GNU tar, pax path", () => archive({ [`${longDir}/1.png`]: PNG(1) }, gnuTar("posix", [longDir]))],
    ["bsdtar, pax path", () => archive({ [`${longDir}/1.png`]: PNG(1) }, bsdTar("pax", [longDir]))],
    ["bsdtar, ustar", () => archive({ ["x/1.png"]: PNG(1) }, bsdTar("ustar", ["x"]))],
  ])("%s", (_name, make) => {
    expect(ok(make())).toEqual([["1.png", 701]]);
  });

  it("skips directories and other members, takes hard links' data, and sorts naturally", () => {
    const bytes = archive({ "b/page9.png": PNG(9), "b/page10.png": PNG(10), "b/Page2.PNG": PNG(2), "b/notes.txt": "hello", "b/page2.png": PNG(3) }, (dir, out) => {
      linkSync(join(dir, "b/page9.png"), join(dir, "b/page11.jpg"));
      execFileSync("tar", ["--format", "gnu", "-cf", out, "-C", dir, "b"]);
    });
    expect(ok(bytes)).toEqual([
      ["Page2.PNG", 702],
      ["page2.png", 703],
      ["page9.png", 709],
      ["page10.png", 710],
      ["page11.jpg", 709],
    ]);
    expect(parseCbt(bytes, "book.cbt")[4]!.data).toEqual(PNG(9));
  });

  it("leaves out resource forks and __MACOSX members, also as hard links", () => {
    const fork = "\0\x05\x16\x07 Mac OS X resource fork";
    const bytes = archive({ "b/01.png": PNG(1), "b/._01.png": fork, "__MACOSX/b/02.png": PNG(2), "b/03.jpg": PNG(3) }, (dir, out) => {
      linkSync(join(dir, "b/03.jpg"), join(dir, "b/._04.jpg"));
      execFileSync("tar", ["--format", "gnu", "-cf", out, "-C", dir, "b", "__MACOSX"]);
    });
    expect(ok(bytes)).toEqual([
      ["01.png", 701],
      ["03.jpg", 703],
    ]);
  });

  it("counts the image data against its budget", () => {
    const bytes = archive({ "1.png": PNG(1), "2.png": PNG(2) }, gnuTar("gnu", ["1.png", "2.png"]));
    expect(() => parseCbt(bytes, "book.cbt", 1402)).toThrow("book.cbt contains too much extracted image data");
    expect(parseCbt(bytes, "book.cbt", 1403)).toHaveLength(2);
    expect(COMIC_LIMITS.imageBytes).toBe(536_870_912);
  });

  it("counts a hard-linked page against the budget as often as it is a page", () => {
    const bytes = archive({ "b/1.png": PNG(1) }, (dir, out) => {
      linkSync(join(dir, "b/1.png"), join(dir, "b/2.png"));
      execFileSync("tar", ["--format", "gnu", "-cf", out, "-C", dir, "b"]);
    });
    expect(() => parseCbt(bytes, "book.cbt", 1401)).toThrow("book.cbt contains too much extracted image data");
    expect(parseCbt(bytes, "book.cbt", 1402).map((p) => p.name)).toEqual(["1.png", "2.png"]);
  });
});

describe("parseCbt refuses broken archives with the archive's name", () => {
  const plain = () => archive({ "1.png": PNG(1) }, gnuTar("ustar", ["1.png"]));
  const cases: [string, () => Uint8Array, string][] = [
    ["1,024 bytes", () => plain().slice(0, 1024), "book.cbt is not a complete block-aligned TAR archive"],
    ["not block aligned", () => plain().slice(0, 2047), "book.cbt is not a complete block-aligned TAR archive"],
    ["one zero block at the end", () => plain().slice(0, 512 * 4), "book.cbt does not end with two zero TAR blocks"],
    ["data after the end", () => { const b = plain(); b[b.length - 1] = 1; return b; }, "book.cbt has non-zero data after its TAR end blocks"],
    ["bad checksum", () => { const b = plain(); b[0] ^= 1; return b; }, "book.cbt has a bad TAR header checksum"],
    ["octal size with a 9", () => { const b = plain(); setField(b, 124, "0000000139"); return b; }, "book.cbt has an invalid TAR member size"],
    ["size past the buffer", () => { const b = plain(); setField(b, 124, "77777777"); return b; }, "book.cbt has a truncated TAR member 1.png"],
    ["non-zero padding", () => { const b = plain(); b[512 + 701] = 7; return b; }, "book.cbt has non-zero TAR member padding for 1.png"],
    ["invalid UTF-8 name", () => { const b = plain(); b[0] = 0xff; setChecksum(b); return b; }, "book.cbt has invalid UTF-8 in a TAR header"],
    ["GNU sparse member", () => { const b = plain(); setField(b, 156, "S"); return b; }, "book.cbt contains an unsupported GNU sparse TAR member"],
    ["no pages", () => archive({ "a.txt": "x" }, gnuTar("gnu", ["a.txt"])), "book.cbt contains no supported image members"],
    [
      "a long name left without its member",
      () => {
        const b = archive({ [`${"n".repeat(120)}.png`]: PNG(1) }, gnuTar("gnu", [`${"n".repeat(120)}.png`]));
        // Keep the L header and its one data block, end there.
        return new Uint8Array([...b.slice(0, 1024), ...new Uint8Array(1024)]);
      },
      "book.cbt ends with unapplied TAR metadata",
    ],
  ];
  it.each(cases)("%s", (_name, make, message) => {
    expect(() => parseCbt(make(), "book.cbt")).toThrow(message);
  });

  // Hard links by hand: tar programs will not write a cycle.
  const links = (pairs: [string, string][]) => {
    const blocks = pairs.map(([name, target]) => {
      const h = ustarHeader(name, 0, 0);
      h[156] = 0x31;
      for (let i = 0; i < target.length; i++) h[157 + i] = target.charCodeAt(i);
      setChecksum(h);
      return h;
    });
    return new Uint8Array([...blocks.flatMap((b) => [...b]), ...new Uint8Array(1024)]);
  };
  it.each([
    ["a cycle", [["a.png", "b.png"], ["b.png", "a.png"]], "book.cbt contains a cyclic TAR hard link a.png"],
    ["a target that is not there", [["a.png", "gone.png"], ["x.png", "a.png"]], "book.cbt has an unresolved TAR hard link a.png"],
    ["no target name", [["a.png", ""], ["x.png", "a.png"]], "book.cbt has an invalid TAR hard-link target"],
  ] as [string, [string, string][], string][])("hard links with %s are refused", (_name, pairs, message) => {
    expect(() => parseCbt(links(pairs), "book.cbt")).toThrow(message);
  });

  it("a member with all-data and no end blocks is missing its end", () => {
    const b = plain();
    setField(b, 124, "00000004000");
    expect(() => parseCbt(b.slice(0, 512 * 5), "book.cbt")).toThrow("book.cbt is missing TAR end blocks");
  });

  it("GNU sparse data in PAX headers is refused", () => {
    const dir = join(root, "sparse");
    mkdirSync(dir);
    execFileSync("truncate", ["-s", "4M", join(dir, "1.png")]);
    const out = join(root, "sparse.tar");
    execFileSync("tar", ["--format", "posix", "--sparse", "-cf", out, "-C", dir, "1.png"]);
    expect(() => parseCbt(new Uint8Array(readFileSync(out)), "book.cbt")).toThrow("book.cbt contains unsupported GNU sparse TAR metadata");
  });

  it("binary PAX path encoding asks for a fuller reader", () => {
    const dir = join(root, "binary");
    mkdirSync(dir);
    writeFileSync(Buffer.concat([Buffer.from(`${dir}/`), Buffer.from([0x70, 0xe9, 0x2e, 0x70, 0x6e, 0x67])]), PNG(1));
    const out = join(root, "binary.tar");
    execFileSync("bsdtar", ["--format", "pax", "-cf", out, "-C", dir, "."], { env: { ...process.env, LC_ALL: "C.UTF-8" } });
    const bytes = new Uint8Array(readFileSync(out));
    expect(() => parseCbt(bytes, "book.cbt")).toThrow(CbtArchiveCompatibilityError);
    expect(() => parseCbt(bytes, "book.cbt")).toThrow("book.cbt uses binary TAR PAX path encoding");
  });
});

describe("the reader router", () => {
  it("sends gzip CBT and CBR away from the in-page parser and says so", async () => {
    const lines: string[] = [];
    const gz = archive({ "1.png": PNG(1) }, (dir, out) => execFileSync("tar", ["-czf", out, "-C", dir, "1.png"]));
    // No Worker in this test's process: the worker route's failure shows the route was taken.
    const noWorker = "Could not extract the archive after 2 worker attempts: Could not create the archive worker";
    await expect(readComicPages({ extension: "CBT", fileBytes: gz, log: (l) => lines.push(l) })).rejects.toThrow(noWorker);
    expect(lines[0]).toBe("Reading compressed CBT pages with the bounded archive worker...");
    await expect(readComicPages({ extension: "cbr", fileBytes: new Uint8Array(8), log: () => {} })).rejects.toThrow(noWorker);
  });

  it("a plain CBT is read in the page; one with binary PAX paths goes to the worker with the reason logged", async () => {
    const lines: string[] = [];
    const plain = archive({ "1.png": PNG(1) }, gnuTar("ustar", ["1.png"]));
    await expect(readComicPages({ extension: "cbt", fileBytes: plain, name: "b.cbt", log: (l) => lines.push(l) })).resolves.toHaveLength(1);
    expect(lines).toEqual(["Reading CBT pages with the in-process TAR parser..."]);
    const dir = join(root, "binary2");
    mkdirSync(dir);
    writeFileSync(Buffer.concat([Buffer.from(`${dir}/`), Buffer.from([0x70, 0xe9, 0x2e, 0x70, 0x6e, 0x67])]), PNG(1));
    execFileSync("bsdtar", ["--format", "pax", "-cf", `${dir}.tar`, "-C", dir, "."], { env: { ...process.env, LC_ALL: "C.UTF-8" } });
    lines.length = 0;
    await expect(readComicPages({ extension: "cbt", fileBytes: new Uint8Array(readFileSync(`${dir}.tar`)), name: "b.cbt", log: (l) => lines.push(l) })).rejects.toThrow(
      "Could not create the archive worker",
    );
    expect(lines.slice(0, 2)).toEqual([
      "Reading CBT pages with the in-process TAR parser...",
      "This CBT needs compatibility decoding (b.cbt uses binary TAR PAX path encoding); trying the bounded archive worker...",
    ]);
  });
});

describe("naturalCompare", () => {
  it.each([
    ["page9.png", "page10.png", -1],
    ["page010.png", "page10.png", 1],
    ["Page2.PNG", "page2.png", -1],
    ["a", "a1", -1],
    ["b", "a", 1],
  ])("%s vs %s", (a, b, sign) => {
    expect(Math.sign(naturalCompare(a, b))).toBe(sign);
    expect(Math.sign(naturalCompare(b, a))).toBe(-sign);
  });
});

describe("extractCbz", () => {
  const zipOf = (files: Record<string, Uint8Array | string>, names: string[]) =>
    archive(files, (dir, out) => execFileSync("zip", ["-q", "-r", `${out}.zip`, ...names], { cwd: dir }) && writeFileSync(out, readFileSync(`${out}.zip`)));

  it("keeps page images in numeric, case-blind order, named by their last component", async () => {
    const bytes = zipOf({ "x/10.jpg": PNG(10), "x/9.PNG": PNG(9), "x/info.xml": "<a/>", "x/1.webp": PNG(1) }, ["x"]);
    const pages = await extractCbz(bytes);
    expect(pages.map((p) => [p.name, p.ext, p.data.byteLength])).toEqual([
      ["1.webp", "webp", 701],
      ["9.PNG", "png", 709],
      ["10.jpg", "jpg", 710],
    ]);
  });

  it("leaves out the resource forks a Mac's archiver writes beside each page", async () => {
    const fork = "\0\x05\x16\x07 Mac OS X resource fork";
    const bytes = zipOf({ "b/01.png": PNG(1), "b/02.png": PNG(2), "__MACOSX/b/._01.png": fork, "__MACOSX/b/._02.png": fork, "b/._03.jpg": fork }, ["b", "__MACOSX"]);
    expect((await extractCbz(bytes)).map((p) => [p.name, p.data.byteLength])).toEqual([
      ["01.png", 701],
      ["02.png", 702],
    ]);
  });

  it("refuses an archive with more entries than the budget before inflating", async () => {
    const bytes = zipOf({ "1.png": PNG(1), "2.png": PNG(2), "3.png": PNG(3) }, ["1.png", "2.png", "3.png"]);
    await expect(extractCbz(bytes, "b.cbz", { entries: 2 })).rejects.toThrow("b.cbz contains too many ZIP entries");
    await expect(extractCbz(bytes, "b.cbz", { entries: 3 })).resolves.toHaveLength(3);
  });

  it("stops a zip bomb at 512 MiB counted while inflating", async () => {
    // 600 MiB of zeros deflate to well under a megabyte.
    const bomb = join(root, "bomb.cbz");
    execFileSync("sh", ["-c", `head -c 629145600 /dev/zero | zip -q ${bomb} - && printf '@ -\\n@=01.png\\n' | zipnote -w ${bomb}`]);
    const bytes = new Uint8Array(readFileSync(bomb));
    expect(bytes.byteLength).toBeLessThan(2 * 1024 * 1024);
    await expect(extractCbz(bytes, "bomb.cbz")).rejects.toThrow("bomb.cbz contains too much extracted image data");
  }, 60_000);

  it("counts every page toward one budget", async () => {
    const bytes = zipOf({ "1.png": new Uint8Array(3000), "2.png": new Uint8Array(3000) }, ["1.png", "2.png"]);
    await expect(extractCbz(bytes, "b.cbz", { imageBytes: 5999 })).rejects.toThrow("too much extracted image data");
    await expect(extractCbz(bytes, "b.cbz", { imageBytes: 6000 })).resolves.toHaveLength(2);
  });
});
