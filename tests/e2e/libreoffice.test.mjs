// Document conversions through the real executable and the real LibreOffice:
// a DOCX handed over with "--mrv-open" is saved as a PDF beside it, a corrupt
// DOCX fails with LibreOffice's own reason and no install prompt, and neither
// leaves a work folder in the program's temporary directory.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, makeHome, runExe, waitFor } from "./lib/driver.mjs";
import { choose, click, installPrompt, settledPreview, text, windowLog } from "./lib/converter_page.mjs";

/** Hands one file over, converts it to `format`, and answers the run's log once `output` is saved beside it or it failed. */
async function convertSole(session, path, format, output, temp = null) {
  await session.execute(`document.querySelectorAll('[data-testid="file-row"] button').forEach((b) => b.click())`);
  const r = await runExe(["--mrv-open", "--", path], { env: session.home.env });
  assert.equal(r.code, 0, r.stderr);
  const name = path.split("/").pop();
  await waitFor("the file in the list", async () => ((await text(session, "file-list")) ?? "").includes(name));
  const before = (await windowLog(session)).length;
  assert.equal(await choose(session, format), format);
  // The preview converts the file too, into the same log: the run's lines come after its.
  if (temp) await settledPreview(session, temp);
  const from = (await windowLog(session)).length;
  await click(session, "convert");
  // A PDF result logs no completion line of its own: the run has ended when
  // its output is saved or its error is logged, and Convert is back.
  return waitFor("the conversion to end", async () => {
    const log = (await windowLog(session)).slice(from);
    const done = log.includes(`[${name}] Error:`) || readdirSync(join(path, "..")).includes(output);
    return done && (await text(session, "convert")) === "Convert" ? log : null;
  }, 90000).catch(async (e) => {
    throw new Error(`${e.message}\n${(await windowLog(session)).slice(before)}`);
  });
}

/** A DOCX made with pandoc in `dir`. */
function makeDocx(dir, name, body) {
  writeFileSync(join(dir, "source.md"), body);
  execFileSync("pandoc", [join(dir, "source.md"), "-o", join(dir, name)]);
  rmSync(join(dir, "source.md"));
  return join(dir, name);
}

describe("LibreOffice conversions", () => {
  let session;
  let home;
  let temp;
  before(async () => {
    home = makeHome();
    // A space and a non-ASCII letter: the profile address reaches the native
    // check percent-encoded.
    temp = mkdtempSync(join(tmpdir(), "morvane e2e é-"));
    session = await Session.start({ home, env: { TMPDIR: temp } });
    await waitFor("the converter view", () => session.execute("return !!document.querySelector('[data-view=converter]')"));
  });
  after(async () => {
    await session?.close();
    home?.remove();
    if (temp) rmSync(temp, { recursive: true, force: true });
  });

  const workFolders = () => readdirSync(temp).filter((n) => n.includes("morvane-libreoffice-profile"));

  it("saves a DOCX as a PDF beside it and removes the run's folders", async () => {
    const dir = join(home.home, "letters");
    mkdirSync(dir);
    const docx = makeDocx(dir, "note.docx", "# Note\n\nWritten for the end-to-end run.\n");
    const log = await convertSole(session, docx, "pdf", "note.pdf", temp);
    assert.doesNotMatch(log, /Error:/, log);
    assert.match(log, /Created isolated LibreOffice profile: /);
    assert.deepEqual(readdirSync(dir).sort(), ["note.docx", "note.pdf"]);
    assert.equal(readFileSync(join(dir, "note.pdf")).subarray(0, 5).toString(), "%PDF-");
    // The preview that follows the run has its own work folder while it converts.
    await settledPreview(session, temp);
    assert.deepEqual(workFolders(), []);
  });

  it("fails a corrupt DOCX with LibreOffice's reason and shows no install prompt", async () => {
    const dir = join(home.home, "broken");
    mkdirSync(dir);
    const whole = makeDocx(dir, "x.docx", "# Broken soon\n");
    writeFileSync(join(dir, "cut.docx"), readFileSync(whole).subarray(0, 3000));
    rmSync(whole);
    const from = (await windowLog(session)).length;
    await convertSole(session, join(dir, "cut.docx"), "pdf", "cut.pdf", temp);
    // LibreOffice's own "Error:" line comes before the run's failure line.
    const log = await waitFor("the run's failure line", async () => {
      const l = (await windowLog(session)).slice(from);
      return /LibreOffice conversion failed: Error: source file could not be loaded/.test(l) ? l : null;
    });
    assert.doesNotMatch(log, /LibreOffice is required/);
    assert.equal(await installPrompt(session), null);
    assert.match((await text(session, "notice")) ?? "", /failed to convert|Conversion failed|LibreOffice conversion failed/);
    assert.deepEqual(readdirSync(dir), ["cut.docx"]);
    // The preview that follows the run has its own work folder while it converts.
    await settledPreview(session, temp);
    assert.deepEqual(workFolders(), []);
  });
});

// Without soffice on PATH the runner falls back to the Flatpak LibreOffice.
const flatpakLibreOffice = spawnSync("flatpak", ["info", "org.libreoffice.LibreOffice"], { stdio: "ignore" }).status === 0;

describe("LibreOffice through Flatpak", { skip: flatpakLibreOffice ? false : "no Flatpak LibreOffice (flatpak info org.libreoffice.LibreOffice)" }, () => {
  let session;
  let home;
  before(async () => {
    home = makeHome();
    // A PATH with only flatpak and the WebDriver: no soffice to find.
    const bin = join(home.home, "bin");
    mkdirSync(bin);
    for (const tool of [process.env.WEBKIT_WEBDRIVER ?? "WebKitWebDriver", "flatpak"]) {
      symlinkSync(execFileSync("sh", ["-c", 'command -v "$0"', tool], { encoding: "utf8" }).trim(), join(bin, tool.split("/").pop()));
    }
    home.env.PATH = bin;
    home.env.MORVANE_TEST_KEEP_PATH = "1";
    const temp = join(home.home, "tmp");
    mkdirSync(temp);
    session = await Session.start({ home, env: { TMPDIR: temp } });
    await waitFor("the converter view", () => session.execute("return !!document.querySelector('[data-view=converter]')"));
  });
  after(async () => {
    await session?.close();
    home?.remove();
  });

  it("saves a DOCX as a PDF beside it", async () => {
    const dir = join(home.home, "letters");
    mkdirSync(dir);
    const log = await convertSole(session, makeDocx(dir, "flat.docx", "# Flat\n\nThrough the sandbox.\n"), "pdf", "flat.pdf");
    assert.doesNotMatch(log, /Error:/, log);
    assert.equal(readFileSync(join(dir, "flat.pdf")).subarray(0, 5).toString(), "%PDF-");
    assert.deepEqual(readdirSync(join(home.home, "tmp")).filter((n) => n.includes("morvane-libreoffice-profile")), []);
  });
});
