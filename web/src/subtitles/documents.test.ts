// @vitest-environment node
// Transcripts: the text formats exactly, Word through pandoc and the XML
// itself, PDF through poppler.
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import JSZip from "jszip";
import { afterAll, describe, expect, it } from "vitest";
import { fakeCanvasFactory } from "./canvas.testkit";
import { subtitleDocuments } from "./documents";
import type { SubtitleCue } from "./model";
import { parseSubtitles } from "./parse";

const CUES: SubtitleCue[] = parseSubtitles(
  '1\n00:00:01,000 --> 00:00:02,500\nSay <b>"this"</b>, <i>1+1</i>\n<font color="white">white</font> <font color="#0a0">green</font>\n\n' +
    "2\n01:00:00,000 --> 01:00:01,005\nx_y <s>gone</s> & <u>[done]</u>",
  "srt",
  { preserveStyles: true },
);
const text = async (docs: { blob: Blob }[]) => docs[0]!.blob.text();

describe("subtitleDocuments: text formats", () => {
  it.each([
    ["txt", true, 'Say "this", 1+1\nwhite green\n\nx_y gone & [done]\n'],
    ["plain", false, 'Say "this", 1+1\nwhite green\n\nx_y gone & [done]\n'],
    ["json", true, '[\n  {\n    "start": 1000,\n    "end": 2500,\n    "text": "Say \\"this\\", 1+1\\nwhite green"\n  },\n  {\n    "start": 3600000,\n    "end": 3601005,\n    "text": "x_y gone & [done]"\n  }\n]\n'],
    ["json", false, '[\n  {\n    "text": "Say \\"this\\", 1+1\\nwhite green"\n  },\n  {\n    "text": "x_y gone & [done]"\n  }\n]\n'],
    ["csv", true, '"Start","End","Text"\r\n"00:00:01.000","00:00:02.500","Say ""this"", 1+1\nwhite green"\r\n"01:00:00.000","01:00:01.005","x_y gone & [done]"\r\n'],
    ["csv", false, '"Text"\r\n"Say ""this"", 1+1\nwhite green"\r\n"x_y gone & [done]"\r\n'],
    ["tsv", true, '"Start"\t"End"\t"Text"\r\n"00:00:01.000"\t"00:00:02.500"\t"Say ""this"", 1+1\nwhite green"\r\n"01:00:00.000"\t"01:00:01.005"\t"x_y gone & [done]"\r\n'],
    ["md", true, '# Talk\n\n**00:00:01.000 – 00:00:02.500**\n\nSay **"this"**, *1\\+1*  \nwhite green\n\n**01:00:00.000 – 01:00:01.005**\n\nx\\_y gone \\& \\[done\\]\n'],
    ["markdown", false, '# Talk\n\nSay **"this"**, *1\\+1*  \nwhite green\n\nx\\_y gone \\& \\[done\\]\n'],
  ])("%s (timestamps %s)", async (format, timestamps, expected) => {
    const docs = await subtitleDocuments(CUES, format, "Talk", timestamps);
    expect(docs.map((d) => [d.filename, d.blob.type])).toEqual([[`Talk.${format}`, "text/plain;charset=utf-8"]]);
    expect(await text(docs)).toBe(expected);
  });

  it("escapes every Markdown special", async () => {
    const docs = await subtitleDocuments([{ start: 0, end: 1, text: "\\`*_{}[]<>#+.!|~-" }], "md", "T", false);
    expect(await text(docs)).toBe("# T\n\n\\\\\\`\\*\\_\\{\\}\\[\\]\\<\\>\\#\\+\\.\\!\\|\\~\\-\n");
  });

  it("writes a self-contained HTML page with styled spans", async () => {
    const docs = await subtitleDocuments(CUES, "html", "<Talk>", true);
    expect(docs.map((d) => [d.filename, d.blob.type])).toEqual([["<Talk>.html", "text/html;charset=utf-8"]]);
    const html = await text(docs);
    expect(html.startsWith('<!doctype html>\n<html><head><meta charset="utf-8">\n<meta name="viewport" content="width=device-width, initial-scale=1">\n<title>&lt;Talk&gt;</title>')).toBe(true);
    expect(html).toContain("<h1>&lt;Talk&gt;</h1>");
    expect(html).toContain(
      '<section class="cue"><p class="time">00:00:01.000 – 00:00:02.500</p><p class="caption"><span>Say </span><span style="font-weight:700">&quot;this&quot;</span><span>, </span><span style="font-style:italic">1+1</span><span><br></span><span style="color:#172033">white</span><span> </span><span style="color:#00aa00">green</span></p></section>',
    );
    expect(html).toContain('<span style="text-decoration:line-through">gone</span><span> &amp; </span><span style="text-decoration:underline">[done]</span>');
    for (const rule of ["max-width:760px", "margin:48px auto", "border-bottom:3px solid #7254c7", "white-space:pre-wrap", "@media print"]) expect(html).toContain(rule);
    // Nothing in the page loads or runs anything.
    expect(html).not.toMatch(/<script|<link|src=|url\(/i);
    const bare = await text(await subtitleDocuments(CUES, "html", "Talk", false));
    expect(bare).not.toContain('class="time"');
    expect(bare).toContain('<section class="cue"><p class="caption"><span>Say </span>');
  });

  it("refuses an unknown document format", async () => {
    await expect(subtitleDocuments(CUES, "rtf", "T")).rejects.toThrow("Unsupported subtitle document format: rtf");
    await expect(subtitleDocuments(CUES, "srt", "T")).rejects.toThrow("Unsupported subtitle document format: srt");
  });
});

const has = (tool: string, arg = "--version") => spawnSync(tool, [arg]).status === 0;
const work = mkdtempSync(join(tmpdir(), "mrv-subtitle-docs-"));
afterAll(() => rmSync(work, { recursive: true, force: true }));

async function saved(doc: { blob: Blob; filename: string }): Promise<string> {
  const path = join(work, doc.filename);
  writeFileSync(path, new Uint8Array(await doc.blob.arrayBuffer()));
  return path;
}
const run = (tool: string, args: string[]) => {
  const r = spawnSync(tool, args, { encoding: "utf8" });
  expect(r.status, r.stderr).toBe(0);
  return r.stdout;
};

// A cue's text must come back as that text, and as nothing but text, from the
// readers a Markdown file meets: each row is a construct the text would
// otherwise start (a list, a heading, an entity, math, a code block…).
describe("subtitleDocuments: Markdown reads back as the cue's own text", () => {
  const inlineText = (inlines: { t: string; c?: unknown }[]): string =>
    inlines
      .map((i) => {
        if (i.t === "Str") return i.c as string;
        if (i.t === "Space") return " ";
        if (i.t === "LineBreak" || i.t === "SoftBreak") return "\n";
        return `<${i.t}>`;
      })
      .join("");
  const cues = [
    "1) first", "10. tenth", "+ plus", "- minus", "> quoted", "# hash",
    "Title\n===", "Title\n---", "AT&amp;T and &#65;", "a *b* c and a_b_c_", "**x** `c` <b>", "[l](u) and ![i](u)",
    "back\\slash", "a | b", "~~s~~ and H~2~O", "5 $ and $6$ too", "x^2^", "@user says", "\tindented code", "    four spaces",
  ];
  const rows = ["commonmark", "markdown"].flatMap((reader) => cues.map((cue) => [reader, cue] as const));
  it.skipIf(!has("pandoc")).each(rows)("%s reads %j", async (reader, cue) => {
    const [doc] = await subtitleDocuments([{ start: 0, end: 1, text: cue }], "md", "*My* $talk$ #1", false);
    const ast = JSON.parse(run("pandoc", ["-f", reader, "-t", "json", await saved(doc!)])) as { blocks: { t: string; c: unknown }[] };
    expect(ast.blocks.map((b) => b.t)).toEqual(["Header", "Para"]);
    const [, , title] = ast.blocks[0]!.c as [number, unknown, { t: string; c?: unknown }[]];
    expect(inlineText(title)).toBe("*My* $talk$ #1");
    expect(inlineText(ast.blocks[1]!.c as { t: string; c?: unknown }[])).toBe(cue.replace(/(^|\n)[ \t]+/g, "$1"));
  });
});

describe("subtitleDocuments: Word", () => {
  it.skipIf(!has("pandoc"))("reads as the title, the times and the cue texts in pandoc", async () => {
    const [doc] = await subtitleDocuments(CUES, "docx", "Talk", true);
    expect(doc!.filename).toBe("Talk.docx");
    expect(doc!.blob.type).toBe("application/vnd.openxmlformats-officedocument.wordprocessingml.document");
    const plain = run("pandoc", ["-f", "docx", "-t", "plain", "--wrap=none", await saved(doc!)]);
    expect(plain.replace(/\n+/g, "\n").trim()).toBe(
      'Talk\n00:00:01.000 – 00:00:02.500\nSay "this", 1+1\nwhite green\n01:00:00.000 – 01:00:01.005\nx_y ~~gone~~ & [done]',
    );
    const without = await subtitleDocuments(CUES, "docx", "Bare", false);
    const bare = run("pandoc", ["-f", "docx", "-t", "plain", "--wrap=none", await saved(without[0]!)]);
    expect(bare).not.toContain("00:00");
    expect(bare).toContain("x_y ~~gone~~ & [done]");
  });

  it("holds the creator, margins, title style and run formatting", async () => {
    const [doc] = await subtitleDocuments(CUES, "docx", "Talk", true);
    const zip = await JSZip.loadAsync(await doc!.blob.arrayBuffer());
    const core = await zip.file("docProps/core.xml")!.async("string");
    expect(core).toContain("<dc:creator>Morvane</dc:creator>");
    expect(core).toContain("<dc:title>Talk</dc:title>");
    const body = await zip.file("word/document.xml")!.async("string");
    expect(body).toMatch(/<w:pgMar w:top="960" w:right="1080" w:bottom="960" w:left="1080"/);
    expect(body).toMatch(/<w:pStyle w:val="Title"\/>/);
    expect(body).toMatch(/<w:keepNext\/>/);
    expect(body).toMatch(/<w:spacing w:after="60" w:before="160"\/>/);
    expect(body).toMatch(/<w:spacing w:after="220" w:line="300"\/>/);
    // The range: Calibri 9 pt in 62518B; pandoc shows the strike above as ~~.
    expect(body).toMatch(/<w:rFonts w:ascii="Calibri"[^>]*\/><w:color w:val="62518B"\/><w:sz w:val="18"\/>[^]*?00:00:01\.000 – 00:00:02\.500/);
    // Bold run; the white one takes the ink; the line feed is a break; strike and underline.
    expect(body).toMatch(/<w:b\/><w:bCs\/><w:color w:val="172033"\/><w:sz w:val="24"\/><w:szCs w:val="24"\/><\/w:rPr><w:t xml:space="preserve">&quot;this&quot;/);
    expect(body).toMatch(/<w:i\/>[^]*?1\+1/);
    expect(body).toMatch(/<w:br\/><w:t xml:space="preserve"><\/w:t><\/w:r><w:r><w:rPr><w:rFonts w:ascii="Calibri"[^>]*\/><w:color w:val="172033"\/><w:sz w:val="24"\/><w:szCs w:val="24"\/><\/w:rPr><w:t xml:space="preserve">white/);
    expect(body).toMatch(/<w:color w:val="00AA00"\/>[^]*?green/);
    expect(body).toMatch(/<w:strike\/>[^]*?gone/);
    expect(body).toMatch(/<w:u w:val="single"\/>[^]*?\[done\]/);
  });
});

describe("subtitleDocuments: PDF and images", () => {
  const many = Array.from({ length: 30 }, (_, i) => ({ start: i * 1000, end: i * 1000 + 900, text: `cue ${i}` }));

  it.skipIf(!has("pdfinfo", "-v"))("makes one A4 page per canvas page, titled and created by Morvane", async () => {
    const factory = fakeCanvasFactory();
    const docs = await subtitleDocuments(many, "pdf", "Long talk", true, { createCanvas: factory });
    expect(docs.map((d) => [d.filename, d.blob.type])).toEqual([["Long talk.pdf", "application/pdf"]]);
    expect(factory.made).toHaveLength(3);
    const path = await saved(docs[0]!);
    const info = run("pdfinfo", [path]);
    expect(info).toMatch(/^Title:\s+Long talk$/m);
    expect(info).toMatch(/^Creator:\s+Morvane$/m);
    expect(info).toMatch(/^Pages:\s+3$/m);
    expect(run("pdfinfo", ["-f", "1", "-l", "3", path]).match(/Page\s+\d+ size:\s+595\.28 x 841\.89 pts/g)).toHaveLength(3);
    // Each page is one picture of the canvas (the test canvas's picture is a sixteenth of its size).
    const images = run("pdfimages", ["-list", path]).split("\n").slice(2).filter(Boolean);
    expect(images.map((l) => l.trim().split(/\s+/).slice(0, 5))).toEqual([1, 2, 3].map((p) => [String(p), String(p - 1), "image", "99", "140"]));
    // No text layer: the transcript is drawn, not typeset.
    expect(run("pdftotext", [path, "-"]).trim()).toBe("");
  });

  it.each([
    ["png", 1, ["Talk.png"], "image/png"],
    ["jpg", 1, ["Talk.jpg"], "image/jpeg"],
    ["jpeg", 30, ["Talk-001.jpeg", "Talk-002.jpeg", "Talk-003.jpeg"], "image/jpeg"],
    ["png", 14, ["Talk-001.png", "Talk-002.png"], "image/png"],
  ])("%s of %i cues is named %j", async (format, n, names, type) => {
    const docs = await subtitleDocuments(many.slice(0, n), format, "Talk", true, { createCanvas: fakeCanvasFactory() });
    expect(docs.map((d) => d.filename)).toEqual(names);
    expect(docs.every((d) => d.blob.type === type)).toBe(true);
  });

  it("draws no times on the pages without timestamps", async () => {
    const on = fakeCanvasFactory();
    const off = fakeCanvasFactory();
    await subtitleDocuments(many.slice(0, 3), "png", "Talk", true, { createCanvas: on });
    await subtitleDocuments(many.slice(0, 3), "png", "Talk", false, { createCanvas: off });
    const ranges = (f: typeof on) => f.made.flatMap((c) => c.texts).filter((t) => t.text.includes(" – "));
    expect(ranges(on)).toHaveLength(3);
    expect(ranges(off)).toHaveLength(0);
  });
});
