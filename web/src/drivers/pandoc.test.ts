import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installTestChannel, type TestChannel } from "../converter/nativeChannel.testkit";
import { makeWorkDir, runFfmpeg } from "./ffmpegRun.testkit";
import {
  forgetPandocVersions,
  INVALID_MARKDOWN_SYNTAX,
  mediaExtension,
  nameMediaFiles,
  pandoc_local,
  PANDOC_MISSING,
  pandocFailureDetail,
  parsePandocVersion,
  planPandocArgs,
  RETAINED_MEDIA_FOLDER,
  rewriteMediaReferences,
  safeName,
  type NamedMediaFile,
} from "./pandoc";
import { isPandocResourceBundle, type PandocBundleEntry } from "./pandocBundle";

const FOLDER = "/tmp/vessa-temp-1111.pandoc-media-anchor.d";
const named = (relativePath: string, name: string, folder = FOLDER): NamedMediaFile => ({
  absolutePath: `${folder}/${relativePath}`,
  relativePath,
  name,
});

describe("media names", () => {
  it.each([
    ["report.md", ["media/rId20.png"], ["report-media-rId20.png"]],
    ["report.md", ["media/rId9.PNG", "media/rId10.jpeg"], ["report-media-rId10.jpeg", "report-media-rId9.png"]],
    // Compatibility decomposition first: the ligature becomes "fi", the accent a separate mark.
    ["Résumé ﬁnal.md", ["media/Ünï code.png"], ["Re-sume-final-media-U-ni-code.png"]],
    ["日本.md", ["media/写真.gif"], ["document-media-resource.gif"]],
    ["notes.org", ["media/sub/pic.svg", "other/pic.svg"], ["notes-media-sub-pic.svg", "notes-media-other-pic.svg"]],
    // The same stem from two paths, and the same name in another case.
    ["r.md", ["media/a-b.png", "media/a/b.png", "media/A-B.png"], ["r-media-A-B.png", "r-media-a-b-2.png", "r-media-a-b-3.png"]],
    ["r.md", ["media/x.superlongext12", "media/y", "media/z.tar-gz"], ["r-media-x.bin", "r-media-y.bin", "r-media-z.bin"]],
  ])("%s with %j", (document, paths, names) => {
    const files = paths.map((relativePath) => ({ absolutePath: `${FOLDER}/${relativePath}`, relativePath }));
    expect(nameMediaFiles(document, files).map((f) => f.name)).toEqual(names);
  });

  it.each([
    ["a/b.PNG", "png"],
    ["a.b/c", "bin"],
    ["x.abcdefghijkl", "abcdefghijkl"],
    ["x.abcdefghijklm", "bin"],
    ["dir\\pic.Jpg", "jpg"],
  ])("extension of %s is %s", (path, extension) => expect(mediaExtension(path)).toBe(extension));

  it("cuts safe names to 100 characters and falls back when nothing is left", () => {
    expect(safeName("a".repeat(150), "x")).toHaveLength(100);
    expect(safeName("--//--", "fallback")).toBe("fallback");
  });
});

describe("rewriting references", () => {
  const one = [named("media/rId20.png", "report-media-rId20.png")];
  it.each([
    ["markdown, absolute", "md", `![one](${FOLDER}/media/rId20.png)`, "![one](report-media-rId20.png)"],
    ["markdown, relative", "md", "![one](media/rId20.png) ![](./media/rId20.png)", "![one](report-media-rId20.png) ![](report-media-rId20.png)"],
    ["org gets ./", "org", `[[${FOLDER}/media/rId20.png]]`, "[[./report-media-rId20.png]]"],
    ["backslash form", "md", "![one](media\\rId20.png)", "![one](report-media-rId20.png)"],
    ["file address", "html", `<img src="file://${FOLDER}/media/rId20.png">`, `<img src="report-media-rId20.png">`],
    ["texinfo without extension", "texinfo", `@image{${FOLDER}/media/rId20,1in,,one,png}`, "@image{report-media-rId20,1in,,one,png}"],
  ])("%s", (_case, format, text, expected) => {
    const result = rewriteMediaReferences(text, one, FOLDER, format);
    expect(result.text).toBe(expected);
    expect(result.referenced.map((f) => f.name)).toEqual(["report-media-rId20.png"]);
  });

  it("matches the URI-encoded spelling of a folder with spaces", () => {
    const folder = "/tmp/my dir/vessa-temp-2222.pandoc-media-anchor.d";
    const files = [named("media/my pic.png", "r-media-my-pic.png", folder)];
    const text = `![x](/tmp/my%20dir/vessa-temp-2222.pandoc-media-anchor.d/media/my%20pic.png)`;
    expect(rewriteMediaReferences(text, files, folder, "gfm").text).toBe("![x](r-media-my-pic.png)");
  });

  it("writes AsciiDoc's escaped underscores back to the new name", () => {
    const files = [named("media/image_1.png", "doc-media-image_1.png")];
    const text = `image:${FOLDER}/media/image++_++1.png[one] image:media/image_1.png[two]`;
    const result = rewriteMediaReferences(text, files, FOLDER, "asciidoc");
    expect(result.text).toBe("image:doc-media-image_1.png[one] image:doc-media-image_1.png[two]");
    expect(result.count).toBe(2);
    // Other formats leave the escaped form alone, so the folder is still named.
    expect(() => rewriteMediaReferences(text, files, FOLDER, "markdown")).toThrow(RETAINED_MEDIA_FOLDER);
  });

  it("never lets a shorter name eat the start of a longer one, and counts only what is named", () => {
    const files = [
      named("media/rId2.png", "r-media-rId2.png"),
      named("media/rId20.png", "r-media-rId20.png"),
      named("media/unused.png", "r-media-unused.png"),
    ];
    const text = `![a](${FOLDER}/media/rId20.png) ![b](${FOLDER}/media/rId2.png) ![c](media/rId20.png)`;
    const result = rewriteMediaReferences(text, files, FOLDER, "md");
    expect(result.text).toBe("![a](r-media-rId20.png) ![b](r-media-rId2.png) ![c](r-media-rId20.png)");
    expect(result.count).toBe(3);
    expect(result.referenced.map((f) => f.name)).toEqual(["r-media-rId2.png", "r-media-rId20.png"]);
  });

  it.each([
    ["a file that was not extracted", FOLDER, `![x](${FOLDER}/media/missing.png)`],
    ["the folder URI-encoded", "/tmp/my dir/media out", "/tmp/my%20dir/media%20out/x"],
    ["the anchor folder's own name", FOLDER, "see vessa-temp-1111.pandoc-media-anchor.d/elsewhere"],
  ])("fails when the output still names its media folder: %s", (_case, folder, extra) => {
    const text = `![one](media/rId20.png) ${extra}`;
    expect(() => rewriteMediaReferences(text, one, folder, "md")).toThrow(RETAINED_MEDIA_FOLDER);
  });
});

describe("failure detail", () => {
  it.each([
    ["pandoc exited with code 64: Unknown option --x.\nTry pandoc --help for more information.", "Unknown option --x."],
    ["pandoc exited with code 63: couldn't unpack docx container\r\nmore", "couldn't unpack docx container"],
    ["pandoc exited with code None: killed", "pandoc exited with code None: killed"],
    ["Conversion cancelled", "Conversion cancelled"],
  ])("%j gives %j", (message, detail) => expect(pandocFailureDetail(message)).toBe(detail));
});

describe("arguments by the installed version", () => {
  const plan = (inputExtension: string, inputFormat: string, target: string, version: number[] | null, userArgs: string[] = []) =>
    planPandocArgs({ inputExtension, inputFormat, target, pandocOutput: target, userArgs, mediaFolder: `${FOLDER}`, version, log: () => {} });

  it.each([
    [[2, 17, 1, 1], ["--pdf-engine=pdflatex"]],
    [[2, 19], ["--pdf-engine=pdflatex"]],
    [[3, 0], ["--pdf-engine=pdflatex", "--split-level=1"]],
    [null, ["--pdf-engine=pdflatex", "--split-level=1"]],
  ])("EPUB to PDF on %j", (version, extra) => {
    const result = plan("epub", "epub", "pdf", version);
    expect(result.extra).toEqual(extra);
    expect(result.pandocOutput).toBe("latex");
  });

  it.each([
    [[2, 17, 1, 1], ["--standalone", "--self-contained", "--sandbox", "--wrap=preserve"]],
    [[2, 18, 9], ["--standalone", "--self-contained", "--sandbox", "--wrap=preserve"]],
    [[2, 19, 2], ["--standalone", "--embed-resources", "--sandbox", "--wrap=preserve"]],
  ])("DOCX to HTML on %j embeds with the option this version has", (version, extra) => {
    expect(plan("docx", "docx", "html", version).extra).toEqual(extra);
  });

  it("adapts the user's options too, and keeps what the user already gave", () => {
    const result = plan("epub", "epub", "pdf", [2, 17], ["--split-level=2", "--pdf-engine=xelatex"]);
    expect(result.extra).toEqual([]);
    expect(result.user).toEqual(["--epub-chapter-level=2", "--pdf-engine=xelatex"]);
    expect(plan("docx", "docx", "html", [2, 17], ["--embed-resources", "-s", "--wrap=none"]).extra).toEqual(["--sandbox"]);
  });

  it("extracts a Word document's media only into its own folder", () => {
    const lines: string[] = [];
    const result = planPandocArgs({
      inputExtension: "docx", inputFormat: "docx", target: "md", pandocOutput: "gfm-raw_html",
      userArgs: ["--extract-media", "/home/u/x", "--extract-media=/etc", "--toc"], mediaFolder: FOLDER, version: [2, 17], log: (l) => lines.push(l),
    });
    expect(result.extra).toEqual([`--extract-media=${FOLDER}`, "--wrap=preserve"]);
    expect(result.user).toEqual(["--toc"]);
    expect(lines).toEqual(["Using an isolated temporary directory instead of the requested Pandoc extract-media path"]);
  });

  it.each([
    ["pandoc 2.17.1.1\nCompiled with pandoc-types", [2, 17, 1, 1]],
    ["pandoc.exe 3.1.11", [3, 1, 11]],
    ["something else", null],
  ])("reads the version of %j", (text, version) => expect(parsePandocVersion(text)).toEqual(version));
});

// ---- the real Pandoc through the stand-in channel ----

const PANDOC = spawnSync("pandoc", ["--version"], { encoding: "utf8" });
const installed = PANDOC.status === 0 ? parsePandocVersion(PANDOC.stdout) : null;
const newer = (major: number, minor: number) => !!installed && (installed[0]! > major || (installed[0] === major && installed[1]! >= minor));
const hasPdflatex = spawnSync("pdflatex", ["--version"]).status === 0;
if (!installed) console.log("skipping the real Pandoc runs: pandoc is not installed");
else if (newer(3, 0)) console.log(`skipping EPUB to PDF without --split-level: pandoc ${installed.join(".")} has it`);
else if (!hasPdflatex) console.log("skipping EPUB to PDF: pdflatex is not installed");

let channel: TestChannel;
let work: ReturnType<typeof makeWorkDir>;
beforeEach(() => {
  forgetPandocVersions();
  channel = installTestChannel();
  work = makeWorkDir();
});
afterEach(() => {
  channel.remove();
  work.remove();
});

const pathFile = (path: string) => ({ name: path.split("/").pop()!, path });
const conversionCalls = () =>
  channel.calls
    .filter((c) => c.command === "call_local_tool" && (c.args.args as string[])[0] !== "--version")
    .map((c) => c.args);
/** What the channel's temporary folder still holds. */
const leftovers = () => readdirSync(channel.tempDir).sort();
const names = (paths: (string | undefined)[]) => paths.map((p) => p!.split("/").pop()!).sort();

function png(name: string, colour: string): string {
  const path = join(work.dir, name);
  const r = runFfmpeg(["-f", "lavfi", "-i", `color=${colour}:s=8x8`, "-frames:v", "1", path]);
  if (r.status !== 0) throw new Error(r.stderr);
  return path;
}

function pandocFixture(markdown: string, output: string, extra: string[] = []): string {
  const source = join(work.dir, "source.md");
  writeFileSync(source, markdown);
  execFileSync("pandoc", [source, "-o", join(work.dir, output), ...extra], { cwd: work.dir });
  return join(work.dir, output);
}

const reportDocx = () => {
  png("a.png", "red");
  png("b.png", "blue");
  return pandocFixture("# Report\n\n![one](a.png)\n\nText\n\n![two](b.png)\n", "report.docx");
};

describe.skipIf(!installed)("pandoc_local with the real Pandoc", () => {
  it("turns a DOCX with two images into a Markdown bundle that names the new files", async () => {
    const docx = reportDocx();
    const lines: string[] = [];
    const result = await pandoc_local(pathFile(docx), "md", null, (l) => lines.push(l), [], docx, null);
    expect(isPandocResourceBundle(result)).toBe(true);
    const [primary, ...media] = result as PandocBundleEntry[];
    expect(primary!.filename).toBe("report.md");
    expect(media).toHaveLength(2);
    for (const entry of media) {
      const stem = entry.sourceRelativePath!.replace(/^media\//, "").replace(/\.png$/, "");
      expect(entry.filename).toBe(`report-media-${stem}.png`);
      expect(entry.mediaType).toBe("image/png");
      expect(entry.referencedBy).toBe("report.md");
    }
    if (!newer(3, 0)) expect(media.map((m) => m.sourceRelativePath)).toEqual(["media/rId20.png", "media/rId23.png"]);
    const text = readFileSync(primary!.tempFilePath!, "utf8");
    for (const entry of media) expect(text).toContain(`](${entry.filename})`);
    expect(text).not.toContain("pandoc-media-anchor");
    // The copies are the document's own pictures, byte for byte.
    const pictures = media.map((m) => readFileSync(m.tempFilePath!).toString("base64")).sort();
    expect(pictures).toEqual([readFileSync(join(work.dir, "a.png")), readFileSync(join(work.dir, "b.png"))].map((b) => b.toString("base64")).sort());
    expect(lines).toContain("Rewrote 2 Pandoc media reference(s) to stable relative filenames");
    // Only the bundle is left: no anchor, no media folder.
    expect(leftovers()).toEqual(names([primary!.tempFilePath, ...media.map((m) => m.tempFilePath)]));
    const [call] = conversionCalls();
    expect(call!.workingDir).toBe(work.dir);
    expect((call!.args as string[]).slice(1, 5)).toEqual(["-f", "docx", "-t", "gfm-raw_html"]);
  });

  it("gives the single document when its images are never referenced", async () => {
    const docx = reportDocx();
    const result = await pandoc_local(pathFile(docx), "ms", null, () => {}, [], docx, null);
    expect(Array.isArray(result)).toBe(false);
    const single = result as PandocBundleEntry;
    expect(single.filename).toBe("report.ms");
    expect(readFileSync(single.tempFilePath!, "utf8")).toContain("Report");
    expect(leftovers()).toEqual(names([single.tempFilePath]));
  });

  it("gives the single document for a DOCX without pictures (Pandoc makes no media folder)", async () => {
    const docx = pandocFixture("# Plain\n\nJust text.\n", "plain.docx");
    const result = await pandoc_local(pathFile(docx), "org", null, () => {}, [], docx, null);
    expect(Array.isArray(result)).toBe(false);
    expect(readFileSync((result as PandocBundleEntry).tempFilePath!, "utf8")).toContain("Just text.");
    expect(leftovers()).toEqual(names([(result as PandocBundleEntry).tempFilePath]));
  });

  it("embeds a DOCX's images in a self-contained HTML page, with no media folder", async () => {
    const docx = reportDocx();
    const result = (await pandoc_local(pathFile(docx), "html", null, () => {}, [], docx, null)) as PandocBundleEntry;
    const html = readFileSync(result.tempFilePath!, "utf8");
    expect(html.match(/src="data:image\/png;base64,/g)).toHaveLength(2);
    expect(html).toMatch(/^<!DOCTYPE html>/);
    const args = conversionCalls()[0]!.args as string[];
    expect(args).toEqual(expect.arrayContaining(["--standalone", "--sandbox", newer(2, 19) ? "--embed-resources" : "--self-contained"]));
    expect(args.some((a) => a.startsWith("--extract-media"))).toBe(false);
    expect(channel.calls.some((c) => c.command === "write_temp_file" && c.args.extension === "pandoc-media-anchor")).toBe(false);
    expect(leftovers()).toEqual(names([result.tempFilePath]));
  });

  it.skipIf(!hasPdflatex || newer(3, 0))("turns an EPUB page file into a PDF through pdflatex (no --split-level below 3.0)", async () => {
    const epub = pandocFixture("---\ntitle: Book\n---\n\n# One\n\nFirst chapter.\n\n# Two\n\nSecond.\n", "book.epub");
    const file = new File([readFileSync(epub)], "book.epub");
    const result = (await pandoc_local(file, "pdf", null, () => {}, [], null, null)) as PandocBundleEntry;
    expect(result.filename).toBe("book.pdf");
    expect(readFileSync(result.tempFilePath!).subarray(0, 5).toString()).toBe("%PDF-");
    const args = conversionCalls()[0]!.args as string[];
    expect(args.slice(1, 5)).toEqual(["-f", "epub", "-t", "latex"]);
    expect(args).toContain("--pdf-engine=pdflatex");
    expect(args.some((a) => a.startsWith("--split-level"))).toBe(false);
    // The input copy held the archive's raw bytes and is gone.
    const copy = channel.calls.find((c) => c.command === "write_temp_file" && c.args.extension === "epub")!;
    expect(Buffer.from(copy.args.fileBytes as number[]).equals(readFileSync(epub))).toBe(true);
    expect(leftovers()).toEqual(names([result.tempFilePath]));
  }, 120_000);

  it("runs in the input's folder, so relative pictures resolve", async () => {
    png("pic.png", "green");
    const md = join(work.dir, "page.md");
    writeFileSync(md, "# Page\n\n![pic](pic.png)\n");
    const result = (await pandoc_local(pathFile(md), "docx", null, () => {}, [], md, null)) as PandocBundleEntry;
    // A zip keeps its member names as plain text.
    expect(readFileSync(result.tempFilePath!).toString("latin1")).toMatch(/word\/media\/[^/]+\.png/);
  });

  it("removes the anchor, its folder, the output and the input copy when Pandoc fails", async () => {
    const file = new File([new TextEncoder().encode("not a zip")], "broken.docx");
    const lines: string[] = [];
    await expect(pandoc_local(file, "md", null, (l) => lines.push(l), [], null, null)).rejects.toThrow(
      /^Pandoc conversion failed: couldn't unpack docx container[^\n]*$/,
    );
    expect(leftovers()).toEqual([]);
    expect(lines.some((l) => l.startsWith("Pandoc conversion failed: pandoc exited with code "))).toBe(true);
    expect(lines.filter((l) => l.startsWith("Cleaned up Pandoc temporary file: "))).toHaveLength(3);
  });

  it("removes the copies made so far when copying a picture fails", async () => {
    // A full disk cannot be had here: the second copy answers the native sentence for it.
    const copy = channel.handlers.copy_file_preserving_resources!;
    let copies = 0;
    channel.handlers.copy_file_preserving_resources = (args) => {
      if (++copies === 2) throw "Failed to copy file: No space left on device";
      return copy(args);
    };
    const docx = reportDocx();
    const lines: string[] = [];
    await expect(pandoc_local(pathFile(docx), "md", null, (l) => lines.push(l), [], docx, null)).rejects.toThrow(
      /^Pandoc conversion failed: Failed to copy file: No space left on device$/,
    );
    expect(lines.filter((l) => l.startsWith("Cleaned up incomplete Pandoc media output: "))).toHaveLength(2);
    expect(leftovers()).toEqual([]);
  });

  it("keeps a caller-given output when the step fails", async () => {
    const given = join(work.dir, "given.md");
    writeFileSync(given, "keep");
    const bad = join(work.dir, "bad.docx");
    writeFileSync(bad, "not a zip");
    await expect(pandoc_local(pathFile(bad), "md", null, () => {}, [], bad, given)).rejects.toThrow(/^Pandoc conversion failed: /);
    expect(readFileSync(given, "utf8")).toBe("keep");
    expect(leftovers()).toEqual([]);
  });

  it("reads the version once per program", async () => {
    const md = join(work.dir, "a.md");
    writeFileSync(md, "text\n");
    await pandoc_local(pathFile(md), "html", null, () => {}, [], md, null);
    await pandoc_local(pathFile(md), "rst", null, () => {}, [], md, null);
    const queries = () => channel.calls.filter((c) => c.command === "call_local_tool" && (c.args.args as string[])[0] === "--version");
    expect(queries()).toHaveLength(1);
    // Another Pandoc found or saved: asked again once.
    (window as unknown as { __VESSA_INTERNALS__: { dispatch(e: string, p: unknown): void } }).__VESSA_INTERNALS__.dispatch("tools://changed", {});
    await pandoc_local(pathFile(md), "html", null, () => {}, [], md, null);
    await pandoc_local(pathFile(md), "rst", null, () => {}, [], md, null);
    expect(queries()).toHaveLength(2);
  });

  it.each([
    ["--markdown_syntax", "html", "markdown"],
    ["--markdown_syntax=standard", null, "gfm-raw_html"],
  ])("takes the Markdown syntax %s %s out and writes %s", async (flag, value, pandocOutput) => {
    const md = join(work.dir, "a.md");
    writeFileSync(md, "text <b>bold</b>\n");
    await pandoc_local(pathFile(md), "md", null, () => {}, value ? [flag, value] : [flag], md, null);
    const args = conversionCalls()[0]!.args as string[];
    expect(args.slice(3, 5)).toEqual(["-t", pandocOutput]);
    expect(args.some((a) => a.includes("markdown_syntax"))).toBe(false);
  });
});

describe("pandoc_local refusals", () => {
  it.each([
    [["--markdown_syntax", "fancy"], "md", INVALID_MARKDOWN_SYNTAX],
    [["--markdown_syntax=fancy"], "markdown", INVALID_MARKDOWN_SYNTAX],
    [["--markdown_syntax", "-x"], "html", INVALID_MARKDOWN_SYNTAX],
    [[], "nosuch", "Unsupported output format: nosuch"],
  ])("%j to %s fails with %j before any file is made", async (args, format, sentence) => {
    const md = join(work.dir, "a.md");
    writeFileSync(md, "x\n");
    await expect(pandoc_local(pathFile(md), format, null, () => {}, args, md, null)).rejects.toThrow(new RegExp(`^${sentence.replace(/\./g, "\\.")}$`));
    expect(channel.calls).toEqual([]);
  });

  it("fails for an input extension Pandoc does not read", async () => {
    await expect(pandoc_local({ name: "a.xyz", path: "/tmp/a.xyz" }, "md", null, () => {}, [], null, null)).rejects.toThrow(
      /^Unsupported input extension: xyz$/,
    );
  });

  it("says Pandoc is missing only when it could not start, and leaves nothing behind", async () => {
    channel.remove();
    channel = installTestChannel({}, { pandoc: join(work.dir, "no-such-pandoc") });
    const docx = join(work.dir, "r.docx");
    writeFileSync(docx, "x");
    const lines: string[] = [];
    await expect(pandoc_local(pathFile(docx), "md", null, (l) => lines.push(l), [], docx, null)).rejects.toThrow(PANDOC_MISSING);
    expect(lines.some((l) => l.startsWith("Error calling pandoc: "))).toBe(true);
    expect(leftovers()).toEqual([]);
    expect(existsSync(docx)).toBe(true);
  });
});
