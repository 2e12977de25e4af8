import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { basename, join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installTestChannel, type TestChannel } from "../converter/nativeChannel.testkit";
import {
  isPandocBundleDownload,
  isPandocResourceBundle,
  outputFileName,
  pandocMediaStrategy,
  pandocBundleArtifacts,
  pandocBundleDownload,
  pandocSafeName,
  producesPandocBundle,
  savePandocBundle,
  stagePandocBundle,
  type PandocBundleEntry,
} from "./pandocBundle";

let channel: TestChannel;
let dir: string;
beforeEach(() => {
  channel = installTestChannel();
  dir = join(channel.tempDir, "out");
  mkdirSync(dir);
});
afterEach(() => channel.remove());

const temp = (content: string | Uint8Array, extension: string) =>
  channel.handlers.write_temp_file!({ fileBytes: [...Buffer.from(content)], extension }) as string;

const primary = (filename = "report.md", tempFilePath?: string): PandocBundleEntry => ({
  tempFilePath,
  filename,
  bundleKind: "pandoc-resource-bundle",
  artifactRole: "primary",
  auxiliary: false,
  role: "primary",
});
const resource = (filename: string, tempFilePath?: string, referencedBy = "report.md"): PandocBundleEntry => ({
  tempFilePath,
  filename,
  bundleKind: "pandoc-resource-bundle",
  artifactRole: "auxiliary",
  auxiliary: true,
  role: "resource",
  referencedBy,
  mediaType: "image/png",
});

/** A bundle with real temporary files: the Markdown names its picture. */
const realBundle = (text = "![](report-media-image1.png)\n") => [
  primary("report.md", temp(text, "md")),
  resource("report-media-image1.png", temp("PNG", "png")),
];

describe("pandocBundleDownload", () => {
  it.each<[string, unknown, string]>([
    ["nothing", [], "Pandoc resource output did not contain any files"],
    ["only empty nesting", [[], [null]], "Pandoc resource output did not contain any files"],
    ["two documents", [primary("a.md"), primary("b.md")], "Invalid Pandoc output files"],
    ["entries of another kind", [primary(), { ...resource("p.png"), bundleKind: "other" }], "Invalid Pandoc output files"],
    ["a resource marked primary by half", [primary(), { ...resource("p.png"), role: "primary" }], "Invalid Pandoc output files"],
    ["a resource of another document", [primary(), resource("p.png", undefined, "other.md")], "Pandoc output contains a resource for a different document"],
    ["a name with a folder", [primary(), resource("media/p.png")], "Unsafe Pandoc output filename: media/p.png"],
    ["a name with a backslash", [primary(), resource("..\\p.png")], "Unsafe Pandoc output filename: ..\\p.png"],
    ["a name with NUL", [primary(), resource("p\0.png")], "Unsafe Pandoc output filename: p\0.png"],
    ["a dot-dot name", [primary(".."), resource("p.png", undefined, "..")], "Unsafe Pandoc output filename: .."],
    ["a dot name", [primary(), resource(".")], "Unsafe Pandoc output filename: ."],
    ["a resource without a name", [primary(), { ...resource("p.png"), filename: undefined }], "Unsafe Pandoc output filename: (missing)"],
    ["a resource of another document listed first", [resource("p.png", undefined, "other.md"), primary()], "Pandoc output contains a resource for a different document"],
    ["a missing name", [primary(""), resource("p.png", undefined, "")], "Unsafe Pandoc output filename: (missing)"],
    ["names equal but for case", [primary(), resource("P.png"), resource("p.PNG")], "Duplicate Pandoc output filename: p.PNG"],
    ["a picture named like the document", [primary(), resource("REPORT.md")], "Duplicate Pandoc output filename: REPORT.md"],
  ])("refuses %s", (_edge, outputs, sentence) => {
    expect(() => pandocBundleDownload(outputs, "fallback.md")).toThrow(sentence);
  });

  it("names the download after its document, flattening nested lists", () => {
    const download = pandocBundleDownload([[resource("report-media-a.png")], primary()], "ignored.md");
    expect(download.filename).toBe("report.md");
    expect(download.artifacts.map((a) => a.filename)).toEqual(["report-media-a.png", "report.md"]);
    expect(isPandocBundleDownload(download)).toBe(true);
    expect(pandocBundleArtifacts(download)).toBe(download.artifacts);
  });

  it("gives a single unnamed output the conversion's name", () => {
    const download = pandocBundleDownload({ tempFilePath: "/tmp/x" }, "report.md");
    expect(download).toMatchObject({ downloadKind: "pandoc-resource-bundle-download", filename: "report.md" });
    expect(download.artifacts).toHaveLength(1);
  });

  it.each([
    [null],
    [{ downloadKind: "pandoc-resource-bundle-download", artifacts: [] }],
    [{ downloadKind: "other", artifacts: [primary()] }],
  ])("does not take %j for a download", (value) => {
    expect(isPandocBundleDownload(value)).toBe(false);
    expect(pandocBundleArtifacts(value)).toEqual([]);
  });
});

describe("the bundle records", () => {
  it.each([
    ["html", "embed"],
    ["REVEALJS", "embed"],
    ["md", "sidecar"],
    ["Markdown", "sidecar"],
    ["rst", "sidecar"],
    ["pdf", "native"],
    ["docx", "native"],
    ["epub3", "native"],
  ])("%s keeps its pictures %s", (format, strategy) => expect(pandocMediaStrategy(format)).toBe(strategy));

  const valid = [primary(), resource("p.png")];
  it.each<[string, unknown, boolean]>([
    ["a document with one picture", valid, true],
    ["a picture listed first", [resource("p.png"), primary()], true],
    ["a lone document", [primary()], false],
    ["not a list", primary(), false],
    ["a stranger among them", [primary(), { filename: "p.png" }], false],
    ["no document", [resource("a.png"), resource("b.png")], false],
    ["a document that says it is auxiliary", [{ ...primary(), auxiliary: true }, resource("p.png")], false],
    ["a document whose role is a resource", [{ ...primary(), role: "resource" }, resource("p.png")], false],
    ["a picture that says it is not auxiliary", [primary(), { ...resource("p.png"), auxiliary: false }], false],
    ["a picture whose role is primary", [primary(), { ...resource("p.png"), role: "primary" }], false],
    ["a picture of the wrong artifact role", [primary(), { ...resource("p.png"), artifactRole: "primary" }], false],
    ["a picture of another document", [primary(), resource("p.png", undefined, "b.md")], false],
  ])("%s: %s", (_edge, outputs, expected) => expect(isPandocResourceBundle(outputs)).toBe(expected));

  it.each([
    ["report.docx", "md", "report.md"],
    ["book.v2.md", "EPUB3", "book.v2.epub"],
    ["notes", "rst", ".rst"],
  ])("%s to %s is named %s", (name, format, expected) => expect(outputFileName(name, format)).toBe(expected));
});

describe("producesPandocBundle", () => {
  it.each([
    ["report.docx", "md", true],
    ["REPORT.DOCX", "markdown", true],
    ["report.docx", "rst", true],
    ["report.docx", "html", false], // pictures embedded
    ["report.docx", "pdf", false], // the format keeps them itself
    ["report.docx", "odt", false],
    ["notes.md", "rst", false], // not from a Word document
    ["report.odt", "gfm", true], // odt > docx, docx > gfm: the last step is Word's
    ["report.odt", "md", true],
    ["report.odt", "html", false],
  ])("%s to %s: %s", (name, target, expected) => {
    expect(producesPandocBundle({ name }, target)).toBe(expected);
  });
});

describe("pandocSafeName", () => {
  it.each([
    ["Résumé 2024", "converted", "Re-sume-2024"], // the accent decomposes into a mark of its own
    ["ﬁle№1", "converted", "fileNo1"],
    ["../../etc", "converted", "..-..-etc"],
    ["***", "converted", "converted"],
    ["--a--b--", "x", "a--b"],
    ["x".repeat(150), "x", "x".repeat(100)],
  ])("%s", (text, fallback, expected) => expect(pandocSafeName(text, fallback)).toBe(expected));
});

describe("stagePandocBundle", () => {
  it("hands the next step a copy that names the pictures by their temporary files, and removes it afterwards", async () => {
    // image1 is the start of image10: the longer name must be rewritten first, and a rewritten name never again.
    const bundle = [
      primary("report.md", temp("![a](report-media-image1.png) ![b](report-media-image10.png) ![c](report-media-image1)\n", "md")),
      resource("report-media-image1.png", temp("PNG1", "png")),
      resource("report-media-image10.png", temp("PNG10", "png")),
    ];
    const [one, ten] = [basename(bundle[1]!.tempFilePath!), basename(bundle[2]!.tempFilePath!)];
    const lines: string[] = [];
    let stagedPath = "";
    const answer = await stagePandocBundle(
      bundle,
      async ({ file, originalFilePath, primary: p, auxiliaries }) => {
        stagedPath = originalFilePath;
        expect(file).toEqual({ name: "report.md", path: originalFilePath });
        expect(p).toBe(bundle[0]);
        expect(auxiliaries).toEqual([bundle[1], bundle[2]]);
        // Beside the pictures' temporary copies, so plain names resolve.
        for (const [, name] of readFileSync(originalFilePath, "utf8").matchAll(/\]\(([^)]+)\.png\)/g)) expect(existsSync(join(channel.tempDir, `${name}.png`))).toBe(true);
        return readFileSync(originalFilePath, "utf8");
      },
      (l) => lines.push(l),
    );
    expect(answer).toBe(`![a](${one}) ![b](${ten}) ![c](${one.replace(/\.png$/, "")})\n`);
    expect(stagedPath.endsWith(".md")).toBe(true);
    expect(existsSync(stagedPath)).toBe(false);
    expect(lines).toEqual([`Staged Pandoc document: ${stagedPath}`, `Cleaned up staged Pandoc document: ${stagedPath}`]);
    expect(readFileSync(bundle[0]!.tempFilePath!, "utf8")).toContain("report-media-image1.png"); // the bundle itself is untouched
  });

  it("finds the document wherever it is listed, and says so when its copy cannot be removed", async () => {
    const [doc, picture] = realBundle();
    const lines: string[] = [];
    const invoke = async <T,>(command: string, args: Record<string, unknown>): Promise<T> => {
      if (command === "remove_owned_temp_file") throw new Error("busy");
      return channel.handlers[command]!(args) as T;
    };
    const answer = await stagePandocBundle([picture!, doc!], async ({ file }) => file.name, (l) => lines.push(l), { invoke });
    expect(answer).toBe("report.md");
    const staged = lines[0]!.replace("Staged Pandoc document: ", "");
    expect(lines).toEqual([`Staged Pandoc document: ${staged}`, `Warning: Could not clean up staged Pandoc document ${staged}: busy`]);
  });

  it("removes the staged copy when the next step fails", async () => {
    let stagedPath = "";
    await expect(
      stagePandocBundle(realBundle(), async ({ originalFilePath }) => {
        stagedPath = originalFilePath;
        throw new Error("step failed");
      }, () => {}),
    ).rejects.toThrow("step failed");
    expect(stagedPath).not.toBe("");
    expect(existsSync(stagedPath)).toBe(false);
  });

  it.each<[string, () => unknown, string]>([
    ["a single document", () => [primary("report.md", temp("x", "md"))], "Invalid Pandoc output files"],
    ["a resource of another document", () => [primary("report.md", temp("x", "md")), resource("p.png", temp("P", "png"), "b.md")], "Invalid Pandoc output files"],
    ["a resource without a temporary file", () => [primary("report.md", temp("x", "md")), resource("p.png")], "A Pandoc resource is missing its filename or temporary path"],
    ["a document without content", () => [primary("report.md"), resource("p.png", temp("P", "png"))], "Pandoc output file report.md has no readable content"],
    ["a document that is not UTF-8", () => [primary("report.md", temp(new Uint8Array([0xff, 0xfe, 0x41]), "md")), resource("p.png", temp("P", "png"))], "Pandoc sidecar output was not valid UTF-8 text"],
  ])("refuses %s and leaves no staged file", async (_edge, make, sentence) => {
    const outputs = make();
    const before = readdirSync(channel.tempDir).length;
    let called = false;
    await expect(stagePandocBundle(outputs, async () => void (called = true), () => {})).rejects.toThrow(sentence);
    expect(called).toBe(false);
    expect(readdirSync(channel.tempDir).length).toBe(before);
  });
});

describe("savePandocBundle", () => {
  const download = () => pandocBundleDownload(realBundle(), "report.md");
  const read = (path: string) => readFileSync(path, "utf8");

  it("saves the document and its picture into a free folder under their names", async () => {
    const bundle = download();
    const saved = await savePandocBundle(bundle, dir);
    expect(saved).toEqual({
      destinationDirectory: dir,
      savedPaths: [join(dir, "report.md"), join(dir, "report-media-image1.png")],
      usedCollisionDirectory: false,
    });
    expect(read(join(dir, "report.md"))).toBe("![](report-media-image1.png)\n");
    expect(read(join(dir, "report-media-image1.png"))).toBe("PNG");
    // The temporary files stay for another Save; the caller releases them.
    expect(bundle.artifacts.every((a) => existsSync(a.tempFilePath!))).toBe(true);
    expect(channel.calls.filter((c) => c.command === "commit_conversion_bundle")[0]!.args).toEqual({
      sources: bundle.artifacts.map((a) => a.tempFilePath),
      fileNames: ["report.md", "report-media-image1.png"],
      folderName: "report",
      folder: dir,
    });
  });

  it.each([
    ["report.md", true, "report-files"],
    ["Qu★rterly report.md", false, "Qu-rterly-report-files"],
    ["★.md", false, "converted-files"],
  ])("names the collision folder for %s after the document, wherever it is listed", async (name, pictureFirst, folder) => {
    const entries = [primary(name, temp("doc", "md")), resource("report-media-image1.png", temp("PNG", "png"), name)];
    writeFileSync(join(dir, name), "mine");
    const saved = await savePandocBundle(pandocBundleDownload(pictureFirst ? entries.reverse() : entries, name), dir);
    expect(saved.destinationDirectory).toBe(join(dir, folder));
    expect(readdirSync(join(dir, folder)).sort()).toEqual([name, "report-media-image1.png"].sort());
  });

  it.each([["report.md"], ["report-media-image1.png"]])("puts everything into report-files when %s is taken, and leaves that file alone", async (name) => {
    writeFileSync(join(dir, name), "mine");
    const saved = await savePandocBundle(download(), dir);
    const into = join(dir, "report-files");
    expect(saved).toEqual({ destinationDirectory: into, savedPaths: [join(into, "report.md"), join(into, "report-media-image1.png")], usedCollisionDirectory: true });
    expect(read(join(dir, name))).toBe("mine");
    expect(readdirSync(dir).sort()).toEqual([name, "report-files"].sort());
    expect(read(join(into, "report.md"))).toBe("![](report-media-image1.png)\n");
  });

  it("saves beside a source into its folder, a second time into report-files (2)", async () => {
    const source = join(dir, "report.docx");
    writeFileSync(source, "docx");
    mkdirSync(join(dir, "report-files"));
    await savePandocBundle(download(), { besideSource: source });
    const second = await savePandocBundle(download(), { besideSource: source });
    expect(second.destinationDirectory).toBe(join(dir, "report-files (2)"));
    expect(readdirSync(dir).sort()).toEqual(["report-files", "report-files (2)", "report-media-image1.png", "report.docx", "report.md"]);
    expect(read(source)).toBe("docx");
  });

  it("puts a page result into a temporary file for the commit and removes it again", async () => {
    const bundle = pandocBundleDownload([primary("report.md", temp("doc", "md")), { ...resource("report-media-a.png"), blob: new Blob(["blob bytes"]) }], "report.md");
    const before = channel.liveTempFiles().length;
    await savePandocBundle(bundle, dir);
    expect(read(join(dir, "report-media-a.png"))).toBe("blob bytes");
    expect(channel.liveTempFiles().length).toBe(before);
  });

  it.each<[string, unknown, unknown, string]>([
    ["a list of outputs", realBundle, "/x", "Expected a Pandoc document and its resources"],
    ["a single output", () => ({ tempFilePath: "/tmp/a", filename: "a.md" }), "/x", "Expected a Pandoc document and its resources"],
    ["no folder", () => download(), "", "A destination folder is required for the Pandoc output files"],
    ["no source to save beside", () => download(), { besideSource: "" }, "A destination folder is required for the Pandoc output files"],
    ["a download tampered with after the checks", () => ({ ...download(), artifacts: [primary("report.md", "/tmp/a"), resource("../evil.png", "/tmp/b")] }), "/x", "Unsafe Pandoc output filename: ../evil.png"],
  ])("refuses %s before anything is written", async (_edge, make, folder, sentence) => {
    const value = (make as () => unknown)();
    await expect(savePandocBundle(value, folder as string)).rejects.toThrow(sentence);
    expect(channel.calls.map((c) => c.command)).not.toContain("commit_conversion_bundle");
  });
});
