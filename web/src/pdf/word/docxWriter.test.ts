import JSZip from "jszip";
import { inflate } from "pako";
import { describe, expect, test } from "vitest";
import type { Block, DocumentModel, ImageBlock, ParagraphBlock, RuleBlock, Section, TableBlock } from "./docModel";
import { writeDocx } from "./docxWriter";
import { encodePng } from "./imageEncode";
import { sortRunProperties } from "./postProcess";

const W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

function para(text: string, o: Partial<ParagraphBlock> = {}): ParagraphBlock {
  return {
    type: "paragraph", runs: [{ text, font: "Arial", size: 11, bold: false, italic: false, underline: false, strike: false, color: "000000", vertical: "none", link: null }],
    align: "left", indentLeft: 0, firstLine: 0, hanging: 0, tabStops: [], lineSpacing: null, natural: 11, heading: null, label: null, listInfo: null,
    x0: 72, x1: 540, top: 72, bottom: 84, firstBaseline: 82, lastBaseline: 82, size: 11, order: 0, spaceBefore: 0, spaceAfter: 0,
    pageBreakBefore: false, numbering: null, literalLabel: false, page: 0, lineCount: 1, firstLineX0: 72, lastLineShort: true, lastLineX1: 540, firstWordWidth: 20, boxX1: 540, bodyX: 72,
    tagged: false, block: null, ...o,
  };
}

const png = encodePng({ width: 2, height: 2, data: new Uint8Array([255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255]) });

function images(gap: number): ImageBlock {
  return {
    type: "image", images: [
      { data: png, type: "png", width: 50, height: 50, x0: 72, top: 100, alt: "first", opIndex: 1 },
      { data: png, type: "png", width: 50, height: 50, x0: 122 + gap, top: 100, alt: null, opIndex: 2 },
    ], align: "left", indentLeft: 0, x0: 72, x1: 172 + gap, top: 100, bottom: 150, pageWidth: 612, pageHeight: 792, order: null,
    floating: "none", pageAnchor: false, pageBreakBefore: false, page: 0, spaceBefore: 0,
  };
}

function section(blocks: Block[], o: Partial<Section> = {}): Section {
  return { width: 612, height: 792, margins: { left: 72, right: 54, top: 36, bottom: 45 }, blocks, firstPage: 0, header: null, footer: null, ...o };
}

function model(sections: Section[]): DocumentModel {
  return { sections, lists: [], defaults: { font: "Arial", size: 11 }, fonts: [{ family: "Helvetica", serif: false, mono: false }, { family: "Courier New", serif: false, mono: true, original: "Courier" }] };
}

async function parts(bytes: Uint8Array) {
  const zip = await JSZip.loadAsync(bytes);
  const read = async (n: string) => new DOMParser().parseFromString(await zip.file(n)!.async("string"), "application/xml");
  return { zip, doc: await read("word/document.xml"), core: await zip.file("docProps/core.xml")!.async("string"), fonts: await read("word/fontTable.xml") };
}

const attr = (el: Element | null | undefined, name: string) => el?.getAttributeNS(W, name) ?? el?.getAttribute(`w:${name}`) ?? null;
const all = (d: Document, name: string) => Array.from(d.getElementsByTagName(name));

describe("DOCX writing", () => {
  test("US Letter and A4 landscape sections: page size, orientation and margins in twips", async () => {
    const { doc } = await parts(await writeDocx(model([section([para("Letter")]), section([para("Landscape")], { width: 842, height: 595 })])));
    const sizes = all(doc, "w:pgSz").map((e) => [attr(e, "w"), attr(e, "h"), attr(e, "orient")]);
    expect(sizes).toEqual([["12240", "15840", "portrait"], ["16840", "11900", "landscape"]]);
    const m = all(doc, "w:pgMar")[0];
    expect([attr(m, "left"), attr(m, "right"), attr(m, "top"), attr(m, "bottom"), attr(m, "header"), attr(m, "footer")]).toEqual(["1440", "1080", "720", "900", "360", "450"]);
  });

  test("a 0.5-point rule is a bottom border of size 4; a 20-point table border is held at 96", async () => {
    const rule: RuleBlock = { type: "rule", x0: 72, x1: 558, top: 100, bottom: 100.5, thickness: 0.5, color: "FF0000", page: 0, order: null, spaceBefore: 6, pageBreakBefore: false };
    const border = { thickness: 20, color: "00FF00" };
    const table: TableBlock = {
      type: "table", x0: 72, x1: 272, top: 200, bottom: 220, columns: [100, 100], tagged: false, order: null, page: 0, spaceBefore: 0, pageBreakBefore: false,
      rows: [{ height: 20, header: true, cells: [0, 1].map((c) => ({ row: 0, column: c, rowSpan: 1, colSpan: 1, borders: { top: border, bottom: null, left: null, right: null }, shading: null, blocks: [para("cell")], verticalAlign: "top" as const, padding: 5 })) }],
    };
    const { doc } = await parts(await writeDocx(model([section([rule, table])])));
    const pBdr = all(doc, "w:pBdr")[0].getElementsByTagName("w:bottom")[0];
    expect([attr(pBdr, "val"), attr(pBdr, "sz"), attr(pBdr, "color")]).toEqual(["single", "4", "FF0000"]);
    const tops = all(doc, "w:tcBorders").map((b) => b.getElementsByTagName("w:top")[0]);
    expect(tops.map((t) => [attr(t, "val"), attr(t, "sz")])).toEqual([["single", "96"], ["single", "96"]]);
    expect(all(doc, "w:tblHeader")).toHaveLength(1);
    expect(all(doc, "w:gridCol").map((g) => attr(g, "w"))).toEqual(["2000", "2000"]);
    // A table at the end is followed by a 1-point paragraph.
    const last = all(doc, "w:body")[0].lastElementChild!.previousElementSibling!;
    expect(last.tagName).toBe("w:p");
    expect(attr(last.getElementsByTagName("w:spacing")[0], "line")).toBe("20");
  });

  test("exact spacing 13.5 gives line 270 with the exact rule; others 240 auto", async () => {
    const { doc } = await parts(await writeDocx(model([section([para("exact", { lineSpacing: { exact: 13.5 } }), para("auto")])])));
    const spacing = all(doc, "w:spacing").filter((s) => s.parentElement?.parentElement?.tagName === "w:p").map((s) => [attr(s, "line"), attr(s, "lineRule")]);
    expect(spacing).toEqual([["270", "exact"], ["240", "auto"]]);
  });

  test.each([[30, 10], [3, 1], [4.5, 2], [90, 20]])("images %s points apart are separated by %s spaces", async (gap, spaces) => {
    const { doc } = await parts(await writeDocx(model([section([images(gap)])])));
    const texts = all(doc, "w:t").map((t) => t.textContent);
    expect(texts).toEqual([" ".repeat(spaces)]);
  });

  test("creator is the author, else Morvane; title and subject are kept", async () => {
    const none = await parts(await writeDocx(model([section([para("x")])])));
    expect(none.core).toContain("<dc:creator>Morvane</dc:creator>");
    const named = await parts(await writeDocx(model([section([para("x")])]), { author: "Ada & Co", title: "Report", subject: "Sums" }));
    expect(named.core).toContain("<dc:creator>Ada &amp; Co</dc:creator>");
    expect(named.core).toContain("<dc:title>Report</dc:title>");
    expect(named.core).toContain("<dc:subject>Sums</dc:subject>");
  });

  test("two pictures get drawing ids 1 and 2, and alt text as name, description and title", async () => {
    const { doc } = await parts(await writeDocx(model([section([images(30)])])));
    const docPr = all(doc, "wp:docPr");
    expect(docPr.map((d) => d.getAttribute("id"))).toEqual(["1", "2"]);
    expect([docPr[0].getAttribute("name"), docPr[0].getAttribute("descr"), docPr[0].getAttribute("title")]).toEqual(["Picture", "first", "first"]);
  });

  test("header and footer fields, and the used fonts with their fallbacks", async () => {
    const footer = para("Page ", { runs: [
      { text: "Page ", font: "Arial", size: 9, bold: false, italic: false, underline: false, strike: false, color: "000000", vertical: "none", link: null },
      { text: "", font: "Arial", size: 9, bold: false, italic: false, underline: false, strike: false, color: "000000", vertical: "none", link: null, field: "page" },
      { text: "", font: "Arial", size: 9, bold: false, italic: false, underline: false, strike: false, color: "000000", vertical: "none", link: null, field: "pages" },
    ] });
    const bytes = await writeDocx(model([section([para("x")], { footer })]));
    const { zip, fonts } = await parts(bytes);
    const footerXml = await zip.file(Object.keys(zip.files).find((n) => /^word\/footer\d*\.xml$/.test(n))!)!.async("string");
    expect(footerXml).toMatch(/PAGE[\s\S]*NUMPAGES/);
    const entries = all(fonts, "w:font").map((f) => [f.getAttribute("w:name"), f.getElementsByTagName("w:altName")[0]?.getAttribute("w:val") ?? null,
      f.getElementsByTagName("w:family")[0]?.getAttribute("w:val"), f.getElementsByTagName("w:pitch")[0]?.getAttribute("w:val")]);
    expect(entries).toContainEqual(["Helvetica", "Arial", "swiss", "variable"]);
    expect(entries).toContainEqual(["Courier New", "Courier", "modern", "fixed"]);
  });

  test("a bold, coloured, struck run keeps its properties in schema order", async () => {
    const run = { text: "styled", font: "Arial", size: 12, bold: true, italic: true, underline: true, strike: true, color: "112233", vertical: "super" as const, link: "https://example.org/" };
    const { doc } = await parts(await writeDocx(model([section([para("", { runs: [run] })])])));
    const rPr = all(doc, "w:rPr").find((r) => r.getElementsByTagName("w:strike").length)!;
    const names = Array.from(rPr.children).map((c) => c.tagName.replace("w:", ""));
    const order = ["rStyle", "rFonts", "b", "bCs", "i", "iCs", "strike", "color", "sz", "szCs", "u", "vertAlign"];
    expect(names.filter((n) => order.includes(n))).toEqual(order.filter((n) => names.includes(n)));
    expect(names).toEqual(expect.arrayContaining(["b", "i", "strike", "color", "sz", "u", "vertAlign"]));
    expect(all(doc, "w:hyperlink")).toHaveLength(1);
  });
});

describe("sortRunProperties", () => {
  test.each([
    ["<w:rPr><w:sz w:val=\"2\"/><w:b/><w:rFonts w:ascii=\"A\"/></w:rPr>", "<w:rPr><w:rFonts w:ascii=\"A\"/><w:b/><w:sz w:val=\"2\"/></w:rPr>"],
    ["<w:rPr><w:zzz/><w:u w:val=\"single\"></w:u><w:i/></w:rPr>", "<w:rPr><w:i/><w:u w:val=\"single\"></w:u><w:zzz/></w:rPr>"],
    ["<w:rPr><w:b/>loose text<w:i/></w:rPr>", "<w:rPr><w:b/>loose text<w:i/></w:rPr>"],
    ["<w:rPr><w:sz><w:b/></w:rPr>", "<w:rPr><w:sz><w:b/></w:rPr>"],
  ])("%s", (input, out) => {
    expect(sortRunProperties(input)).toBe(out);
  });
});

describe("encodePng", () => {
  function decode(bytes: Uint8Array) {
    const view = new DataView(bytes.buffer, bytes.byteOffset);
    const chunks: Record<string, Uint8Array> = {};
    for (let at = 8; at < bytes.length;) {
      const len = view.getUint32(at);
      const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
      chunks[type] = bytes.subarray(at + 8, at + 8 + len);
      at += 12 + len;
    }
    return { colorType: chunks.IHDR[9], raw: inflate(chunks.IDAT), end: "IEND" in chunks };
  }
  test("opaque pixels are RGB, translucent ones RGBA, and rows unfilter back to the pixels", () => {
    const w = 5, h = 4;
    const data = new Uint8Array(w * h * 4).map((_, i) => (i % 4 === 3 ? 255 : (i * 37) & 0xff));
    const opaque = decode(encodePng({ width: w, height: h, data }));
    expect(opaque.colorType).toBe(2);
    expect(opaque.end).toBe(true);
    // Undo each row's filter and compare with the source.
    const bpp = 3, stride = w * bpp, rows: number[][] = [];
    for (let y = 0; y < h; y++) {
      const type = opaque.raw[y * (stride + 1)];
      const row = Array.from(opaque.raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
      const up = rows[y - 1] ?? new Array(stride).fill(0);
      for (let x = 0; x < stride; x++) {
        const a = x >= bpp ? row[x - bpp] : 0, b = up[x], c = x >= bpp ? up[x - bpp] : 0;
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        const pred = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][type];
        row[x] = (row[x] + pred) & 0xff;
      }
      rows.push(row);
    }
    const rgb = Array.from(data).filter((_, i) => i % 4 !== 3);
    expect(rows.flat()).toEqual(rgb);
    data[3] = 254;
    expect(decode(encodePng({ width: w, height: h, data })).colorType).toBe(6);
    expect(() => encodePng({ width: 0, height: 1, data: new Uint8Array(0) })).toThrow("Cannot encode PNG with invalid dimensions 0x1");
  });
});

// Font names come from the PDF, where a name may hold any character: each
// must leave every part a well-formed XML document, and the font table must
// name the very font the runs ask for.
describe("DOCX font names", () => {
  test.each([
    ["ampersand", "Fish & Chips", "Fish & Chips"],
    ["angle brackets", "<Sans>", "<Sans>"],
    ["double quote", 'The "Hand"', 'The "Hand"'],
    ["apostrophe", "O'Brien Serif", "O'Brien Serif"],
    ["entity text", "A&amp;B &#65;", "A&amp;B &#65;"],
    ["control characters", "Bad\u0001Font\u001F", "BadFont"],
    ["a tab and a line break", "Tab\tFont\nTwo", "Tab Font Two"],
    ["non-characters", "Odd\uFFFEName\uFFFF", "OddName"],
  ])("%s", async (_name, family, read) => {
    const m = model([section([para("Text", { runs: [{ ...para("Text").runs[0]!, font: family }] })])]);
    m.fonts = [{ family, serif: true, mono: false }];
    const { zip } = await parts(await writeDocx(m));
    for (const name of ["word/fontTable.xml", "word/document.xml"]) {
      const xml = await zip.file(name)!.async("string");
      const doc = new DOMParser().parseFromString(xml, "application/xml");
      expect(doc.getElementsByTagName("parsererror"), name).toHaveLength(0);
    }
    const fonts = new DOMParser().parseFromString(await zip.file("word/fontTable.xml")!.async("string"), "application/xml");
    const doc = new DOMParser().parseFromString(await zip.file("word/document.xml")!.async("string"), "application/xml");
    expect(all(doc, "w:rFonts").map((f) => attr(f, "ascii"))).toEqual([read]);
    expect(all(fonts, "w:font").map((f) => attr(f, "name"))).toContain(read);
  });
});
