// Picture conversions with ImageMagick end to end, on a PATH where only
// ImageMagick 6's "convert" exists (as on a stock Debian 12): GIF and PNG to
// ICO saved beside their sources, and a failure of the tool that started
// reported as its own error rather than as a missing ImageMagick.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, readdirSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, makeHome, waitFor } from "./lib/driver.mjs";
import { installPrompt, text, handOver, convertAll } from "./lib/converter_page.mjs";

const which = (name) => spawnSync("sh", ["-c", 'command -v "$0"', name], { encoding: "utf8" }).stdout.trim();
const convert = which("convert");
const identify = which("identify");
const isImageMagick6 = convert !== "" && /ImageMagick 6/.test(spawnSync(convert, ["-version"], { encoding: "utf8" }).stdout);
const skip = isImageMagick6 ? false : "needs ImageMagick 6's convert (Debian 12's ImageMagick)";
if (skip) console.log(`skipped: ${skip}`);

/** Each image of a file as "FORMAT WxH". */
const images = (path) =>
  execFileSync(identify, ["-format", "%m %wx%h\n", path], { encoding: "utf8" }).split("\n").filter(Boolean);

describe("picture conversions with Debian's convert and no magick", { skip }, () => {
  let session;
  let tmp;
  before(async () => {
    // The program's PATH: the WebDriver and convert, nothing named magick.
    const home = makeHome();
    const bin = join(home.home, "bin");
    mkdirSync(bin);
    const driver = process.env.WEBKIT_WEBDRIVER ?? "WebKitWebDriver";
    symlinkSync(which(driver), join(bin, driver.split("/").pop()));
    symlinkSync(convert, join(bin, "convert"));
    home.env.PATH = bin;
    home.env.MORVANE_TEST_KEEP_PATH = "1";
    tmp = join(home.home, "tmp");
    mkdirSync(tmp);
    home.env.TMPDIR = tmp;
    session = await Session.start({ home });
    await waitFor("the converter view", () => session.execute("return !!document.querySelector('[data-view=converter]')"));
  });
  after(() => session?.close());

  const folderOf = (name) => {
    const dir = join(session.home.home, name);
    mkdirSync(dir);
    return dir;
  };
  const ownedTemporaries = () => readdirSync(tmp).filter((n) => n.startsWith("vessa-temp-"));

  it("saves GIF and PNG as one 48x48 ICO each beside them, through convert", async () => {
    const dir = folderOf("icons");
    const gif = join(dir, "spin.gif");
    const png = join(dir, "badge.png");
    execFileSync(convert, ["-size", "30x20", "xc:red", "xc:blue", "xc:lime", "-set", "delay", "10", gif]);
    execFileSync(convert, ["-size", "64x40", "xc:none", "-fill", "red", "-draw", "rectangle 8,8 55,31", png]);
    await handOver(session, gif, png);
    const log = await convertAll(session, "ico", ["spin.gif", "badge.png"]);
    assert.doesNotMatch(log, /Error:/, log);
    assert.deepEqual(readdirSync(dir).sort(), ["badge.ico", "badge.png", "spin.gif", "spin.ico"]);
    assert.deepEqual(images(join(dir, "spin.ico")), ["ICO 48x48"]);
    assert.deepEqual(images(join(dir, "badge.ico")), ["ICO 48x48"]);
    // The runner's fallback after "magick" could not start, told in the run's own log.
    assert.match(log, /\[spin\.gif\] Could not start magick: [^\n]*\. Using convert instead\./);
    assert.match(log, /\[badge\.png\] Local ImageMagick command: magick png:\S+badge\.png -resize 48x48 /);
    assert.equal(await installPrompt(session), null);
    await waitFor("the run's temporary files to go", () => ownedTemporaries().length === 0, 10000).catch(() => {
      throw new Error(`left behind: ${ownedTemporaries().join(", ")}`);
    });
  });

  it("reads every ordinary raster input through its named coder, past the native argument check", async () => {
    const dir = folderOf("coders");
    // Left half blue, right half red: the icon's left side shows whether the picture itself was read.
    const names = ["png", "jpg", "jpeg", "bmp", "gif", "avif", "heic", "ico", "tga", "tiff", "webp", "pcx"].map((extension) => {
      const path = join(dir, `pic-${extension}.${extension}`);
      execFileSync(convert, ["-size", "20x10", "xc:red", "-fill", "blue", "-draw", "rectangle 0,0 9,9", path]);
      return path;
    });
    await handOver(session, ...names);
    const log = await convertAll(session, "ico", names.map((p) => p.split("/").pop()));
    assert.doesNotMatch(log, /Error:/, log);
    for (const source of names) {
      const name = source.split("/").pop();
      const coder = { jpg: "jpeg", tiff: "tiff" }[name.split(".").pop()] ?? name.split(".").pop();
      assert.match(log, new RegExp(`\\[${name.replace(".", "\\.")}\\] Local ImageMagick command: magick ${coder}:\\S+`), name);
      // An ICO source keeps its name; its result takes the next free one.
      const icon = source.endsWith(".ico") ? source.replace(/\.ico$/, " (1).ico") : source.replace(/\.[a-z]+$/, ".ico");
      assert.deepEqual(images(icon), ["ICO 48x48"], name);
      const blue = execFileSync(convert, [icon, "-format", "%[fx:round(255*p{12,24}.b)]", "info:"], { encoding: "utf8" });
      assert.ok(Number(blue) > 200, `${name}: ${blue}`);
    }
  });

  it("reports ImageMagick's own failure, even one that says 'No such file', without an install prompt", async () => {
    // Without a RAW delegate convert fails on its own scratch file: "No such file or directory".
    const dir = folderOf("raw");
    const nef = join(dir, "shot.nef");
    writeFileSync(nef, Buffer.alloc(4096, 3));
    // What this build of convert itself says about the file (its wording
    // depends on the build's delegates and policy), up to the scratch names.
    const scratch = folderOf("raw-direct");
    const direct = spawnSync(convert, [nef, join(scratch, "shot.png")], { encoding: "utf8", env: { ...process.env, TMPDIR: scratch } });
    // Each line is "<program name>: <message>"; the name is whichever the build was called by.
    const ownLines = direct.stderr
      .split("\n")
      .map((l) => /^[\w.+-]+: (.*)$/.exec(l)?.[1])
      .filter(Boolean)
      .map((l) => l.split(/[`'@]/)[0].trim())
      .filter((l) => l.length > 0);
    assert.notEqual(direct.status, 0, "convert fails on this file by itself");
    assert.ok(ownLines.length > 0, direct.stderr);
    await handOver(session, nef);
    const log = await convertAll(session, "png", ["shot.nef"]);
    assert.match(log, /\[shot\.nef\] Error: [^\n]*ImageMagick conversion failed: magick exited with code 1: [\w.+-]*convert[\w.+-]*: /, log);
    assert.ok(ownLines.some((l) => log.includes(l)), `none of convert's own lines (${ownLines.join(" | ")}) in:\n${log}`);
    assert.doesNotMatch(log, /ImageMagick is required/);
    assert.equal(await installPrompt(session), null, "no install prompt");
    assert.match((await text(session, "notice")) ?? "", /failed to convert|Conversion failed|ImageMagick conversion failed/);
    assert.deepEqual(readdirSync(dir), ["shot.nef"]);
    await waitFor("the run's temporary files to go", () => ownedTemporaries().length === 0, 10000);
  });
});
