// E-mail conversions in the real window: a hostile message to every output
// runs nothing and reaches nothing (a loopback trap counts every request),
// and with "Download external images" only its remote <img> is fetched,
// through the program's HTTP client. Outlook messages to EML and PNG.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, makeHome, waitFor } from "./lib/driver.mjs";
import { choose, click, text, windowLog, handOver } from "./lib/converter_page.mjs";
import { startTrap } from "./lib/trap_server.mjs";
import { HOSTILE_SUBJECT, hostileEml } from "../fixtures/email/hostile_eml.mjs";

const FIXTURES = new URL("../fixtures/email/", import.meta.url).pathname;
const BLUE_PNG = execFileSync("convert", ["-size", "60x30", "xc:#0000ff", "png:-"]);

/** How many pixels of a picture are exactly this colour. */
const pixelsOf = (path, colour, fuzz = "0%") =>
  Number(
    execFileSync("convert", [path, "-alpha", "off", "-fuzz", fuzz, "-fill", "black", "+opaque", colour, "-fill", "white", "-opaque", colour, "-format", "%[fx:round(mean*w*h)]", "info:"], {
      encoding: "utf8",
    }),
  );
const size = (path) => execFileSync("identify", ["-format", "%m %w %h", path], { encoding: "utf8" }).trim();

describe("e-mail conversions", () => {
  let session;
  let trap;
  before(async () => {
    trap = await startTrap({ "/remote.png": { type: "image/png", body: BLUE_PNG } });
    const home = makeHome();
    trap.admit(home.env, home.home);
    const tmp = join(home.home, "tmp");
    mkdirSync(tmp);
    home.env.TMPDIR = tmp;
    session = await Session.start({ home });
    await waitFor("the converter view", () => session.execute("return !!document.querySelector('[data-view=converter]')"));
  });
  after(async () => {
    await session?.close();
    await trap?.close();
  });

  const folderOf = (name) => {
    const dir = join(session.home.home, name);
    mkdirSync(dir);
    return dir;
  };
  async function convertTo(format, name, prepare = async () => {}) {
    const from = (await windowLog(session)).length;
    assert.equal(await choose(session, format), format);
    await prepare();
    await click(session, "convert");
    return waitFor(
      `the conversion to ${format} to finish`,
      async () => {
        const l = (await windowLog(session)).slice(from);
        // A PDF result is announced by no line of its own.
        const finished = format === "pdf" ? `[${name}] Email to PDF conversion complete` : `[${name}] Conversion completed successfully`;
        const done = l.includes(finished) || l.includes(`[${name}] Error:`);
        return done && (await text(session, "convert")) === "Convert" ? l : null;
      },
      90000,
    ).catch(async (error) => {
      throw new Error(`${error.message}; the log:\n${(await windowLog(session)).slice(from)}`);
    });
  }
  const ranInPage = () => session.execute("return window.__mailRan ?? null");
  const renderFrames = () => session.execute("return document.querySelectorAll('iframe[data-email-render]').length");

  it("turns a hostile message into every output without running or fetching anything", async () => {
    const dir = folderOf("hostile");
    const eml = join(dir, "hostile.eml");
    writeFileSync(eml, hostileEml(trap.url));
    trap.clear();
    for (const format of ["html", "txt", "png", "jpg", "pdf"]) {
      await handOver(session, eml);
      const log = await convertTo(format, "hostile.eml");
      assert.doesNotMatch(log, /Error:/, log);
      assert.equal(await ranInPage(), null, `${format}: nothing of the message ran`);
      assert.equal(await renderFrames(), 0, `${format}: the render frame is gone`);
    }
    assert.deepEqual(trap.requests(), [], "the trap saw no request");
    assert.deepEqual(readdirSync(dir).sort(), ["hostile.eml", "hostile.html", "hostile.jpg", "hostile.pdf", "hostile.png", "hostile.txt"]);

    const html = readFileSync(join(dir, "hostile.html"), "utf8");
    assert.match(html, /^<!DOCTYPE html><html><head><meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src data: blob:; style-src 'unsafe-inline'">/);
    assert.doesNotMatch(html, /<script|onerror|javascript:|http-equiv="refresh"|<base/i);
    assert.match(readFileSync(join(dir, "hostile.txt"), "utf8"), new RegExp(`^Subject: ${HOSTILE_SUBJECT}\nFrom: Mallory Müller <mallory@example.org>\n`));

    // 800 px at scale 2; the cid picture (40x20 px, red) is in, the remote one (blue) is not.
    const png = join(dir, "hostile.png");
    assert.match(size(png), /^PNG 1600 \d+$/);
    assert.ok(pixelsOf(png, "#ff0000") > 2000, `red pixels: ${pixelsOf(png, "#ff0000")}`);
    assert.equal(pixelsOf(png, "#0000ff"), 0);
    assert.match(size(join(dir, "hostile.jpg")), /^JPEG 1600 \d+$/);

    const pdf = join(dir, "hostile.pdf");
    assert.match(execFileSync("pdfinfo", [pdf], { encoding: "utf8" }), /Page size:\s+595\.2\d? x 841\.8\d? pts \(A4\)/);
    execFileSync("pdftoppm", ["-r", "100", "-png", "-singlefile", pdf, join(dir, "page")]);
    // JPEG inside the PDF: near red, not exactly.
    const red = pixelsOf(join(dir, "page.png"), "#ff0000", "15%");
    assert.ok(red > 100, `the cid picture is on the PDF page (${red} red pixels)`);
  });

  it("downloads only the message's remote picture when asked, through the program's HTTP client", async () => {
    const dir = folderOf("download");
    const eml = join(dir, "mail.eml");
    writeFileSync(eml, hostileEml(trap.url));
    await handOver(session, eml);
    trap.clear();
    const log = await convertTo("png", "mail.eml", async () => {
      // Ticked once, as a person does; it must stay ticked for the run.
      await waitFor("the download option", () =>
        session.execute(`return !!document.querySelector('[data-setting="downloadImages"] input[type=checkbox]')`),
      );
      await session.execute(`document.querySelector('[data-setting="downloadImages"] input[type=checkbox]').click();`);
      assert.equal(
        await session.execute(`return document.querySelector('[data-setting="downloadImages"] input[type=checkbox]').checked`),
        true,
        "the option is ticked",
      );
    });
    assert.doesNotMatch(log, /Error:/, log);
    assert.deepEqual(trap.requests(), ["/remote.png"]);
    assert.match(log, /Found 1 external images to download/);
    assert.match(log, /Downloaded \d+ bytes/);
    assert.match(log, /Image 1 replaced in DOM/);
    assert.equal(await ranInPage(), null);
    const png = join(dir, "mail.png");
    assert.ok(pixelsOf(png, "#0000ff") > 2000, "the downloaded picture is drawn");
    assert.ok(pixelsOf(png, "#ff0000") > 2000, "and the inline one still");
  });

  it("converts Outlook messages to EML and to pictures of their plain body", async () => {
    const dir = folderOf("outlook");
    for (const name of ["two-attachments.msg", "plain-bold.msg"]) copyFileSync(join(FIXTURES, name), join(dir, name));
    await handOver(session, join(dir, "two-attachments.msg"));
    assert.doesNotMatch(await convertTo("eml", "two-attachments.msg"), /Error:/);
    const parsed = execFileSync(
      "python3",
      ["-c", "import email,email.policy,sys,json; m=email.message_from_bytes(open(sys.argv[1],'rb').read(),policy=email.policy.default); print(json.dumps([str(m['subject'])]+[p.get_filename() for p in m.iter_attachments()]))", join(dir, "two-attachments.eml")],
      { encoding: "utf8" },
    );
    assert.deepEqual(JSON.parse(parsed), ["Zwei Anhänge", "report _final_.pdf", "dot.png"]);

    await handOver(session, join(dir, "plain-bold.msg"));
    assert.doesNotMatch(await convertTo("png", "plain-bold.msg"), /Error:/);
    assert.match(size(join(dir, "plain-bold.png")), /^PNG 1600 \d+$/);
  });

  it("wraps a long plain-text line in pictures and PDFs instead of widening the page", async () => {
    const dir = folderOf("long-line");
    // 917 characters without a break, ending in a word that must be drawn.
    const line = `${"lorem ipsum dolor sit amet ".repeat(33).trim()} FINALWORD`.slice(-917);
    const mail = (body) => `From: a@example.org\r\nSubject: long\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n${body}\r\n`;
    writeFileSync(join(dir, "long.eml"), mail(line));
    writeFileSync(join(dir, "short.eml"), mail("short line"));
    const drawn = {};
    for (const name of ["long", "short"]) {
      await handOver(session, join(dir, `${name}.eml`));
      assert.doesNotMatch(await convertTo("png", `${name}.eml`), /Error:/);
      assert.match(size(join(dir, `${name}.png`)), /^PNG 1600 \d+$/, name);
      // The height of what is drawn: the picture itself is as tall as the render frame.
      drawn[name] = Number(execFileSync("convert", [join(dir, `${name}.png`), "-trim", "-format", "%h", "info:"], { encoding: "utf8" }));
    }
    // Wrapped at 800 px, the line takes about nine rows of some 30 px (at scale 2).
    assert.ok(drawn.long - drawn.short > 6 * 30, `the long line wrapped (${drawn.long} against ${drawn.short} px drawn)`);
    await handOver(session, join(dir, "long.eml"));
    assert.doesNotMatch(await convertTo("pdf", "long.eml"), /Error:/);
    // The page picture is drawn at the render width: not a ninth-size copy of a wider one.
    const images = execFileSync("pdfimages", ["-list", join(dir, "long.pdf")], { encoding: "utf8" }).trim().split("\n").slice(2);
    assert.ok(images.length >= 1);
    for (const row of images) assert.ok(Number(row.trim().split(/\s+/)[3]) <= 1700, row);
  });
});
