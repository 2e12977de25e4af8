// The ImageMagick driver against the installed ImageMagick ("magick", or
// Debian 12's "convert"), through the page's stand-in for the native side.
import { spawnSync } from "node:child_process";
import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import { basename, join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installTestChannel, type TestChannel } from "../converter/nativeChannel.testkit";
import { MAGICK_MISSING, magick_local } from "./magick";
import { makeWorkDir } from "./ffmpegRun.testkit";

const seven = spawnSync("magick", ["-version"]).status === 0;
const versionLine = spawnSync(seven ? "magick" : "convert", ["-version"], { encoding: "utf8" }).stdout?.split("\n")[0] ?? "";
const present = /ImageMagick/.test(versionLine);
const major = Number(/ImageMagick (\d+)/.exec(versionLine)?.[1] ?? NaN);

/** Runs one of ImageMagick's programs ("convert", "identify") the way this version names it. */
function im(program: "convert" | "identify", args: string[]): { status: number | null; stdout: string; stderr: string } {
  const [bin, lead] = seven ? ["magick", program === "convert" ? [] : [program]] : [program, []];
  const r = spawnSync(bin, [...lead, ...args], { encoding: "utf8" });
  return { status: r.status, stdout: r.stdout, stderr: r.stderr };
}
function make(args: string[]): void {
  const r = im("convert", args);
  if (r.status !== 0) throw new Error(`could not make a fixture: ${r.stderr}`);
}
/** Each image of a file as "FORMAT WxH". */
const images = (path: string) =>
  im("identify", ["-format", "%m %wx%h\n", path]).stdout.split("\n").filter(Boolean);
/** The 8-bit RGB of one pixel. */
const pixel = (path: string, x: number, y: number) =>
  im("convert", [`${path}[0]`, "-format", `%[fx:round(255*p{${x},${y}}.r)],%[fx:round(255*p{${x},${y}}.g)],%[fx:round(255*p{${x},${y}}.b)]`, "info:"]).stdout;

let channel: TestChannel;
let work: ReturnType<typeof makeWorkDir>;
beforeEach(() => {
  channel = installTestChannel();
  work = makeWorkDir();
});
afterEach(() => {
  channel.remove();
  work.remove();
});

const pathFile = (path: string) => ({ name: basename(path), path });
/** What the step left in the channel's temporary folder besides its output. */
const leftovers = (output?: string) => readdirSync(channel.tempDir).filter((n) => !output || n !== basename(output));

describe.skipIf(!present)("magick_local with the installed ImageMagick", () => {
  it("keeps one 48x48 image of an animated GIF for an ICO: its first frame", async () => {
    const gif = join(work.dir, "spin.gif");
    make(["-size", "30x20", "xc:red", "xc:blue", "xc:lime", "-set", "delay", "10", gif]);
    expect(images(gif)).toHaveLength(3);
    const lines: string[] = [];
    const result = await magick_local(pathFile(gif), "ico", null, (l) => lines.push(l), [], gif, null);
    expect(result.filename).toBe("spin.ico");
    expect(images(result.tempFilePath!)).toEqual(["ICO 48x48"]);
    expect(pixel(result.tempFilePath!, 24, 24)).toBe("255,0,0");
    expect(leftovers(result.tempFilePath)).toEqual([]);
    expect(lines).toContain("Local Magick finished successfully");
  });

  it("puts a PNG's transparent parts on white for a JPEG, from a page file whose copy is removed", async () => {
    const png = join(work.dir, "badge.png");
    make(["-size", "40x40", "xc:none", "-fill", "red", "-draw", "rectangle 10,10 29,29", png]);
    expect(pixel(png, 0, 0)).toBe("0,0,0");
    // The PNG-to-JPEG scenario's settings, and the background alone (its tail does the flattening).
    for (const settings of [["-background", "white", "-flatten"], ["-background", "white"]]) {
      const file = new File([readFileSync(png)], "badge.png", { type: "image/png" });
      const result = await magick_local(file, "jpg", null, () => {}, settings, null, null);
      expect(images(result.tempFilePath!)).toEqual(["JPEG 40x40"]);
      // JPEG moves a colour by a few steps; black (no flattening) is far off.
      expect(Math.min(...pixel(result.tempFilePath!, 1, 1).split(",").map(Number)), settings.join(" ")).toBeGreaterThan(240);
      const [r, g, b] = pixel(result.tempFilePath!, 20, 20).split(",").map(Number);
      expect(r).toBeGreaterThan(200);
      expect(g! + b!).toBeLessThan(60);
      expect(leftovers(result.tempFilePath)).toEqual([]);
      await channel.handlers.remove_owned_temp_file!({ filePath: result.tempFilePath });
    }
  });

  it("writes a reduced-colour PSD", async (context) => {
    if (!/\bPSD\*?\s+PSD\s+rw/.test(im("convert", ["-list", "format"]).stdout)) {
      console.log("skipped PSD: this ImageMagick cannot read and write PSD");
      return context.skip();
    }
    const psd = join(work.dir, "layers.psd");
    make(["-size", "16x16", "gradient:red-blue", psd]);
    const result = await magick_local(pathFile(psd), "psd", null, () => {}, ["-colors", "16"], psd, null);
    expect(images(result.tempFilePath!)[0]).toBe("PSD 16x16");
    const colours = Number(im("identify", ["-format", "%k", `${result.tempFilePath!}[0]`]).stdout);
    expect(colours).toBeLessThanOrEqual(16);
    expect(colours).toBeGreaterThan(1);
  });

  it("reads a HEIC picture", async (context) => {
    const heic = join(work.dir, "photo.heic");
    const made = im("convert", ["-size", "24x16", "xc:blue", heic]);
    if (made.status !== 0) {
      console.log(`skipped HEIC: this ImageMagick cannot write a HEIC fixture (${made.stderr.trim()})`);
      return context.skip();
    }
    const result = await magick_local(pathFile(heic), "png", null, () => {}, [], heic, null);
    expect(images(result.tempFilePath!)).toEqual(["PNG 24x16"]);
    const [r, , b] = pixel(result.tempFilePath!, 12, 8).split(",").map(Number);
    expect(b! - r!).toBeGreaterThan(150);
  });

  it("pads a PCX to an even width", async (context) => {
    if (major === 6) {
      console.log("skipped PCX: ImageMagick 6 rejects the %[fx:…] extent of the PCX tail (invalid argument for option -extent)");
      return context.skip();
    }
    const png = join(work.dir, "odd.png");
    make(["-size", "15x10", "xc:red", png]);
    const result = await magick_local(pathFile(png), "pcx", null, () => {}, [], png, null);
    expect(images(result.tempFilePath!)).toEqual(["PCX 16x10"]);
  });

  it("reports the tool's own error for a RAW file it cannot decode, not a missing ImageMagick", async () => {
    // Without a RAW delegate ImageMagick says "No such file or directory" about its own scratch file.
    if (!/ufraw|dcraw/.test(spawnSync("sh", ["-c", "command -v ufraw-batch dcraw"], { encoding: "utf8" }).stdout)) {
      console.log("RAW: this ImageMagick has no RAW delegate (ufraw-batch or dcraw); a RAW picture cannot be decoded here, only the failure is checked");
    }
    const nef = join(work.dir, "shot.nef");
    writeFileSync(nef, Buffer.alloc(512, 3));
    const failure = magick_local(pathFile(nef), "jpg", null, () => {}, [], nef, null);
    await expect(failure).rejects.toThrow(/^ImageMagick conversion failed: magick exited with code 1: /);
    await expect(failure).rejects.not.toThrow(MAGICK_MISSING);
    expect(leftovers()).toEqual([]);
  });

  it("renders a PDF page at the density asked for", async (context) => {
    const pdf = join(work.dir, "one.pdf");
    writeFileSync(pdf, minimalPdf());
    const probe = im("convert", ["-density", "72", `${pdf}[0]`, "png:-"]);
    if (probe.status !== 0) {
      // Debian's policy refuses PDF; the dispatcher renders PDF pages itself.
      console.log(`skipped PDF: ${probe.stderr.trim().split("\n")[0]}`);
      await expect(magick_local(pathFile(pdf), "png", null, () => {}, [], pdf, null)).rejects.toThrow(/^ImageMagick conversion failed: /);
      return context.skip();
    }
    const result = await magick_local(pathFile(pdf), "png", null, () => {}, ["-density", "144", "-page", "1"], pdf, null);
    expect(images(result.tempFilePath!)).toEqual(["PNG 144x72"]);
  });
});

/** A one-page PDF of 72x36 points. */
function minimalPdf(): Buffer {
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 36] >>",
  ];
  let body = "%PDF-1.4\n";
  const offsets: number[] = [];
  objects.forEach((o, i) => {
    offsets.push(body.length);
    body += `${i + 1} 0 obj\n${o}\nendobj\n`;
  });
  const xref = body.length;
  body += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const at of offsets) body += `${String(at).padStart(10, "0")} 00000 n \n`;
  body += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(body);
}
