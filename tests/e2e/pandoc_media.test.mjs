// The native commands the page's Pandoc driver uses for a Word document's
// pictures, from the main window of the real program: the version query, a
// run in the input's folder that extracts into an owned media folder, the
// walk of that folder, the native copy of one picture, and the recursive
// removal of the folder. A media folder or working folder outside the
// program's own is refused. And the driver itself in the converter view: a
// Word document handed over and converted to one self-contained HTML page.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, runExe, waitFor } from "./lib/driver.mjs";
import { choose, click, text, windowLog } from "./lib/converter_page.mjs";

describe("Pandoc's media folder through the native commands", () => {
  let session;
  const temp = mkdtempSync(join(tmpdir(), "mrv-pandoc-tmp-"));
  const work = mkdtempSync(join(tmpdir(), "mrv-pandoc-work-"));
  let docx;
  before(async () => {
    for (const [name, colour] of [["a.png", "red"], ["b.png", "blue"]]) {
      execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-f", "lavfi", "-i", `color=${colour}:s=8x8`, "-frames:v", "1", join(work, name)]);
    }
    writeFileSync(join(work, "r.md"), "# R\n\n![one](a.png)\n\n![two](b.png)\n");
    execFileSync("pandoc", ["r.md", "-o", "report.docx"], { cwd: work });
    docx = readFileSync(join(work, "report.docx"));
    session = await Session.start({ env: { TMPDIR: temp } });
    await waitFor("the page", async () => (await session.execute("return document.readyState")) === "complete");
  });
  after(async () => {
    await session?.close();
    rmSync(temp, { recursive: true, force: true });
    rmSync(work, { recursive: true, force: true });
  });

  const ok = async (command, args) => {
    const answer = await session.invoke(command, args);
    assert.equal(answer.ok, true, `${command}: ${answer.error}`);
    return answer.value;
  };
  const pandoc = (args, workingDir = null) => session.invoke("call_local_tool", { tool: "pandoc", args, manualToolPath: "", workingDir });

  it("extracts, walks, copies and removes a Word document's pictures", async () => {
    const version = await pandoc(["--version"]);
    assert.equal(version.ok, true, version.error);
    assert.match(version.value, /^pandoc(\.exe)? \d+\.\d+/);

    const input = await ok("write_temp_file", { fileBytes: [...docx], extension: "docx" });
    const output = await ok("write_temp_file", { fileBytes: [], extension: "md" });
    const anchor = await ok("write_temp_file", { fileBytes: [], extension: "pandoc-media-anchor" });
    const folder = `${anchor}.d`;
    // The owned copy's folder is the shared temporary folder: admitted as the folder of a file the call names.
    const ran = await pandoc([input, "-f", "docx", "-t", "gfm-raw_html", `--extract-media=${folder}`, "--wrap=preserve", "-o", output], temp);
    assert.equal(ran.ok, true, ran.error);

    const top = await ok("plugin:fs|read_dir", { path: folder });
    assert.deepEqual(top.map((e) => [e.name, e.isDirectory]), [["media", true]]);
    const media = (await ok("plugin:fs|read_dir", { path: `${folder}/media` })).map((e) => e.name).sort();
    assert.equal(media.length, 2);
    const copy = await ok("write_temp_file", { fileBytes: [], extension: "png" });
    await ok("copy_file_preserving_resources", { source: `${folder}/media/${media[0]}`, destination: copy });
    assert.deepEqual(readFileSync(copy), readFileSync(`${folder}/media/${media[0]}`));

    await ok("plugin:fs|remove", { path: folder, options: { recursive: true } });
    assert.equal(existsSync(folder), false);
    for (const path of [input, output, anchor, copy]) await ok("remove_owned_temp_file", { filePath: path });
    assert.deepEqual(readdirSync(temp).filter((n) => n.startsWith("vessa-temp-")), []);
  });

  it("refuses a media folder or a working folder outside the program's own", async () => {
    const input = await ok("write_temp_file", { fileBytes: [...docx], extension: "docx" });
    const output = await ok("write_temp_file", { fileBytes: [], extension: "md" });
    const outside = join(work, "media");
    assert.deepEqual(await pandoc([input, "-f", "docx", "-t", "gfm", `--extract-media=${outside}`, "-o", output]), {
      ok: false,
      error: `Pandoc media folder is not a temporary file of the converter: ${outside}`,
      type: "string",
    });
    assert.deepEqual(await pandoc([input, "-f", "docx", "-t", "gfm", "-o", output], work), {
      ok: false,
      error: `Working directory is outside the permitted scope: ${work}`,
      type: "string",
    });
    assert.equal(existsSync(outside), false);
    for (const path of [input, output]) await ok("remove_owned_temp_file", { filePath: path });
  });

  it("converts a Word document to a self-contained HTML page in the converter view", async () => {
    const folder = join(work, "docs");
    execFileSync("mkdir", ["-p", folder]);
    const source = join(folder, "report.docx");
    writeFileSync(source, docx);
    const handed = await runExe(["--mrv-open", "--", source], { env: session.home.env });
    assert.equal(handed.code, 0, handed.stderr);
    await waitFor("the file in the list", async () => ((await text(session, "file-list")) ?? "").includes("report.docx"));
    const before = (await windowLog(session)).length;
    assert.equal(await choose(session, "html"), "html");
    await click(session, "convert");
    const log = await waitFor("the conversion", async () => {
      const l = (await windowLog(session)).slice(before);
      const done = l.includes("[report.docx] Conversion completed successfully") || l.includes("[report.docx] Error:");
      return done && (await text(session, "convert")) === "Convert" ? l : null;
    }, 60000);
    assert.match(log, /Local Pandoc arguments: .* -t html .*--standalone/, log);
    assert.match(log, /Conversion completed successfully/, log);
    const saved = join(folder, "report.html");
    const html = readFileSync(saved, "utf8");
    assert.equal(html.match(/src="data:image\/png;base64,/g)?.length, 2);
    assert.deepEqual(readdirSync(temp).filter((n) => n.includes("pandoc-media-anchor")), []);
  });
});
