import { describe, expect, test } from "vitest";
import { markedSequences, repairWithAlternateText } from "./altText";
import type { TextOperation } from "./pageModel";
import { item } from "./pageModel.testkit";

const bytes = (s: string) => new Uint8Array([...s].map((c) => c.charCodeAt(0)));

describe("markedSequences", () => {
  test.each([
    ["inline ActualText with escapes", "/Span <</ActualText (a\\(b\\) \\101\\nc)>> BDC BT (x) Tj ET EMC", [{ tag: "Span", alt: "a(b) A\nc" }]],
    ["UTF-16 hex with byte-order mark", "/Span <</ActualText <FEFF00480069>>> BDC EMC", [{ tag: "Span", alt: "Hi" }]],
    ["UTF-8 with its mark", "/Span <</ActualText <EFBBBFC3A9>>> BDC EMC", [{ tag: "Span", alt: "é" }]],
    ["Latin-1 otherwise", "/Span <</Alt (caf\\351)>> BDC EMC", [{ tag: "Span", alt: "café" }]],
    ["properties without alternate text", "/P <</MCID 3>> BDC EMC", [{ tag: "P", alt: null }]],
    ["named properties from the resources", "/Span /MC0 BDC EMC", [{ tag: "Span", alt: "named" }]],
    ["nested sequences are not top level", "/P <</MCID 0>> BDC /Span <</ActualText (in)>> BDC EMC EMC", [{ tag: "P", alt: null }]],
    ["BMC opens a level without a record", "/Artifact BMC /Span <</ActualText (x)>> BDC EMC EMC /P <<>> BDC EMC", [{ tag: "P", alt: null }]],
    ["operators inside strings and comments do not count", "(BDC EMC) Tj % /X <<>> BDC\n/P <</MCID 1>> BDC EMC", [{ tag: "P", alt: null }]],
    ["inline image data is skipped", "BI /W 2 /H 1 /BPC 8 /CS /G ID \u0000EMC BDC\u00ff EI /P <</MCID 2>> BDC EMC", [{ tag: "P", alt: null }]],
    ["arrays and nested dicts as operands", "/Span <</ActualText (ok) /X [1 2 (3)] /D <</A 1>>>> BDC EMC", [{ tag: "Span", alt: "ok" }]],
  ])("%s", (_name, content, expected) => {
    expect(markedSequences(bytes(content), (n) => (n === "MC0" ? "named" : null))).toEqual(expected);
  });

  test("a stream cut off inside a string or dictionary ends without a throw", () => {
    expect(markedSequences(bytes("/Span <</ActualText (never closed"))).toEqual([]);
    expect(markedSequences(bytes("/P <</MCID 1>> BDC /Span <</ActualText <FEFF00"))).toEqual([{ tag: "P", alt: null }]);
  });
});

const op = (o: Partial<TextOperation>): TextOperation => ({ opIndex: 0, x: 0, x1: 0, y: 100, color: "000000", invisible: false, size: 12, fontName: "f", spans: [], repairs: [], str: "", ...o });

describe("repairWithAlternateText", () => {
  test("unreadable text gets a synthetic item with the alternate text, placed by x", () => {
    const items = [item("Before", 72, 100, { width: 40 }), item("after", 160, 100, { width: 30 })];
    const texts = [op({ x: 120, x1: 150, str: "\u0001\u0002", spans: [0] })];
    const out = repairWithAlternateText(items, texts, ["Span"], [{ tag: "Span", alt: "fixed" }]);
    expect(out.map((i) => [i.str, i.x0, !!i.synthetic])).toEqual([["Before", 72, false], ["fixed", 120, true], ["after", 160, false]]);
    expect(out.map((i) => i.order)).toEqual([0, 1, 2]);
  });

  test("readable raw text is replaced inside the item that holds it", () => {
    const items = [item("the ﬁ rst", 72, 100, { width: 60 })];
    const out = repairWithAlternateText(items, [op({ x: 90, x1: 100, str: "ﬁ ", spans: [0] })], ["Span"], [{ tag: "Span", alt: "fi" }]);
    expect(out[0].str).toBe("the first");
  });

  test.each([
    ["a different tag order", ["Span", "P"], [{ tag: "P", alt: null }, { tag: "Span", alt: "x" }]],
    ["a different count", ["Span"], [{ tag: "Span", alt: "x" }, { tag: "P", alt: null }]],
  ])("nothing changes with %s", (_name, drawn, sequences) => {
    const items = [item("Before", 72, 100, { width: 40 })];
    const out = repairWithAlternateText(items, [op({ x: 120, x1: 150, str: "\u0001", spans: [0] })], drawn, sequences);
    expect(out.map((i) => i.str)).toEqual(["Before"]);
  });
});
