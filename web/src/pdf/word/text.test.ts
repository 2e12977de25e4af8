import { describe, expect, test } from "vitest";
import { fontTableTraits } from "./fontTables";
import { alternativeFontName, canvasFontDetector, createFontResolver, standInCandidates } from "./fonts";
import { buildTextItems } from "./readPage";
import { keepTextReadable } from "./readPage";
import type { TextItem } from "./pageModel";
import { cleanPdfText, colorText, contrastWithWhite, fontNameTraits, isNearWhite } from "./text";

describe("cleanPdfText", () => {
  test.each([
    ["\uf0b7 item", "• item"],
    ["\uf0a7\uf06e\uf06f\uf0d8\uf0fc\uf076\uf0e8\uf0a8\uf075\uf0b2\uf02d", "▪■□➢✓❖➔◆◆◊–"],
    ["a\uf041b", "ab"],
    ["tab\tkept\nline\rcr", "tab\tkept\nline\rcr"],
    ["ctrl\u0001\u001fgone\u000b", "ctrlgone"],
    ["no\u00a0break", "no break"],
    ["\ufffe\uffffx", "x"],
    ["lone\ud800 high \udc00low", "lone high low"],
    ["pair \ud83d\ude00 kept", "pair \ud83d\ude00 kept"],
  ])("%j -> %j", (input, out) => {
    expect(cleanPdfText(input)).toBe(out);
  });

  test("a text piece drawn with U+F0B7 reads as a bullet item", () => {
    const viewport = { width: 612, height: 792, transform: [1, 0, 0, -1, 0, 792], convertToViewportRectangle: (r: number[]) => r };
    const items = buildTextItems([
      { str: "\uf0b7", dir: "ltr", width: 5, height: 12, transform: [12, 0, 0, 12, 72, 692], fontName: "f1" },
      { str: "\uf041", dir: "ltr", width: 5, height: 12, transform: [12, 0, 0, 12, 90, 692], fontName: "f1" },
      { str: "tiny", dir: "ltr", width: 5, height: 0.4, transform: [0.4, 0, 0, 0.4, 90, 692], fontName: "f1" },
    ], { f1: { fontFamily: "Symbol", ascent: 0, descent: 0.3 } }, viewport);
    expect(items.map((i) => i.str)).toEqual(["•"]);
    expect(items[0]).toMatchObject({ baseline: 100, size: 12, ascent: 0.8, descent: -0.2, top: 100 - 9.6, symbol: true, horizontal: true });
  });
});

describe("colorText", () => {
  test.each([
    ["#1a2B3c", "1A2B3C"],
    [[255, 0, 128], "FF0080"],
    [[300, -4, 12.6], "FF000D"],
    [new Uint8ClampedArray([1, 2, 3]), "010203"],
    [[1, 2], "000000"],
    ["red", "000000"],
    [null, "000000"],
  ])("%j -> %s", (input, out) => {
    expect(colorText(input)).toBe(out);
  });

  test.each([["F3F3F3", true], ["F2FFFF", false], ["FFFFFF", true], ["808080", false]])("near white %s = %s", (c, w) => {
    expect(isNearWhite(c)).toBe(w);
  });
});

describe("fontNameTraits", () => {
  test.each([
    ["ABCDEF+Arial-BoldMT", { family: "Arial", bold: true, italic: false, serif: false }],
    ["TimesNewRomanPS-ItalicMT", { family: "Times New Roman", bold: false, italic: true, serif: true }],
    ["Helvetica-BoldOblique", { family: "Helvetica", bold: true, italic: true }],
    ["Arial,BoldItalic", { family: "Arial", bold: true, italic: true }],
    ["Verdana,Bd", { family: "Verdana", bold: true, italic: false }],
    ["CourierNewPSMT", { family: "Courier New", mono: true }],
    ["NotoSans-Regular", { family: "Noto Sans", serif: false }],
    // Only a lower-case letter before a capital splits the name.
    ["PTSerif-Demi", { family: "PTSerif", bold: true, serif: true }],
    ["Wingdings-Regular", { family: "Wingdings", symbol: true }],
    ["ABCDEF+", { family: "Calibri" }],
    ["Source Sans Pro", { family: "Source Sans Pro", serif: false }],
    // TeX's faces say their class only in their names.
    ["SKTOMI+CMR10", { family: "CMR10", serif: true, mono: false, bold: false, italic: false }],
    ["CMBX12", { family: "CMBX12", serif: true, bold: true, italic: false }],
    ["CMTI10", { family: "CMTI10", serif: true, bold: false, italic: true }],
    ["CMMI7", { family: "CMMI7", serif: true, italic: true }],
    ["CMSY10", { family: "CMSY10", serif: true, bold: false }],
    ["CMSS10", { family: "CMSS10", serif: false, mono: false }],
    ["CMTT10", { family: "CMTT10", serif: false, mono: true }],
    ["SFRM1000", { family: "SFRM1000", serif: true }],
    ["LMRoman10-Regular", { family: "LMRoman10", serif: true, bold: false }],
    ["LMRoman12-Bold", { family: "LMRoman12", serif: true, bold: true }],
    ["LMRomanSlant10-Regular", { serif: true, italic: true }],
    ["LMSans10-Regular", { family: "LMSans10", serif: false }],
    ["LMMono10-Regular", { family: "LMMono10", serif: false, mono: true }],
    ["TeXGyreTermes-Regular", { serif: true }],
    ["NimbusSanL-Regu", { serif: false }],
    // Look-alikes that are no TeX face.
    ["CMYK-Sans", { serif: false }],
  ])("%s", (name, expected) => {
    expect(fontNameTraits(name)).toMatchObject(expected);
  });
});

function sfnt(tables: Record<string, Uint8Array>, cut?: number): Uint8Array {
  const names = Object.keys(tables);
  let size = 12 + names.length * 16;
  const offsets = names.map((n) => { const o = size; size += tables[n].length; return o; });
  const b = new Uint8Array(size);
  const v = new DataView(b.buffer);
  v.setUint32(0, 0x00010000);
  v.setUint16(4, names.length);
  names.forEach((n, k) => {
    for (let i = 0; i < 4; i++) b[12 + k * 16 + i] = n.charCodeAt(i);
    v.setUint32(12 + k * 16 + 8, offsets[k]);
    v.setUint32(12 + k * 16 + 12, tables[n].length);
    b.set(tables[n], offsets[k]);
  });
  return cut === undefined ? b : b.subarray(0, cut);
}

describe("fontTableTraits", () => {
  const os2 = (weight: number, selection: number) => { const t = new Uint8Array(96); const v = new DataView(t.buffer); v.setUint16(4, weight); v.setUint16(62, selection); return t; };
  const head = (style: number) => { const t = new Uint8Array(54); new DataView(t.buffer).setUint16(44, style); return t; };
  const post = (angle: number) => { const t = new Uint8Array(32); new DataView(t.buffer).setInt32(4, Math.round(angle * 65536)); return t; };
  test.each([
    ["weight 700", { "OS/2": os2(700, 0) }, { bold: true }],
    ["weight 599", { "OS/2": os2(599, 0) }, {}],
    ["weight 1001", { "OS/2": os2(1001, 0) }, {}],
    ["selection bit 0", { "OS/2": os2(400, 1) }, { italic: true }],
    ["selection bit 9", { "OS/2": os2(400, 0x200) }, { italic: true }],
    ["head bold and italic", { head: head(3) }, { bold: true, italic: true }],
    ["post angle -12", { post: post(-12) }, { italic: true }],
    ["post angle 2", { post: post(2) }, {}],
  ])("%s", (_name, tables, expected) => {
    expect(fontTableTraits(sfnt(tables as Record<string, Uint8Array>))).toEqual(expected);
  });

  test("a font program cut short inside its tables or directory gives no traits and no throw", () => {
    const full = sfnt({ head: head(3), "OS/2": os2(700, 1) });
    for (const cut of [0, 5, 11, 20, 40, 60]) expect(fontTableTraits(full.subarray(0, cut))).toEqual({});
    // OS/2 cut off at its last byte is skipped; the whole head table still counts.
    expect(fontTableTraits(full.subarray(0, full.length - 1))).toEqual({ bold: true, italic: true });
    expect(fontTableTraits(sfnt({ head: head(0), "OS/2": os2(700, 0) }).subarray(0, 12 + 32 + 54 + 95))).toEqual({});
    const lying = sfnt({ head: head(1) });
    new DataView(lying.buffer).setUint32(12 + 12, 0xffffff);
    expect(fontTableTraits(lying)).toEqual({});
    expect(fontTableTraits(new Uint8Array([1, 2, 3]))).toEqual({});
  });
});

describe("font helpers", () => {
  test.each([
    ["Helvetica", "Arial"], ["TIMES", "Times New Roman"], ["courier", "Courier New"], ["Arial Unicode", "Arial"],
    ["Minion Pro", "Minion"], ["Frutiger LT Std", "Frutiger"], ["Myriad W3", "Myriad"], ["Gill Sans MT", "Gill Sans"],
    ["Avenir ITC Com", "Avenir"], ["Calibri", null], ["Promo", null],
  ])("alternativeFontName(%s) = %s", (name, alt) => {
    expect(alternativeFontName(name)).toBe(alt);
  });

  test.each([
    ["Helvetica", ["Arial", "Helvetica Neue", "Liberation Sans", "Arimo"]],
    ["Times New Roman", ["Times", "Liberation Serif", "Tinos"]],
    ["Calibri", ["Carlito"]],
    ["Unknown Face", []],
  ])("standInCandidates(%s)", (name, list) => {
    expect(standInCandidates(name)).toEqual(list);
  });

  test("the resolver keeps installed fonts, takes the first installed stand-in, and asks once per name", () => {
    const asked: string[] = [];
    const installed = new Set(["Liberation Sans", "Carlito", "Arial"]);
    const resolve = createFontResolver((f) => { asked.push(f); return installed.has(f); });
    expect(resolve("Arial")).toBe("Arial");
    expect(resolve("Helvetica Neue")).toBe("Arial");
    expect(resolve("Calibri")).toBe("Carlito");
    expect(resolve("Nothing")).toBe("Nothing");
    const before = asked.length;
    expect(resolve("Calibri")).toBe("Carlito");
    expect(asked.length).toBe(before);
  });

  test("the canvas detector compares widths with each generic fallback", () => {
    // A canvas whose fonts are "installed" when their width differs by more than 0.5 px.
    const widths: Record<string, number> = { monospace: 900, serif: 800, "sans-serif": 700 };
    const fake = (shift: Record<string, number>) => () => ({
      getContext: () => {
        const ctx = { font: "", measureText: () => {
          const m = /72px (?:"([^"]+)", )?(.+)$/.exec(ctx.font)!;
          return { width: widths[m[2]] + (m[1] ? shift[m[1]] ?? 0 : 0) };
        } };
        return ctx;
      },
    });
    const detect = canvasFontDetector(fake({ Present: 3, Barely: 0.5 }))!;
    expect(detect("Present")).toBe(true);
    expect(detect("Barely")).toBe(false);
    expect(detect("Absent")).toBe(false);
    expect(canvasFontDetector(() => ({ getContext: () => null }))).toBeNull();
  });
});

describe("resolveLayoutFonts", () => {
  test("every font reference takes the resolver's choice; the font list keeps the PDF's name as original", async () => {
    const { resolveLayoutFonts } = await import("./fonts");
    const run = (font: string) => ({ text: "x", font, size: 11, bold: false, italic: false, underline: false, strike: false, color: "000000", vertical: "none" as const, link: null });
    const para = (font: string) => ({ type: "paragraph", runs: [run(font)], label: { text: "•", x0: 0, bodyX: 0, font, drawn: false } }) as never;
    const model = {
      sections: [{ width: 612, height: 792, margins: { left: 0, right: 0, top: 0, bottom: 0 }, firstPage: 0,
        blocks: [para("Helvetica"), { type: "table", rows: [{ cells: [{ blocks: [para("Times")] }] }] } as never], header: para("Helvetica"), footer: null }],
      lists: [{ reference: "list-0", definitions: [{ level: 0, kind: "bullet", text: "•", format: "decimal", start: 1, font: "Times", indent: 0, hanging: 0 }] }],
      defaults: { font: "Helvetica", size: 11 },
      fonts: [{ family: "Helvetica", serif: false, mono: false }, { family: "Arial", serif: false, mono: false }, { family: "Times", serif: true, mono: false }],
    } as never as Parameters<typeof resolveLayoutFonts>[0];
    const map: Record<string, string> = { Helvetica: "Arial", Times: "Liberation Serif" };
    resolveLayoutFonts(model, (f) => map[f] ?? f);
    const s = model.sections[0];
    expect((s.blocks[0] as { runs: Array<{ font: string }> }).runs[0].font).toBe("Arial");
    expect(((s.blocks[1] as never as { rows: Array<{ cells: Array<{ blocks: Array<{ runs: Array<{ font: string }> }> }> }> }).rows[0].cells[0].blocks[0]).runs[0].font).toBe("Liberation Serif");
    expect(s.header!.runs[0].font).toBe("Arial");
    expect(s.header!.label!.font).toBe("Arial");
    expect(model.lists[0].definitions[0].font).toBe("Liberation Serif");
    expect(model.defaults.font).toBe("Arial");
    expect(model.fonts).toEqual([
      { family: "Arial", serif: false, mono: false, original: "Helvetica" },
      { family: "Liberation Serif", serif: true, mono: false, original: "Times" },
    ]);
  });
});

describe("text unreadable on white", () => {
  test.each([
    ["FFFFFF", 1],
    ["000000", 21],
    ["777777", 4.48],
    ["not a colour", 21],
  ])("%s against white: %d", (color, ratio) => expect(contrastWithWhite(color)).toBeCloseTo(ratio, 1));

  const item = (color: string, invisible = false) => ({ str: "x", x0: 10, x1: 30, top: 10, bottom: 20, color, invisible }) as TextItem;
  const box = (x0: number, top: number, x1: number, bottom: number, color = "0000FF") => ({ x0, top, x1, bottom, color });
  test.each([
    // text colour, fills, pictures → colour, background
    ["white on a blue band keeps the band", "FFFFFF", [box(0, 0, 100, 40)], [], "FFFFFF", "0000FF"],
    ["the smallest fill under it wins", "FFFFFF", [box(0, 0, 500, 500, "333333"), box(0, 0, 100, 40)], [], "FFFFFF", "0000FF"],
    ["a fill beside it does not count", "FFFFFF", [box(40, 0, 100, 40)], [], "FFFFFF", undefined],
    ["a light fill under it does not count", "FFFFFF", [box(0, 0, 100, 40, "F8F8F8")], [], "FFFFFF", undefined],
    ["white on a picture turns black", "FFFFFF", [], [box(0, 0, 100, 40)], "000000", undefined],
    ["white on the bare page stays", "FFFFFF", [], [], "FFFFFF", undefined],
    ["readable text on a band is left alone", "777777", [box(0, 0, 100, 40)], [box(0, 0, 100, 40)], "777777", undefined],
  ])("%s", (_name, color, fills, pictures, outColor, background) => {
    const items = [item(color as string)];
    keepTextReadable(items, fills as never, pictures as never);
    expect([items[0]!.color, items[0]!.background]).toEqual([outColor, background]);
  });

  test("invisible text (render mode 3) is never shaded or darkened", () => {
    const items = [item("FFFFFF", true)];
    keepTextReadable(items, [box(0, 0, 100, 40)], [box(0, 0, 100, 40)]);
    expect([items[0]!.color, items[0]!.background]).toEqual(["FFFFFF", undefined]);
  });
});
