// A Word document converted to Markdown in the main window, saved
// automatically beside its source: the Markdown and its picture arrive
// together under their own names (in "<name>-files" when a name is taken),
// and the Markdown names the picture it came with. Real Pandoc throughout.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, makeHome, runExe, waitFor } from "./lib/driver.mjs";
import { click, heldByPreview, ownedTemporaries, runFilesGone, settledPreview, text, windowLog } from "./lib/converter_page.mjs";

let session;
let home;
let tmp;
before(async () => {
  home = makeHome();
  tmp = join(home.home, "tmp");
  mkdirSync(tmp);
  home.env.TMPDIR = tmp;
  session = await Session.start({ home });
  await waitFor("the converter view", () => session.execute("return !!document.querySelector('[data-view=converter]')"));
});
after(() => session?.close());

const owned = () => readdirSync(tmp).filter((n) => n.startsWith("vessa-temp-"));

async function handOver(path) {
  await session.execute(`document.querySelectorAll('[data-testid="file-row"] button').forEach((b) => b.click())`);
  const r = await runExe(["--mrv-open", "--", path], { env: home.env });
  assert.equal(r.code, 0, r.stderr);
  const name = path.split("/").pop();
  await waitFor(`${name} in the list`, async () => ((await text(session, "file-list")) ?? "").includes(name));
}

describe("the bundle commit from the main window's page", () => {
  async function staged(text, extension) {
    const made = await session.invoke("write_temp_file", { fileBytes: [...Buffer.from(text)], extension });
    assert.ok(made.ok, JSON.stringify(made));
    return made.value;
  }

  it("saves beside a handed-over file, then into report-files, and refuses what a hostile page sends", async () => {
    const dir = join(home.home, "channel");
    const outside = join(home.home, "not-granted");
    mkdirSync(dir);
    mkdirSync(outside);
    const source = join(dir, "report.docx");
    writeFileSync(source, "the user's document");
    await handOver(source);
    // What the window's preview of the file keeps stays; the test's own files go.
    const held = await settledPreview(session, tmp);
    const sources = [await staged("![](report-media-image1.png)", "md"), await staged("PNG", "png")];
    const bundle = { sources, fileNames: ["report.md", "report-media-image1.png"], folderName: "report" };

    const refusals = [
      [{ ...bundle, fileNames: ["report.md", "../evil.png"], besideSource: source }, "Unsafe Pandoc output filename: ../evil.png"],
      [{ ...bundle, fileNames: ["report.md", "REPORT.md"], besideSource: source }, "Duplicate Pandoc output filename: REPORT.md"],
      [{ ...bundle, folder: outside }, "Converted file or destination is outside the permitted scope"],
      [{ ...bundle, folder: `${dir}/../not-granted` }, "Converted file or destination is outside the permitted scope"],
      [{ ...bundle, sources: [source, sources[1]], besideSource: source }, "Converted file or destination is outside the permitted scope"],
    ];
    for (const [args, sentence] of refusals) {
      const answer = await session.invoke("commit_conversion_bundle", args);
      assert.equal(answer.ok, false, JSON.stringify(answer));
      assert.equal(answer.error, sentence);
    }
    assert.deepEqual(readdirSync(dir), ["report.docx"]);
    assert.deepEqual(readdirSync(outside), []);

    const first = await session.invoke("commit_conversion_bundle", { ...bundle, besideSource: source });
    assert.ok(first.ok, JSON.stringify(first));
    assert.deepEqual(first.value, { destinationDirectory: dir, savedPaths: [join(dir, "report.md"), join(dir, "report-media-image1.png")], usedCollisionDirectory: false });
    const second = await session.invoke("commit_conversion_bundle", { ...bundle, besideSource: source });
    assert.ok(second.ok, JSON.stringify(second));
    assert.equal(second.value.destinationDirectory, join(dir, "report-files"));
    assert.deepEqual(readdirSync(join(dir, "report-files")).sort(), ["report-media-image1.png", "report.md"]);
    assert.equal(readFileSync(source, "utf8"), "the user's document");
    for (const path of sources) assert.ok((await session.invoke("remove_owned_temp_file", { filePath: path })).ok);
    assert.deepEqual(await settledPreview(session, tmp), held);
  });
});

describe("a Word document to Markdown with its picture", () => {

  /** A DOCX holding one PNG, made by Pandoc from Markdown in its own folder. */
  function wordDocument(folder) {
    const dir = join(home.home, folder);
    const work = join(home.home, `${folder}-making`);
    mkdirSync(dir);
    mkdirSync(work);
    execFileSync("ffmpeg", ["-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=s=64x48", "-frames:v", "1", join(work, "chart.png")]);
    writeFileSync(join(work, "report.md"), "# Quarter\n\nThe chart:\n\n![Sales](chart.png)\n");
    execFileSync("pandoc", ["report.md", "-o", join(dir, "report.docx")], { cwd: work });
    return { dir, docx: join(dir, "report.docx") };
  }

  /** Converts the DOCX to Markdown; answers the run's log and how many owned files the preview kept before it. */
  async function convertToMarkdown(docx) {
    await handOver(docx);
    const held = await heldByPreview(session, tmp, "md");
    const before = (await windowLog(session)).length;
    await click(session, "convert");
    const log = await waitFor(
      "the conversion to end",
      async () => {
        const log = (await windowLog(session)).slice(before);
        const done = /\[report\.docx\] (Conversion completed successfully|Error:)/.test(log);
        return done && (await text(session, "convert")) === "Convert" ? log : null;
      },
      60000,
    );
    return { log, held };
  }

  const pictureOf = (markdown) => markdown.match(/!\[[^\]]*\]\(([^)\s]+)/)?.[1];

  it("saves the Markdown and its picture beside the DOCX, the Markdown naming the picture", async () => {
    const { dir, docx } = wordDocument("beside");
    const { log, held } = await convertToMarkdown(docx);
    assert.match(log, /\[report\.docx\] Conversion completed successfully - generated 2 output files/, log);
    assert.match(log, new RegExp(`Saved 2 output files to: ${dir.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}`), log);
    const names = readdirSync(dir).sort();
    assert.equal(names.length, 3, names.join(", "));
    const picture = names.find((n) => n.endsWith(".png"));
    assert.match(picture, /^report-media-.+\.png$/);
    const markdown = readFileSync(join(dir, "report.md"), "utf8");
    assert.equal(pictureOf(markdown), picture, markdown);
    assert.ok(readFileSync(join(dir, picture)).subarray(1, 4).equals(Buffer.from("PNG")));
    // One result in the list, under the document's name; saved, so no temporary file stays.
    assert.equal(await text(session, "result-list"), "report.md");
    assert.equal(await text(session, "save"), "Saved");
    await runFilesGone(session, tmp, held);
    assert.deepEqual(names.filter((n) => n.startsWith(".morvane-")), []);
  });

  it("puts both into report-files when report.md is taken, leaving that file alone", async () => {
    const { dir, docx } = wordDocument("taken");
    writeFileSync(join(dir, "report.md"), "mine");
    const { log } = await convertToMarkdown(docx);
    const into = join(dir, "report-files");
    assert.match(log, /Saved 2 output files to: .*report-files/, log);
    assert.equal(readFileSync(join(dir, "report.md"), "utf8"), "mine");
    assert.deepEqual(readdirSync(dir).sort(), ["report-files", "report.docx", "report.md"]);
    const saved = readdirSync(into).sort();
    const picture = saved.find((n) => n.endsWith(".png"));
    assert.deepEqual(saved, [picture, "report.md"].sort());
    assert.equal(pictureOf(readFileSync(join(into, "report.md"), "utf8")), picture);
  });

  it("keeps the set for the Save button, which saves it into the chosen folder and then lets its temporary files go", async () => {
    const autoSave = async (on) =>
      assert.ok((await session.invoke("plugin:store|set", { path: "settings.json", key: "auto_save_on_convert", value: { value: on } })).ok);
    await autoSave(false);
    try {
      const { dir, docx } = wordDocument("kept");
      const chosen = join(home.home, "chosen");
      mkdirSync(chosen);
      const { log, held } = await convertToMarkdown(docx);
      assert.doesNotMatch(log, /Saved 2 output files/, log);
      assert.deepEqual(readdirSync(dir), ["report.docx"]);
      assert.equal(await text(session, "result-list"), "report.md");
      assert.equal(await text(session, "save"), "Save");
      // The document and its picture beside what the preview keeps once it is redone, nothing of Pandoc's work.
      await settledPreview(session, tmp);
      assert.equal(ownedTemporaries(tmp).length, held + 2, ownedTemporaries(tmp).join(", "));

      assert.ok((await session.invoke("test_file_dialogs", { mode: "show" })).ok);
      await click(session, "save");
      assert.ok((await session.invoke("test_answer_file_dialog", { path: chosen })).ok);
      assert.ok((await session.invoke("test_file_dialogs", { mode: "proposal" })).ok);
      await waitFor("the saved set", async () => (await text(session, "save")) === "Saved");
      const saved = readdirSync(chosen).sort();
      const picture = saved.find((n) => n.endsWith(".png"));
      assert.deepEqual(saved, [picture, "report.md"].sort());
      assert.equal(pictureOf(readFileSync(join(chosen, "report.md"), "utf8")), picture);
      assert.match(await windowLog(session), new RegExp(`Saved 2 output files to: ${chosen}`));
      await runFilesGone(session, tmp, held);

      // Kept again, then the list is cleared: nobody can save the set any more, so its files go.
      const again = await convertToMarkdown(docx);
      await settledPreview(session, tmp);
      assert.equal(ownedTemporaries(tmp).length, again.held + 2, ownedTemporaries(tmp).join(", "));
      await session.execute(`document.querySelectorAll('[data-testid="file-row"] button').forEach((b) => b.click())`);
      // The preview goes with the file, and its files with it.
      await waitFor("the cleared set's files to go", () => owned().length === 0, 30000).catch(() => assert.deepEqual(owned(), []));
    } finally {
      await autoSave(true);
    }
  });
});
