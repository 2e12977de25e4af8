// Every family of the right-click menus, through the generated Nautilus
// scripts as the file manager runs them (dash, the selection in the
// environment), handed to a running program: each result lands beside its
// source, is read back with the oracles the main-window tests use, and no
// placeholder is left.
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, makeHome, waitFor } from "./lib/driver.mjs";
import { drawnPage, writePdf } from "./lib/pdf_fixtures.mjs";

const has = (name) => spawnSync("sh", ["-c", 'command -v "$0"', name]).status === 0;
const needed = ["ffmpeg", "ffprobe", "convert", "identify", "pandoc", "soffice", "gs", "pdfinfo", "pdftotext", "pdfimages", "img2pdf", "qpdf", "zip"].filter((t) => !has(t));
const skip = needed.length ? `needs ${needed.join(", ")}` : false;
if (skip) console.log(`skipped: ${skip}`);

const SCRIPTS = ".local/share/nautilus/scripts/Morvane";
const RECORD = ".local/share/morvane/menus.txt";

/** Runs one generated script as Nautilus does; resolves when the launcher has handed the job over. */
function runScript(home, script, files) {
  const child = spawn("dash", [join(home.home, SCRIPTS, script)], {
    env: { ...process.env, ...home.env, NAUTILUS_SCRIPT_SELECTED_FILE_PATHS: files.map((f) => `${f}\n`).join("") },
    stdio: ["ignore", "ignore", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  return new Promise((ok) => child.once("exit", (code) => ok({ code, stderr })));
}

const pdfText = (path) => execFileSync("pdftotext", [path, "-"], { encoding: "utf8" });
const pdfPages = (path) => Number(/Pages:\s+(\d+)/.exec(execFileSync("pdfinfo", [path], { encoding: "utf8" }))?.[1]);
const identify = (path) => execFileSync("identify", ["-format", "%m %wx%h", path], { encoding: "utf8" }).trim();
const zipOf = (dir, name, entries) => execFileSync("zip", ["-q", join(dir, name), ...entries], { cwd: dir });

// Each row: the folder's name, the script, how to make the source, the
// name the result takes, and the oracle that reads it back.
const FAMILIES = [
  {
    name: "DOCX to PDF through LibreOffice",
    script: "Convert to/PDF",
    make(dir) {
      writeFileSync(join(dir, "report.md"), "# Harbour report\n\nThe tide tables are printed below.\n");
      execFileSync("pandoc", ["report.md", "-o", "report.docx"], { cwd: dir });
      execFileSync("rm", [join(dir, "report.md")]);
      return "report.docx";
    },
    result: "report.pdf",
    check(path) {
      assert.equal(pdfPages(path), 1);
      assert.match(pdfText(path), /Harbour report[\s\S]*The tide tables are printed below\./);
    },
  },
  {
    name: "PNG to SVG through the vector tracer",
    script: "Convert to/SVG",
    make(dir) {
      execFileSync("convert", ["-size", "80x60", "xc:white", "-fill", "#c01010", "-draw", "rectangle 10,10 49,39", "PNG24:" + join(dir, "badge.png")]);
      return "badge.png";
    },
    result: "badge.svg",
    check(path) {
      const svg = readFileSync(path, "utf8");
      assert.match(svg, /<svg[^>]*>/);
      // Drawn back, the red square is where the picture had it.
      const pixel = execFileSync("convert", [path, "-format", "%[pixel:p{30,25}]", "info:"], { encoding: "utf8" });
      assert.match(pixel, /^s?rgba?\((19\d|2\d\d),\s?\d{1,2},\s?\d{1,2}/, pixel);
    },
  },
  {
    name: "PDF to PNG pages in the page's PDF renderer",
    script: "Convert to/PNG",
    make(dir) {
      writePdf(join(dir, "deck.pdf"), [drawnPage("One", "first page"), drawnPage("Two", "second page")]);
      return "deck.pdf";
    },
    result: "deck",
    check(path) {
      assert.ok(statSync(path).isDirectory(), "the pages go into a folder beside the source");
      const pages = readdirSync(path).sort();
      assert.deepEqual(pages, ["deck-page-1.png", "deck-page-2.png"]);
      for (const page of pages) assert.equal(identify(join(path, page)), "PNG 1224x1584");
    },
  },
  {
    name: "PDF compress in the conversion worker",
    script: "Compress",
    make(dir) {
      const jpg = join(dir, "photo.jpg");
      execFileSync("convert", ["-size", "750x500", "plasma:fractal", "-resize", "3000x2000!", "-quality", "92", jpg]);
      execFileSync("img2pdf", ["--pagesize", "595ptx842pt", "-o", join(dir, "photo.pdf"), jpg]);
      execFileSync("rm", [jpg]);
      return "photo.pdf";
    },
    result: /^photo.*\.pdf$/,
    check(path, source) {
      assert.equal(spawnSync("qpdf", ["--check", path]).status, 0);
      assert.ok(statSync(path).size < statSync(source).size, "smaller than the source");
      assert.match(execFileSync("pdfimages", ["-list", path], { encoding: "utf8" }), /\sjpeg\s/);
    },
  },
  {
    name: "Markdown to HTML through Pandoc",
    script: "Convert to/HTML",
    make(dir) {
      writeFileSync(join(dir, "notes.md"), "# Tide notes\n\nHigh water at *noon*.\n");
      return "notes.md";
    },
    result: "notes.html",
    check(path) {
      const html = readFileSync(path, "utf8");
      assert.match(html, /<h1[^>]*>Tide notes<\/h1>/);
      assert.match(html, /High water at <em>noon<\/em>\./);
    },
  },
  {
    name: "SRT to VTT in the subtitle converter",
    script: "Convert to/VTT",
    make(dir) {
      writeFileSync(join(dir, "talk.srt"), "1\n00:00:01,000 --> 00:00:02,500\nHello there\n\n2\n00:00:03,000 --> 00:00:04,000\nBye\n");
      return "talk.srt";
    },
    result: "talk.vtt",
    check(path) {
      const vtt = readFileSync(path, "utf8");
      assert.match(vtt, /^WEBVTT/);
      assert.match(vtt, /00:00:01\.000 --> 00:00:02\.500\s*\nHello there/);
      assert.match(vtt, /00:00:03\.000 --> 00:00:04\.000\s*\nBye/);
    },
  },
  {
    name: "EML to PDF in the e-mail converter",
    script: "Convert to/PDF",
    make(dir) {
      writeFileSync(
        join(dir, "mail.eml"),
        "From: Ann <ann@example.org>\r\nTo: Bob <bob@example.org>\r\nSubject: Harbour dues\r\nDate: Mon, 2 Mar 2026 10:00:00 +0000\r\n" +
          "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe dues are paid until April.\r\n",
      );
      return "mail.eml";
    },
    result: "mail.pdf",
    check(path) {
      assert.match(execFileSync("pdfinfo", [path], { encoding: "utf8" }), /Page size:\s+595\.2\d? x 841\.8\d? pts \(A4\)/);
      assert.ok(pdfPages(path) >= 1);
    },
  },
  {
    name: "CBZ to PDF in the comic converter",
    script: "Convert to/PDF",
    make(dir) {
      const pages = join(dir, "pages");
      mkdirSync(pages);
      for (const [name, size] of [["01.png", "120x80"], ["02.png", "64x96"]])
        execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", `testsrc=s=${size}`, "-frames:v", "1", join(pages, name)]);
      zipOf(pages, "../Issue.cbz", ["01.png", "02.png"]);
      execFileSync("rm", ["-r", pages]);
      return "Issue.cbz";
    },
    result: "Issue.pdf",
    check(path) {
      const info = execFileSync("pdfinfo", ["-f", "1", "-l", "2", path], { encoding: "utf8" });
      assert.match(info, /Page\s+1 size:\s+120 x 80 pts/);
      assert.match(info, /Page\s+2 size:\s+64 x 96 pts/);
    },
  },
];

/** The worker's failure alert's window, or null while none is shown. */
function failureAlert() {
  const found = spawnSync("xdotool", ["search", "--onlyvisible", "--name", "^Couldn't (convert|compress)"], { encoding: "utf8" }).stdout.trim();
  return found.split("\n")[0] || null;
}

/** Waits for `check` to answer; an alert of the worker ends the wait at once as a failure, with the pages' console. */
async function resultOrAlert(session, what, check) {
  const answer = await waitFor(what, () => {
    const alert = failureAlert();
    return alert ? { alert } : check();
  }, 120000, 250);
  if (answer.alert) {
    const title = spawnSync("xdotool", ["getwindowname", answer.alert], { encoding: "utf8" }).stdout.trim();
    // Answered as a person would, so the next test does not meet this alert again.
    spawnSync("xdotool", ["windowfocus", "--sync", answer.alert]);
    spawnSync("xdotool", ["key", "--window", answer.alert, "Escape"]);
    // The pages write their console to the program's output (MORVANE_PAGE_CONSOLE): the worker's reason is there.
    const said = session.log().split("\n").filter((line) => /CONSOLE/.test(line)).slice(-40).join("\n");
    assert.fail(`the worker failed: ${title}\n${said}`);
  }
  return answer;
}

describe("right-click menus for every family, through the Nautilus scripts", { skip }, () => {
  let session;
  let root;
  before(async () => {
    const home = makeHome();
    root = join(home.home, "files");
    mkdirSync(root);
    session = await Session.start({ home, env: { MORVANE_PAGE_CONSOLE: "1" } });
    await waitFor("the Nautilus scripts and their record", () => existsSync(join(home.home, RECORD)) && existsSync(join(home.home, SCRIPTS, "Compress")), 30000);
  });
  after(() => session?.close());

  for (const family of FAMILIES) {
    it(`${family.name}: the result beside the source and nothing else`, async () => {
      const dir = join(root, family.name.replace(/\W+/g, "-"));
      mkdirSync(dir);
      const source = family.make(dir);
      const run = await runScript(session.home, family.script, [join(dir, source)]);
      assert.equal(run.code, 0, run.stderr);
      const matches = (n) => (typeof family.result === "string" ? n === family.result : family.result.test(n)) && n !== source;
      // Done once the result reads back and its placeholder is the only other entry.
      const { name: result } = await resultOrAlert(session, `the result of ${family.name}`, () => {
        const names = readdirSync(dir).filter((n) => n !== source);
        if (names.length !== 1 || !matches(names[0])) return null;
        family.check(join(dir, names[0]), join(dir, source));
        return { name: names[0] };
      });
      assert.deepEqual(readdirSync(dir).sort(), [result, source].sort());
    }, { timeout: 180000 });
  }

  /** The FFmpeg processes converting this source, from the process table. */
  const ffmpegOf = (source) =>
    (spawnSync("ps", ["-eo", "args"], { encoding: "utf8" }).stdout ?? "").split("\n").filter((l) => /ffmpeg/.test(l) && l.includes(source));

  /** Switches to the window whose page shows this selector; answers its handle. */
  async function windowShowing(what, selector) {
    return waitFor(what, async () => {
      for (const handle of await session.windowHandles()) {
        await session.switchTo(handle);
        if (await session.execute(`return !!document.querySelector(arguments[0])`, [selector])) return handle;
      }
      return null;
    }, 60000, 200);
  }
  const textOf = (selector) => session.execute(`return document.querySelector(arguments[0])?.textContent ?? null`, [selector]);
  const percentIn = async (selector) => Number(/^(\d+)%/.exec((await textOf(selector)) ?? "")?.[1] ?? NaN);

  for (const from of ["its own window", "the main window"]) {
    it(`shows a long right-click job's progress, and Cancel in ${from} ends its FFmpeg and leaves only the source`, async () => {
      const dir = join(root, `long-${from.replace(/\W+/g, "-")}`);
      mkdirSync(dir);
      const source = join(dir, "long.wav");
      execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1800", "-ac", "1", "-ar", "22050", source]);
      const run = await runScript(session.home, "Convert to/MP3", [source]);
      assert.equal(run.code, 0, run.stderr);

      await windowShowing("the worker's progress window", '[data-testid="quick-progress"]');
      await waitFor("progress past 0%", async () => (await percentIn('[data-testid="quick-progress-percent"]')) > 0, 60000, 200);
      assert.ok(ffmpegOf(source).length > 0, "FFmpeg converts the source");
      await session.switchToLabel("main");
      await waitFor("the job in the main window", async () => (await percentIn('[data-testid="right-click-job-percent"]')) > 0, 30000, 200);

      if (from === "the main window") await session.execute(`document.querySelector('[data-testid="right-click-job-cancel"]').click()`);
      else {
        await windowShowing("the worker's progress window", '[data-testid="quick-progress"]');
        await session.execute(`document.querySelector('[data-testid="quick-progress-cancel"]').click()`);
      }
      await waitFor("FFmpeg to end", () => ffmpegOf(source).length === 0, 30000, 200);
      await waitFor("the placeholder to go", () => readdirSync(dir).length === 1, 30000, 200);
      assert.deepEqual(readdirSync(dir), ["long.wav"]);
      await session.switchToLabel("main");
      await waitFor("the job to leave the main window", async () => !(await session.execute(`return !!document.querySelector('[data-testid="right-click-job"]')`)), 30000, 200);
    }, { timeout: 180000 });
  }

  it("MP4 to GIF through the worker's own editor: the GIF beside the source and nothing else", async () => {
    const dir = join(root, "gif");
    mkdirSync(dir);
    const clip = join(dir, "clip.mp4");
    execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=4", "-c:v", "libx264", "-pix_fmt", "yuv420p", clip]);
    const run = await runScript(session.home, "Convert to/GIF", [clip]);
    assert.equal(run.code, 0, run.stderr);
    await waitFor("the GIF editor", async () => {
      for (const handle of await session.windowHandles()) {
        await session.switchTo(handle);
        if (await session.execute(`return !!document.querySelector('[data-testid="quick-gif-settings"]')`)) return true;
      }
      return false;
    }, 60000);
    const pressed = await session.execute(
      `const b = [...document.querySelectorAll("button")].find((e) => e.textContent.trim() === "Create GIF"); if (b) b.click(); return !!b;`,
    );
    assert.equal(pressed, true);
    const gif = join(dir, "clip.gif");
    await resultOrAlert(session, "the GIF", () => {
      const probe = execFileSync("ffprobe", ["-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name,width:format=duration", "-of", "csv=p=0", gif], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
      const [stream, duration] = probe.trim().split("\n");
      return stream === "gif,640" && Math.abs(Number(duration) - 4) < 0.3 ? {} : null;
    });
    assert.deepEqual(readdirSync(dir).sort(), ["clip.gif", "clip.mp4"]);
  }, { timeout: 180000 });
});
