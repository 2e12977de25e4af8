import { describe, expect, it } from "vitest";
import { translate, translatePieces, translateText } from "./translate";

describe("translate", () => {
  it.each([
    ["de", "Close", undefined, "Schließen"],
    ["en", "Close", undefined, "Close"],
    ["de", "A text no table has", undefined, "A text no table has"],
    ["xx", "Close", undefined, "Close"],
    ["en", "{count} files in {folder}", { count: 0 }, "0 files in {folder}"],
    ["en", "{a}{a} {b}", { a: "x", b: false }, "xx false"],
    // only own properties fill placeholders
    ["en", "{toString} {constructor}", {}, "{toString} {constructor}"],
  ] as const)("%s %j with %j gives %j", (locale, key, values, expected) => {
    expect(translate(locale, key, values)).toBe(expected);
  });

  it("translates an object's source with its own values and passes other keys through", () => {
    expect(translate("de", { source: "Close", values: {} })).toBe("Schließen");
    expect(translate("en", { source: "{n} left", values: { n: 2 } }, { n: 9 })).toBe("2 left");
    const odd = { label: "not a text" };
    expect(translate("de", odd)).toBe(odd);
    expect(translate("de", 12)).toBe(12);
  });

  it("cuts a text at its placeholders, filling only those with values", () => {
    const pieces = translatePieces("en", "Open {link} or {other} now {link}", { link: "L" }, (v, name, i) => ({
      v,
      name,
      i,
    }));
    expect(pieces).toEqual([
      "Open ",
      { v: "L", name: "link", i: 1 },
      " or ",
      "{other}",
      " now ",
      { v: "L", name: "link", i: 5 },
    ]);
    expect(translatePieces("de", "Close", undefined, () => "never")).toEqual(["Schließen"]);
    expect(translateText("de", "Close")).toBe("Schließen");
  });
});
