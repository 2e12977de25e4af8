// Edges of filling placeholders: values that are null, keys that are null,
// placeholders side by side or at the ends of the text.
import { describe, expect, it } from "vitest";
import { translate, translatePieces, translateText, type TranslationValues } from "./translate";

const none = null as unknown as TranslationValues;
const piece = (v: unknown, name: string, i: number) => `<${name}=${String(v)}@${i}>`;

describe("placeholders at the edges", () => {
  it.each([
    ["{a}", { a: 1 }, "1"],
    ["{a}{b}", { a: 1, b: 2 }, "12"],
    ["x {a}", { a: 1 }, "x 1"],
    ["{a} x", { a: 1 }, "1 x"],
    ["{a} {missing}", { a: 1 }, "1 {missing}"],
  ])("%j with %j is %j", (text, values, expected) => {
    expect(translateText("en", text, values)).toBe(expected);
  });

  it("takes null values as no values, and passes a null key through", () => {
    expect(translateText("en", "{a} left", none)).toBe("{a} left");
    expect(translate("en", "{a} left", none)).toBe("{a} left");
    expect(translatePieces("en", "{a} left", none, piece)).toEqual(["{a}", " left"]);
    expect(translate("en", null)).toBeNull();
    expect(translate("en", undefined)).toBeUndefined();
  });

  it.each([
    ["{a}{b}", ["<a=1@0>", "<b=2@1>"]],
    ["{a}", ["<a=1@0>"]],
    ["x{a}", ["x", "<a=1@1>"]],
    ["{a}y", ["<a=1@0>", "y"]],
    ["x{a}y{b}z", ["x", "<a=1@1>", "y", "<b=2@3>", "z"]],
    ["plain", ["plain"]],
  ])("cuts %j into %j, without empty pieces", (text, pieces) => {
    expect(translatePieces("en", text, { a: 1, b: 2 }, piece)).toEqual(pieces);
  });
});
