// Text of TeX's math operators, which pdflatex's ToUnicode maps leave out:
// a real pdflatex PDF through the text, Markdown and Word conversions, and
// the pieces that read maps, programs and glyph names.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import JSZip from "jszip";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { installTestChannel, type TestChannel } from "../converter/nativeChannel.testkit";
import { readBytes } from "../converter/files";
import { pdf_local } from "../drivers/pdf";
import { convertPdfToMarkdown } from "./convert";
import { glyphNameText } from "./glyphNames";
import { builtInGlyphNames, mappedCodes, withGlyphNameUnicode } from "./glyphUnicode";
import { extractPdfMarkdown } from "./markdownExtract";

describe("glyphNameText", () => {
  it.each([
    ["summationdisplay", "∑"],
    ["summationtext", "∑"],
    ["integraldisplay", "∫"],
    ["producttext", "∏"],
    ["summation.alt", "∑"],
    ["parenleftBig", "("],
    ["uni2211", "∑"],
    ["uni00410042", "AB"],
    ["u1D400", "𝐀"],
    ["A", "A"],
    ["zero", "0"],
    ["uniD800", null],
    ["uni221", null],
    ["u110000", null],
    ["notaglyph", null],
    ["", null],
    [".notdef", null],
  ])("%j → %j", (name, text) => expect(glyphNameText(name)).toBe(text));
});

describe("reading maps and programs", () => {
  it("lists the one-byte codes of bfchar and bfrange entries, in both range forms", () => {
    const cmap = "begincmap\n2 beginbfchar\n<30> <F8EB>\n<9F> <221A>\nendbfchar\n2 beginbfrange\n<41> <43> <0041>\n<61> <62> [<0061> <0062>]\nendbfrange\nendcmap";
    expect([...mappedCodes(cmap)!].sort((a, b) => a - b)).toEqual([0x30, 0x41, 0x42, 0x43, 0x61, 0x62, 0x9f]);
  });
  it.each([
    ["two-byte codes", "1 beginbfchar\n<0030> <0030>\nendbfchar\nendcmap"],
    ["no end", "1 beginbfchar\n<30> <0030>\nendbfchar"],
  ])("is no map we read with %s", (_name, cmap) => expect(mappedCodes(cmap)).toBeNull());

  it("reads a Type 1 program's own encoding from its clear part only", () => {
    const program = "/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\ndup 80 /summationtext put\ndup 88 /summationdisplay put\nreadonly def\ncurrentfile eexec\ndup 90 /hidden put";
    expect([...builtInGlyphNames(program)]).toEqual([
      [80, "summationtext"],
      [88, "summationdisplay"],
    ]);
    expect(builtInGlyphNames("/Encoding StandardEncoding def\ndup 80 /x put").size).toBe(0);
  });
});

const haveLatex = spawnSync("sh", ["-c", "command -v pdflatex && command -v pdftoppm"]).status === 0;

describe.skipIf(!haveLatex)("a pdflatex PDF with math", () => {
  let dir = "";
  let math = new Uint8Array();
  let plain = new Uint8Array();
  let channel: TestChannel;
  const lines: string[] = [];
  const latex = (name: string, body: string) => {
    writeFileSync(join(dir, `${name}.tex`), `\\documentclass{article}\\pagestyle{empty}\\begin{document}\n${body}\n\\end{document}\n`);
    execFileSync("pdflatex", ["-interaction=nonstopmode", "-halt-on-error", `-output-directory=${dir}`, join(dir, `${name}.tex`)], { stdio: "ignore", cwd: dir });
    return new Uint8Array(readFileSync(join(dir, `${name}.pdf`)));
  };
  beforeAll(() => {
    dir = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), "glyphs-"));
    math = latex(
      "math",
      "Sums $\\sum_{i=1}^n x_i$ and integrals $\\int_0^1 f$ inline.\n\\[ \\sum_{k=0}^{\\infty} \\int_a^b g \\]\nRows of them: $\\sum\\sum\\sum$ and $\\int\\int\\int$ end here.",
    );
    plain = latex("plain", "Only words here, and no formula.");
    URL.createObjectURL = () => "blob:morvane://localhost/glyphs";
    URL.revokeObjectURL = () => {};
  }, 120_000);
  afterAll(() => rmSync(dir, { recursive: true, force: true }));
  beforeEach(() => {
    lines.length = 0;
    channel = installTestChannel();
  });
  afterEach(() => channel.remove());
  const file = (bytes: Uint8Array, name: string) => new File([bytes as Uint8Array<ArrayBuffer>], name, { type: "application/pdf" });
  const log = (l: string) => lines.push(l);
  const operators = (text: string) => [...(text.match(/[∑∫]/g) ?? [])].sort().join("");

  it("gives text with ∑ and ∫ where the map left them out", async () => {
    const out = (await pdf_local(file(math, "math.pdf"), "txt", null, log, [], null, null)) as unknown as { content: string };
    // The text keeps lines of two characters or more: the rows of operators, not the lone ones.
    expect(out.content).toContain("Rows of them: ∑ ∑ ∑ and ∫ ∫ ∫ end here.");
  }, 60_000);

  it("gives Markdown with them", async () => {
    const extract = (b: Uint8Array) => extractPdfMarkdown(b, {}, async () => ({ pdfjs: (await import("pdfjs-dist/legacy/build/pdf.mjs")) as never }));
    const out = (await convertPdfToMarkdown(file(math, "math.pdf"), log, null, null, { extractMarkdown: extract })) as { blob: Blob };
    expect(operators(new TextDecoder().decode(await readBytes(out.blob as File)))).toBe("∑∑∑∑∑∫∫∫∫∫");
  }, 60_000);

  it("gives a Word document with them", async () => {
    const out = (await pdf_local(file(math, "math.pdf"), "docx", null, log, [], null, null)) as { blob: Blob };
    const zip = await JSZip.loadAsync(await readBytes(out.blob as File));
    const xml = await zip.file("word/document.xml")!.async("string");
    const text = [...xml.matchAll(/<w:t(?: [^>]*)?>([^<]*)<\/w:t>/g)].map((m) => m[1]).join("");
    expect(operators(text)).toBe("∑∑∑∑∑∫∫∫∫∫");
  }, 120_000);

  it("hands a PDF whose maps are whole on as the same bytes; a mended one draws the same", async () => {
    expect(await withGlyphNameUnicode(plain)).toBe(plain);
    const mended = await withGlyphNameUnicode(math);
    expect(mended).not.toBe(math);
    const draw = (bytes: Uint8Array, name: string) => {
      writeFileSync(join(dir, `${name}.pdf`), bytes);
      execFileSync("pdftoppm", ["-r", "50", "-gray", "-singlefile", join(dir, `${name}.pdf`), join(dir, name)]);
      return readFileSync(join(dir, `${name}.pgm`));
    };
    expect(draw(mended, "mended").equals(draw(math, "original"))).toBe(true);
  }, 60_000);
});
