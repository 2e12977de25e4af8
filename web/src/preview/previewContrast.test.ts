// The preview's texts and the results' "Saved" read in both themes: their
// colours come from the real style sheets and keep WCAG's 4.5:1.
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { saveButtonClass } from "../converter/saveButton";
import { contrastRatio, loadStyleSheets, mountChain, parseColour, shownColours, type Rgba } from "../theme/contrast.testkit";

const colour = (text: string) => parseColour(text)!;

describe("the contrast measure", () => {
  it.each([
    ["#000000", "#ffffff", 21],
    ["#ffffff", "#ffffff", 1],
    ["#1F2937", "#111111", 1.29],
    ["#777777", "#ffffff", 4.48],
    ["oklch(100% 0 0)", "#000", 21],
    ["oklch(62.8% 0.2577 29.23)", "#ffffff", 4.0],
    ["rgba(0, 0, 0, 1)", "rgb(255, 255, 255)", 21],
  ])("%s on %s is %d:1", (a, b, ratio) => {
    expect(contrastRatio(colour(a), colour(b))).toBeCloseTo(ratio, 1);
  });

  it("reads the alpha of each notation", () => {
    expect(colour("oklch(50% 0.1 200 / 0.2)")[3]).toBeCloseTo(0.2);
    expect(colour("rgba(10, 20, 30, 0.5)")[3]).toBe(0.5);
    expect(colour("transparent")[3]).toBe(0);
    expect(parseColour("hsl(0 0% 0%)")).toBeNull();
  });
});

const EDITOR = ["div.portable-editor", "div.portable-media.mixed"];
const BEFORE = [...EDITOR, "div.portable-source", "div.portable-source-frame", "div.portable-document"];
const AFTER = [...EDITOR, "div.portable-after", "div.portable-document"];
const UPDATING = [...EDITOR, "div.portable-after", "div.portable-document.updating"];
const SAVED = `button.${saveButtonClass(true).split(" ").join(".")}[disabled]`;

// Every text the preview and the results' button draw, nested as the views nest them.
const PAIRS: ReadonlyArray<readonly [string, readonly string[]]> = [
  ["a text preview", [...BEFORE, "div.portable-document-content", "pre"]],
  ["a text preview of the output", [...AFTER, "div.portable-document-content", "pre"]],
  ["a document notice", [...AFTER, "div.portable-document-content", "p"]],
  ["a document caption", [...BEFORE, "p.portable-document-caption"]],
  ["a document failure", [...AFTER, "p.portable-document-status"]],
  ["an updating document's caption", [...UPDATING, "p.portable-document-caption"]],
  ["the updating placeholder", [...EDITOR, "div.portable-after", "span.portable-updating"]],
  ["the preview message", ["div.portable-editor", "p.portable-preview-message"]],
  ["the saved button", [SAVED]],
];

describe.each(["light", "dark"])("in the %s theme", (theme) => {
  beforeAll(() => loadStyleSheets());
  afterEach(() => document.body.replaceChildren());

  it.each(PAIRS)("%s keeps 4.5:1", (_what, chain) => {
    document.documentElement.dataset.theme = theme;
    const { text, background } = shownColours(mountChain(chain));
    expect(contrastRatio(text, background)).toBeGreaterThanOrEqual(4.5);
  });

  it("measures the dimmed look of a plain disabled button as unreadable", () => {
    // The framework's own disabled button, which "Saved" was drawn with before.
    document.documentElement.dataset.theme = theme;
    const { text, background } = shownColours(mountChain(["button.btn[disabled]"]));
    expect(contrastRatio(text, background)).toBeLessThan(3);
  });
});

describe("pictures and pages in the box", () => {
  beforeAll(() => loadStyleSheets());
  afterEach(() => document.body.replaceChildren());

  it("shows a picture's transparent parts as a checkerboard, before and after", () => {
    for (const chain of [[...EDITOR, "div.portable-source", "div.portable-source-frame", "img"], [...EDITOR, "div.portable-after", "img"]]) {
      const style = getComputedStyle(mountChain(chain, ""));
      expect(style.backgroundImage.match(/linear-gradient\(45deg/g)).toHaveLength(2);
      expect(parseColour(style.backgroundColor)).toEqual<Rgba>([1, 1, 1, 1]);
    }
  });

  it("scales a PDF page's bitmap into the room left, whole", () => {
    const canvas = getComputedStyle(mountChain([...BEFORE, "canvas"], ""));
    expect(canvas.objectFit).toBe("contain");
    expect(parseFloat(canvas.minHeight)).toBe(0);
    expect(canvas.flexGrow || canvas.flex).toMatch(/^1/);
  });
});
