// @vitest-environment node
// End to end on PDFs made by LibreOffice and pdflatex: our DOCX read back by pandoc.
import { execFileSync, spawnSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import JSZip from "jszip";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { encodePng } from "./imageEncode";
import { pdfDocumentToDocx } from "./index";
import type { PdfPageLike } from "./readPage";
import { hasTool, latexPdf, libreOfficePdf, pandocPlain, pdfFileToDocx, scratchDir, withLoadedPdf, withPage } from "./word.testkit";

const haveOffice = hasTool("soffice") && hasTool("pandoc") && hasTool("xmllint");
const haveLatex = hasTool("pdflatex") && hasTool("pandoc");

const REPORT = `# Quarterly report

The first paragraph explains the purpose of this report in enough words that it wraps across more than one line of the page, so that a reader sees a real paragraph.

A second paragraph follows with different words. It is also long enough to wrap onto a second line when it is laid out on a Letter page.

1. First numbered item
2. Second numbered item
3. Third numbered item

Between the lists stands a short paragraph of its own.

- A bullet point
- Another bullet point

The closing paragraph ends the document.
`;

let scratch: ReturnType<typeof scratchDir>;
beforeAll(() => { scratch = scratchDir(); });
afterAll(() => scratch.remove());

async function convert(pdf: string, name: string) {
  const logs: string[] = [];
  const docx = await pdfFileToDocx(pdf, (m) => logs.push(m));
  const out = join(scratch.dir, `${name}.docx`);
  writeFileSync(out, docx);
  const zip = await JSZip.loadAsync(docx);
  return { out, logs, plain: pandocPlain(out), zip, xml: await zip.file("word/document.xml")!.async("string") };
}

/** The paragraphs of pandoc's plain text, white space collapsed. */
const paras = (plain: string) => plain.split(/\n\s*\n/).map((p) => p.replace(/\s+/g, " ").trim()).filter(Boolean);

describe.skipIf(!haveOffice)("LibreOffice PDFs", () => {
  test.each([["untagged", false], ["tagged", true]])("%s: paragraphs in order and a real numbered list", async (name, tagged) => {
    const pdf = libreOfficePdf(scratch.dir, `report-${name}`, REPORT, tagged);
    const { plain, xml, logs, zip, out } = await convert(pdf, `report-${name}`);
    expect(paras(plain)).toEqual([
      "Quarterly report",
      "The first paragraph explains the purpose of this report in enough words that it wraps across more than one line of the page, so that a reader sees a real paragraph.",
      "A second paragraph follows with different words. It is also long enough to wrap onto a second line when it is laid out on a Letter page.",
      "1. First numbered item", "2. Second numbered item", "3. Third numbered item",
      "Between the lists stands a short paragraph of its own.",
      "- A bullet point", "- Another bullet point",
      "The closing paragraph ends the document.",
    ]);
    // The numbers come from Word numbering, not from literal text.
    expect(xml.match(/<w:numPr>/g)?.length).toBe(5);
    expect(xml).not.toContain(">1.<");
    expect(xml).toMatch(/<w:pgSz w:w="12240" w:h="15840"/);
    expect(logs).toEqual(["Reading page 1 of 1...", "Rebuilding paragraphs, lists and tables...", "Writing the Word document..."]);
    // Every XML part is well formed, and LibreOffice opens the package and reads its text.
    for (const part of Object.keys(zip.files).filter((n) => n.endsWith(".xml") || n.endsWith(".rels"))) {
      const file = join(scratch.dir, `part-${name}.xml`);
      writeFileSync(file, await zip.file(part)!.async("uint8array"));
      expect(spawnSync("xmllint", ["--noout", file]).status, part).toBe(0);
    }
    const reopened = join(scratch.dir, `reopened-${name}`);
    execFileSync("soffice", [`-env:UserInstallation=file://${join(scratch.dir, "lo-profile")}`, "--headless", "--convert-to", "txt:Text", "--outdir", reopened, out],
      { stdio: "ignore", timeout: 120_000, env: { ...process.env, HOME: scratch.dir } });
    const text = readFileSync(join(reopened, `report-${name}.txt`), "utf8");
    expect(text).toContain("Second numbered item");
    expect(text).toContain("The closing paragraph ends the document.");
  }, 180_000);

  test("a tagged table becomes a Word table of its rows and cells", async () => {
    const md = "Before the table stands a paragraph.\n\n| Name | Value |\n|------|-------|\n| Alpha | 1 |\n| Beta | 2 |\n\nAfter the table stands another.\n";
    const { xml } = await convert(libreOfficePdf(scratch.dir, "table", md, true), "table");
    const table = /<w:tbl>[\s\S]*<\/w:tbl>/.exec(xml)?.[0] ?? "";
    const rows = [...table.matchAll(/<w:tr\b[\s\S]*?<\/w:tr>/g)].map((r) => [...r[0].matchAll(/<w:tc>[\s\S]*?<\/w:tc>/g)].map((c) => [...c[0].matchAll(/<w:t[^>]*>([^<]*)<\/w:t>/g)].map((t) => t[1]).join("").trim()));
    expect(rows).toEqual([["Name", "Value"], ["Alpha", "1"], ["Beta", "2"]]);
    const before = xml.indexOf("Before the table"), after = xml.indexOf("After the table");
    expect(before).toBeLessThan(xml.indexOf("<w:tbl>"));
    expect(after).toBeGreaterThan(xml.indexOf("</w:tbl>"));
  }, 180_000);

  test("a paragraph broken by a page end joins again; the pages keep their order", async () => {
    // Every paragraph differs in its words, not only in its number: lines
    // that repeat at one place on several pages are page furniture.
    const words = ["amber", "birch", "cedar", "dune", "ember", "fjord", "grove", "heath", "inlet"];
    // Five lines or so each, so that page ends fall inside paragraphs.
    const sentence = (k: number) => `Paragraph ${k + 1} tells of the ${words[k % 9]} and the ${words[(k * 4 + 1) % 9]} ${"near the ".repeat(1 + (k % 3))}water, in a sentence long enough to wrap onto a second line of text, `
      + `and then it goes on about the ${words[(k + 3) % 9]} for a while longer so that it fills four or five lines of the page, `
      + `which is what makes the end of a page fall in the middle of it now and then.`;
    const body = Array.from({ length: 30 }, (_, k) => sentence(k)).join("\n\n");
    const pdf = libreOfficePdf(scratch.dir, "long", body, false);
    const { plain } = await convert(pdf, "long");
    const got = paras(plain);
    expect(got).toEqual(Array.from({ length: 30 }, (_, k) => sentence(k)));
  }, 180_000);
});

describe.skipIf(!haveOffice)("pictures and links", () => {
  test("an embedded picture becomes a drawing with its pixels, and a web link a hyperlink", async () => {
    // A 120 x 60 gradient: many colours, opaque.
    const w = 120, h = 60;
    const data = new Uint8Array(w * h * 4).map((_, i) => (i % 4 === 3 ? 255 : i % 4 === 0 ? (i >> 2) % w * 2 : i % 4 === 1 ? ((i >> 2) / w | 0) * 4 : 90));
    writeFileSync(join(scratch.dir, "gradient.png"), encodePng({ width: w, height: h, data }));
    const md = "Text above the picture, long enough to be a paragraph of its own here.\n\n![](gradient.png){width=3in}\n\n"
      + "Read more on [the project page](https://example.org/page) today.\n";
    const pdf = libreOfficePdf(scratch.dir, "picture", md.replace("gradient.png", join(scratch.dir, "gradient.png")), false);
    const { zip, xml, plain } = await convert(pdf, "picture");
    const media = Object.keys(zip.files).filter((n) => n.startsWith("word/media/") && !n.endsWith("/"));
    expect(media).toHaveLength(1);
    const png = await zip.file(media[0])!.async("uint8array");
    expect(Array.from(png.subarray(1, 4))).toEqual([80, 78, 71]);
    expect([...xml.matchAll(/<wp:docPr id="(\d+)"/g)].map((m) => m[1])).toEqual(["1"]);
    // 3 inches wide on the page: 288 px at 96 per inch.
    expect(xml).toMatch(/<wp:extent cx="2743200"/);
    expect(xml).toContain("<w:hyperlink");
    const rels = await zip.file("word/_rels/document.xml.rels")!.async("string");
    expect(rels).toContain('Target="https://example.org/page"');
    expect(paras(plain)).toContain("Read more on the project page today.");
  }, 180_000);
});

const TEX = String.raw`\documentclass{article}
\usepackage[letterpaper,margin=1in]{geometry}
\begin{document}
\section{Introduction}
This first paragraph is written in plain TeX and it runs long enough to fill more than one line, so that the converter has to join its lines again.

A second paragraph sits below it. It also wraps, and it ends here.
\begin{enumerate}
\item Alpha step of the method
\item Beta step of the method
\item Gamma step of the method
\end{enumerate}
\section{Results}
The results paragraph closes the first page of the document.
\newpage
A paragraph on the second page, after a page break, with its own words.
\end{document}
`;

describe.skipIf(!haveLatex)("pdflatex PDFs", () => {
  test("sections, paragraphs, an enumerated list and the page number footer", async () => {
    const pdf = latexPdf(scratch.dir, "paper", TEX);
    const { plain, xml, zip } = await convert(pdf, "paper");
    expect(paras(plain)).toEqual([
      "1 Introduction",
      "This first paragraph is written in plain TeX and it runs long enough to fill more than one line, so that the converter has to join its lines again.",
      "A second paragraph sits below it. It also wraps, and it ends here.",
      "1. Alpha step of the method", "2. Beta step of the method", "3. Gamma step of the method",
      "2 Results",
      "The results paragraph closes the first page of the document.",
      "A paragraph on the second page, after a page break, with its own words.",
    ]);
    expect(xml.match(/<w:numPr>/g)?.length).toBe(3);
    const footer = Object.keys(zip.files).find((n) => /^word\/footer\d*\.xml$/.test(n));
    expect(footer).toBeDefined();
    expect(await zip.file(footer!)!.async("string")).toContain("PAGE");
    expect(xml).toContain("<w:pageBreakBefore/>");
    // TeX's serif faces are classed serif, so a reader without them substitutes a serif face.
    const fonts = [...(await zip.file("word/fontTable.xml")!.async("string")).matchAll(/<w:font w:name="([^"]+)">.*?<w:family w:val="(\w+)"\/>/g)].map((m) => [m[1], m[2]]);
    expect(fonts.filter(([name]) => /^CM/.test(name!))).toEqual(expect.arrayContaining([["CMR10", "roman"], ["CMBX12", "roman"]]));
    expect(fonts.filter(([, family]) => family !== "roman")).toEqual([]);
  }, 180_000);
});

describe.skipIf(!haveLatex)("text that needs its fill", () => {
  test("white words on a coloured band keep the band behind them; black words get none", async () => {
    const pdf = latexPdf(scratch.dir, "band", String.raw`\documentclass{article}\usepackage{xcolor}\pagestyle{empty}\begin{document}
\colorbox{blue}{\color{white}White words on a blue band}

Plain black words below the band.
\end{document}
`);
    const { xml, plain } = await convert(pdf, "band");
    expect(paras(plain)).toEqual(["White words on a blue band", "Plain black words below the band."]);
    const runs = [...xml.matchAll(/<w:r>(?:<w:rPr>(.*?)<\/w:rPr>)?<w:t[^>]*>([^<]*)<\/w:t><\/w:r>/g)].map((m) => [m[2], m[1] ?? ""]);
    const band = runs.filter(([t]) => /White|band$/.test(t!.trim()) && !/below/.test(t!));
    expect(band.length).toBeGreaterThan(0);
    for (const [, props] of band) {
      expect(props).toMatch(/<w:color w:val="FFFFFF"\/>/);
      expect(props).toMatch(/<w:shd [^>]*w:fill="0000FF"/);
    }
    for (const [, props] of runs.filter(([t]) => /below/.test(t!))) expect(props).not.toContain("<w:shd");
  }, 180_000);
});

describe.skipIf(!haveOffice)("broken drawing", () => {
  test("a path with an unknown operation fails the conversion with Invalid PDF drawing path", async () => {
    const pdf = libreOfficePdf(scratch.dir, "broken", "A | B\n--|--\n1 | 2\n\nSome text.", false);
    const bytes = new Uint8Array(readFileSync(pdf));
    // Real pages, with one path's operation codes damaged on the way in.
    const damaged = async <T>(doc: Parameters<typeof withPage>[0], n: number, fn: (page: PdfPageLike) => Promise<T>) =>
      withPage(doc, n, (page) => {
        const real = page.getOperatorList.bind(page);
        page.getOperatorList = async () => {
          const list = await real();
          const k = Array.from(list.fnArray).indexOf(91);
          if (k < 0) throw new Error("fixture has no path");
          const args = list.argsArray[k] as unknown[];
          (list.argsArray as unknown[])[k] = [[...Array.from(args[0] as number[]), 250], args[1], args[2]];
          return list;
        };
        return fn(page);
      });
    await expect(withLoadedPdf(bytes, (doc, pdfjs) => pdfDocumentToDocx(doc, pdfjs, { withPage: damaged }))).rejects.toThrow("Invalid PDF drawing path");
  }, 180_000);
});

describe.skipIf(!haveOffice)("checkpoints", () => {
  test("a checkpoint comes before every page and each later stage, and a cancellation passes through unchanged", async () => {
    const pdf = libreOfficePdf(scratch.dir, "pages", Array.from({ length: 3 }, (_, k) => `Page ${k + 1} text.\n\n\`\`\`{=openxml}\n<w:p><w:r><w:br w:type="page"/></w:r></w:p>\n\`\`\``).join("\n\n"), false);
    const bytes = new Uint8Array(readFileSync(pdf));
    const seen: string[] = [];
    let calls = 0;
    await withLoadedPdf(bytes.slice(), (doc, pdfjs) => pdfDocumentToDocx(doc, pdfjs, { withPage, log: (m) => seen.push(m), checkpoint: () => { calls++; seen.push("checkpoint"); } }));
    expect(seen.filter((s) => s.startsWith("Reading page"))).toHaveLength(3);
    expect(calls).toBe(3 + 2);
    expect(seen.slice(0, 4)).toEqual(["checkpoint", "Reading page 1 of 3...", "checkpoint", "Reading page 2 of 3..."]);
    const abort = Object.assign(new Error("The conversion was cancelled"), { name: "AbortError" });
    let read = 0;
    const run = withLoadedPdf(bytes.slice(), (doc, pdfjs) => pdfDocumentToDocx(doc, pdfjs, {
      withPage: (d, n, fn) => { read++; return withPage(d, n, fn); },
      checkpoint: () => { if (read === 2) throw abort; },
    }));
    await expect(run).rejects.toBe(abort);
    expect(read).toBe(2);
  }, 180_000);
});
