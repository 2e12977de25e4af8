import { describe, expect, test } from "vitest";
import type { Block, DocumentModel, ParagraphBlock, TableBlock } from "./docModel";
import { buildDocumentModel } from "./document";
import { parseEnumerator } from "./lists";
import { fullLine, grid, item, page } from "./pageModel.testkit";

const paragraphs = (m: DocumentModel): ParagraphBlock[] => m.sections.flatMap((s) => s.blocks).filter((b): b is ParagraphBlock => b.type === "paragraph");
const text = (p: ParagraphBlock) => p.runs.map((r) => (r.tab ? "\t" : r.break ? "\n" : r.field ? `{${r.field}}` : r.text)).join("");
const blocks = (m: DocumentModel): Block[] => m.sections.flatMap((s) => s.blocks);

/** A labelled line: the label item at 72 and its body item at 90. */
const labelled = (label: string, body: string, baseline: number) => [item(label, 72, baseline, { width: 9 }), item(body, 90, baseline)];

function listPage(labels: string[]) {
  return page([
    fullLine("An opening paragraph that fills the whole measure of the text box here.", 72, 540, 80),
    ...labels.flatMap((l, k) => labelled(l, `Item number ${k} of the list`, 110 + 16 * k)),
    fullLine("A closing paragraph that also fills the whole measure of the text box.", 72, 540, 110 + 16 * labels.length + 30),
  ]);
}

describe("lists", () => {
  test.each([
    ["1. 2. 3. is a decimal list from 1", ["1.", "2.", "3."], { format: "decimal", text: "%1.", start: 1 }],
    ["a) b) is a lower-letter list with )", ["a)", "b)"], { format: "lowerLetter", text: "%1)", start: 1 }],
    ["(iii) (iv) is lower roman from 3", ["(iii)", "(iv)"], { format: "lowerRoman", text: "(%1)", start: 3 }],
    ["B. C. is upper letter from 2", ["B.", "C."], { format: "upperLetter", text: "%1.", start: 2 }],
    ["bullets make a bullet level", ["•", "•"], { kind: "bullet", text: "•" }],
  ])("%s", (_name, labels, definition) => {
    const m = buildDocumentModel([listPage(labels)]);
    expect(m.lists).toHaveLength(1);
    expect(m.lists[0].definitions[0]).toMatchObject(definition);
    const items = paragraphs(m).filter((p) => p.numbering);
    expect(items.map((p) => [p.numbering, text(p)])).toEqual(labels.map((_, k) => [{ reference: "list-0", level: 0 }, `Item number ${k} of the list`]));
  });

  test.each([
    ["1. 3. (a gap)", ["1.", "3."]],
    ["1.2.1 1.2.2 (multi-level numbers)", ["1.2.1", "1.2.2"]],
    ["a lone bullet", ["•"]],
    ["1. a) (mixed formats on one level)", ["1.", "a)"]],
    ["1. 2) (different closing characters)", ["1.", "2)"]],
  ])("%s stays literal text with a tab", (_name, labels) => {
    const m = buildDocumentModel([listPage(labels)]);
    expect(m.lists).toEqual([]);
    const items = paragraphs(m).filter((p) => p.label);
    expect(items.map(text)).toEqual(labels.map((l, k) => `${l}\tItem number ${k} of the list`));
    expect(items.every((p) => p.numbering === null && p.literalLabel)).toBe(true);
  });

  test.each([
    ["3.", { format: "decimal", value: 3, after: "." }], ["(b)", { format: "lowerLetter", value: 2, before: "(" }],
    ["iv)", { format: "lowerRoman", value: 4 }], ["c.", { format: "lowerLetter", value: 3 }], ["IX.", { format: "upperRoman", value: 9 }],
    ["I.", { format: "upperLetter", value: 9 }], ["1.2.", null], ["1000.", null], ["ab.", null],
  ])("parseEnumerator(%s)", (label, expected) => {
    const parsed = parseEnumerator(label);
    if (expected === null) expect(parsed).toBeNull(); else expect(parsed).toMatchObject(expected);
  });
});

describe("page furniture", () => {
  test("Page N of M in the footers becomes page and pages fields and leaves the body", () => {
    const pages = [1, 2, 3].map((n) => page([
      fullLine(`Body text of page ${n} that runs across the whole text measure.`, 72, 540, 100),
      item("Page", 280, 760), item(String(n), 310, 760, { width: 6 }), item("of", 320, 760, { width: 10 }), item("3", 334, 760, { width: 6 }),
    ]));
    const m = buildDocumentModel(pages);
    expect(m.sections).toHaveLength(1);
    expect(text(m.sections[0].footer!)).toBe("Page {page} of {pages}");
    expect(paragraphs(m).map(text).join(" ")).not.toMatch(/Page \d/);
    expect(paragraphs(m)).toHaveLength(3);
  });

  test.each([
    ["- 1 -", "- {page} -"], ["Page 1", "Page {page}"], ["1 / 1", "{page} / {page}"], ["1", "{page}"],
  ])("a lone page number %j in the bottom band is a footer even on one page", (label, footer) => {
    const m = buildDocumentModel([page([
      fullLine("Body text of the only page that runs across the whole text measure.", 72, 540, 100),
      item(label, 300, 760),
    ])]);
    expect(text(m.sections[0].footer!)).toBe(footer);
    expect(paragraphs(m)).toHaveLength(1);
  });

  test("vertical text in the outer margin is page furniture, written right-aligned in the footer", () => {
    const margin = item("Draft 7", 600, 400, { horizontal: false, angle: -Math.PI / 2, size: 8, width: 30 });
    const m = buildDocumentModel([page([fullLine("Body text of the only page that runs across the whole text measure.", 72, 540, 100), margin])]);
    expect(paragraphs(m).map(text)).toEqual(["Body text of the only page that runs across the whole text measure."]);
    expect(m.sections[0].footer).toMatchObject({ align: "right", indentLeft: 0 });
    expect(text(m.sections[0].footer!)).toBe("Draft 7");
  });

  test("a line repeated on most pages is a header; a one-off line near the top is body", () => {
    const pages = [1, 2, 3, 4].map((n) => page([
      item("ACME Quarterly", 72, 40),
      ...(n === 2 ? [item("Only once", 72, 60)] : []),
      fullLine(`Body text of page ${n} that runs across the whole text measure.`, 72, 540, 120),
    ]));
    const m = buildDocumentModel(pages);
    expect(text(m.sections[0].header!)).toBe("ACME Quarterly");
    expect(paragraphs(m).map(text)).toContain("Only once");
    expect(paragraphs(m).map(text).some((t) => t.includes("ACME"))).toBe(false);
  });
});

describe("joins across pages", () => {
  const body = (words: string) => fullLine(words, 72, 540, 100);
  test.each([
    ["a paragraph broken mid-sentence joins", "the sentence carries on to the next page and", "continues there without a break.", 1],
    ["a full stop followed by a capital does not join", "the sentence ends on the first page here.", "Another paragraph starts on page two.", 2],
    ["a colon before a digit does not join", "the list of figures follows:", "2024 was the year of the launch.", 2],
    ["a full stop before a lower-case word joins", "the abbreviation e.g.", "continues the sentence on the next page.", 1],
  ])("%s", (_name, end, start, count) => {
    const p1 = page([body("An opening line that fills the whole width of the text box."), fullLine(end, 72, 540, 114)]);
    const p2 = page([fullLine(start, 72, 540, 100), fullLine("A last line that also fills the whole width of the text box.", 72, 540, 140)]);
    const m = buildDocumentModel([p1, p2]);
    const texts = paragraphs(m).map(text);
    expect(texts).toHaveLength(count + 1);
    if (count === 1) expect(texts[0]).toContain(`${end} ${start}`);
  });

  test("a short last line on the page ends the paragraph even without a full stop", () => {
    const p1 = page([body("An opening line that fills the whole width of the text box."), item("a short last line", 72, 114)]);
    const p2 = page([fullLine("continues there without a break of any kind at all.", 72, 540, 100), fullLine("A last line that also fills the whole width of the text box.", 72, 540, 140)]);
    expect(paragraphs(buildDocumentModel([p1, p2])).map(text)).toHaveLength(3);
  });

  test("a table continued with a repeated header row becomes one table with a header row", () => {
    const tablePage = (rows: string[][]) => {
      const ys = rows.map((_, k) => 100 + 20 * k).concat(100 + 20 * rows.length);
      return page([
        ...rows.flatMap((r, k) => [item(r[0], 80, 114 + 20 * k), item(r[1], 230, 114 + 20 * k)]),
        fullLine("Text below the table that fills the whole width of the box.", 72, 540, 300),
      ], grid([72, 222, 372], ys));
    };
    const m = buildDocumentModel([
      tablePage([["Name", "Value"], ["Alpha", "1"], ["Beta", "2"]]),
      tablePage([["Name", "Value"], ["Gamma", "3"]]),
    ]);
    const tables = blocks(m).filter((b): b is TableBlock => b.type === "table");
    // The text below the first table stands between the two tables, so they
    // are not the same table; a continued one starts its page.
    expect(tables.length).toBe(2);
    const m2 = buildDocumentModel([
      page([...[["Name", "Value"], ["Alpha", "1"], ["Beta", "2"]].flatMap((r, k) => [item(r[0], 80, 114 + 20 * k), item(r[1], 230, 114 + 20 * k)])], grid([72, 222, 372], [100, 120, 140, 160])),
      page([...[["Name", "Value"], ["Gamma", "3"]].flatMap((r, k) => [item(r[0], 80, 114 + 20 * k), item(r[1], 230, 114 + 20 * k)])], grid([72, 222, 372], [100, 120, 140])),
    ]);
    const joined = blocks(m2).filter((b): b is TableBlock => b.type === "table");
    expect(joined).toHaveLength(1);
    const t = joined[0];
    expect(t.rows.map((r) => r.header)).toEqual([true, false, false, false]);
    expect(t.rows.map((r) => r.cells.map((c) => c.blocks.map((b) => text(b as ParagraphBlock)).join("")))).toEqual([["Name", "Value"], ["Alpha", "1"], ["Beta", "2"], ["Gamma", "3"]]);
    expect(t.rows.map((r) => r.cells.map((c) => c.row))).toEqual([[0, 0], [1, 1], [2, 2], [3, 3]]);
  });
});

describe("reading and styling", () => {
  test("a two-column page with a clear gutter reads the left column before the right", () => {
    // Drawn out of order, so the stream is not trusted and lines are sorted
    // by position: only the gutter keeps the columns apart.
    const scrambled = [0, 5, 1, 6, 2, 7, 3, 8, 4, 9];
    const items = [
      ...scrambled.map((k) => fullLine(`left${k} words in the left column`, 72, 290, 100 + 14 * k)),
      ...scrambled.map((k) => fullLine(`right${k} words in the right column`, 322, 540, 100 + 14 * k)),
    ];
    const m = buildDocumentModel([page(items)]);
    const joined = paragraphs(m).map(text).join(" ");
    const order = [...joined.matchAll(/(left|right)(\d)/g)].map((x) => x[0]);
    expect(order).toEqual([...Array.from({ length: 10 }, (_, k) => `left${k}`), ...Array.from({ length: 10 }, (_, k) => `right${k}`)]);
  });

  // Left column: a short paragraph, then one whose last line is full at the
  // foot; right column: the top line, then more. Baselines 14 apart, as in a
  // column of body text; a short line ends at 200 of a column ending at 290.
  describe("a paragraph running from the left column into the right one", () => {
    const column = (side: "left" | "right", x0: number, x1: number, lines: { text: string; end?: number; size?: number }[]) =>
      lines.map((l, k) => fullLine(`${side}${k} ${l.text}`, x0, l.end ?? x1, 100 + 14 * k, l.size ? { size: l.size } : {}));
    const leftColumn = [
      { text: "opens the page and fills its measure" }, { text: "ends here", end: 200 },
      { text: "starts the long one, which fills" }, { text: "every line of the column down" }, { text: "to the foot of the column and then" },
      { text: "carries on across the gutter to" }, { text: "the other column without a pause" }, { text: "so it is one paragraph split" },
    ];
    const body = (endsShort: boolean) => (endsShort ? [...leftColumn.slice(0, -1), { text: "ends at the foot", end: 200 }] : leftColumn);
    const rightColumn = (top: { text: string; size?: number }) => [top, { text: "and its last line is short", end: 460 }, { text: "a new one starts after that" }, { text: "and goes on for a while" }, { text: "until the column ends", end: 460 }];

    test.each([
      ["joins the full foot line with the top of the next column", body(false), { text: "only by the column break" }, ["left0", "left2", "right2"], 3],
      ["keeps a paragraph that ended at the foot apart", body(true), { text: "only by the column break" }, ["left0", "left2", "right0", "right2"], 4],
      ["keeps a larger heading at the top apart", body(false), { text: "A Heading", size: 16 }, ["left0", "left2", "right0", "right1", "right2"], 5],
    ])("%s", (_name, left, top, starts, count) => {
      const m = buildDocumentModel([page([...column("left", 72, 290, left), ...column("right", 322, 540, rightColumn(top))])]);
      const found = paragraphs(m).map(text);
      expect(found.map((t) => /^(left|right)\d/.exec(t)?.[0])).toEqual(starts);
      expect(found).toHaveLength(count);
      if (count === 3) {
        expect(found[1]).toContain("left7 so it is one paragraph split right0 only by the column break right1 and its last line is short");
        // The joined paragraph keeps the left column's indent, not the right column's offset.
        expect(paragraphs(m)[1].indentLeft).toBe(0);
      }
    });
  });

  test("without a gutter, lines side by side are read across", () => {
    const items = [];
    for (let k = 0; k < 10; k++) {
      items.push(fullLine(`left${k} words in the left column`, 72, 300, 100 + 14 * k));
      items.push(fullLine(`right${k} words in the right column`, 303, 540, 100 + 14 * k));
    }
    const joined = paragraphs(buildDocumentModel([page(items)])).map(text).join(" ");
    expect(joined.indexOf("right0")).toBeLessThan(joined.indexOf("left1"));
  });

  test.each([
    ["a 0.5 rule just below the baseline underlines", 101, { underline: true, strike: false }],
    ["a rule a third of the size above the baseline strikes through", 96, { underline: false, strike: true }],
    ["a rule well below the word does neither", 106, { underline: false, strike: false }],
  ])("%s", (_name, y, expected) => {
    const m = buildDocumentModel([page([item("word", 72, 100, { width: 30 }), item("plain", 110, 100, { width: 30 })], {
      horizontal: [{ y, x0: 71, x1: 103, thickness: 0.5, color: "000000" }],
    })]);
    const runs = paragraphs(m)[0].runs;
    expect(runs.find((r) => r.text.startsWith("word"))).toMatchObject(expected);
    expect(runs.find((r) => r.text.includes("plain"))).toMatchObject({ underline: false, strike: false });
  });

  test("a thick rule under a word is no underline", () => {
    const m = buildDocumentModel([page([item("word", 72, 100, { width: 30 })], { horizontal: [{ y: 101, x0: 71, x1: 103, thickness: 2.5, color: "000000" }] })]);
    expect(paragraphs(m)[0].runs[0].underline).toBe(false);
  });

  test("U+F0B7 bullets drawn as text make a bullet list", () => {
    const m = buildDocumentModel([listPage(["•", "•", "•"])]);
    expect(m.lists[0].definitions[0]).toMatchObject({ kind: "bullet", text: "•" });
  });

  test("default font is the family and size with the most characters", () => {
    const m = buildDocumentModel([page([
      item("A heading", 72, 80, { size: 18, family: "Georgia" }),
      fullLine("Body text written in the body face that has more characters.", 72, 540, 120, { size: 10, family: "Verdana" }),
    ])]);
    expect(m.defaults).toEqual({ font: "Verdana", size: 10 });
    expect(m.fonts.map((f) => f.family).sort()).toEqual(["Georgia", "Verdana"]);
  });

  test("a landscape page starts a new section", () => {
    const m = buildDocumentModel([
      page([fullLine("Portrait page text across the whole measure of the box.", 72, 540, 100)]),
      page([fullLine("Landscape page text across the whole measure of the box.", 72, 770, 100)], { width: 842, height: 595 }),
    ]);
    expect(m.sections.map((s) => [s.width, s.height])).toEqual([[612, 792], [842, 595]]);
  });
});

describe("images", () => {
  const png = new Uint8Array([137, 80, 78, 71]);
  const image = (x0: number, top: number, x1: number, bottom: number, opIndex = 1) =>
    ({ x0, top, x1, bottom, objectId: "img", inline: null, mcid: null, artifact: false, opIndex, data: png, type: "png" as const, pixelWidth: 10, pixelHeight: 10 });

  test("a scanned page loses its full-page image and keeps the recognised text", () => {
    const text = fullLine("Recognised text of the scanned page, drawn invisibly over the picture.", 72, 540, 100, { invisible: true });
    const m = buildDocumentModel([page([text], { images: [image(0, 0, 612, 792)] })]);
    expect(blocks(m).map((b) => b.type)).toEqual(["paragraph"]);
    const plain = buildDocumentModel([page([fullLine("Visible text over a full-page picture that fills the measure.", 72, 540, 100)], { images: [image(0, 0, 612, 792)] })]);
    expect(blocks(plain).find((b) => b.type === "image")).toMatchObject({ floating: "behind" });
  });

  test.each([
    ["a picture between paragraphs is inline and centred", image(256, 150, 356, 250), { floating: "none", align: "center" }],
    ["a picture with two lines beside it floats square", image(72, 150, 172, 250), { floating: "square" }],
    ["a picture drawn after the text over it is in front", image(72, 95, 172, 120, 99), { floating: "front" }],
  ])("%s", (_name, img, expected) => {
    const items = [fullLine("An opening line that fills the whole width of the text box.", 72, 540, 100)];
    if (expected.floating === "square") items.push(fullLine("Text beside the picture on its right.", 200, 540, 180), fullLine("More text beside the picture here.", 200, 540, 200));
    items.push(fullLine("A closing line that fills the whole width of the text box too.", 72, 540, 300));
    items.forEach((i) => { i.opIndex = 5; });
    const m = buildDocumentModel([page(items, { images: [img] })]);
    const found = blocks(m).find((b) => b.type === "image");
    expect(found).toMatchObject(expected);
  });
});

describe("fonts and spacing", () => {
  test.each([
    ["Minion Pro It", { family: "Minion Pro", italic: true, bold: false }],
    ["Minion Pro Bd", { family: "Minion Pro", italic: false, bold: true }],
    ["Minion Pro BoldIt", { family: "Minion Pro", italic: true, bold: true }],
    ["Minion Pro Semibold", { family: "Minion Pro", italic: false, bold: true }],
    ["Minion Pro Display", { family: "Minion Pro Display", italic: false, bold: false }],
  ])("%s folds into its base family", (family, expected) => {
    const styled = fullLine("Styled words set in the variant of the face, long enough.", 72, 540, 130, { family });
    const m = buildDocumentModel([page([fullLine("Plain words set in the base face across the whole measure.", 72, 540, 100, { family: "Minion Pro" }), styled])]);
    const run = paragraphs(m).flatMap((p) => p.runs).find((r) => r.text.startsWith("Styled"))!;
    expect({ family: run.font, italic: run.italic, bold: run.bold }).toEqual(expected);
  });

  test("space before a paragraph is the baseline gap less the line height, half-rounded; under 1 point it is 0", () => {
    const m = buildDocumentModel([page([
      fullLine("First paragraph, one line that fills the whole measure of the box.", 72, 540, 100),
      item("A short second line.", 72, 114),
      fullLine("Second paragraph after a gap, filling the whole measure as well.", 72, 540, 143.3),
      item("Ends it.", 72, 157.3),
      // One line: its height is the natural 12 (size x (ascent - descent)); 12.5 - 12 is under 1.
      item("Third, set one line below.", 72, 169.8),
    ])]);
    const ps = paragraphs(m);
    expect(ps.map((p) => text(p).slice(0, 6))).toEqual(["First ", "Second", "Third,"]);
    // Line height of the second paragraph: its exact spacing, 14.
    expect(ps[1].lineSpacing).toEqual({ exact: 14 });
    expect(ps[1].spaceBefore).toBe(15.5);
    expect(ps[2].spaceBefore).toBe(0);
  });
});
