// Reads the colours a piece of page shows from the real style sheets (the
// theme framework's themes and components, and ours) and measures their
// contrast as WCAG 2 defines it. jsdom applies the rules but neither
// inherits custom properties nor resolves var(), so that is done here.
import { readFileSync } from "node:fs";
import { join } from "node:path";

export type Rgba = readonly [number, number, number, number]; // sRGB 0..1, alpha 0..1

const WEB = join(__dirname, "..", "..");
const SHEETS = ["node_modules/daisyui/dist/themes.css", "node_modules/daisyui/dist/styled.css", "src/styles/index.css", "src/preview/preview.css"];
// The framework's base layer (not in the files above) paints the root in the theme's base colours.
const ROOT_RULE = ":root, [data-theme] { background-color: oklch(var(--b1) / 1); color: oklch(var(--bc) / 1); }";

/** Puts the style sheets into the test document once. */
export function loadStyleSheets(): void {
  if (document.getElementById("contrast-sheets")) return;
  const style = document.createElement("style");
  style.id = "contrast-sheets";
  style.textContent = [ROOT_RULE, ...SHEETS.map((path) => readFileSync(join(WEB, path), "utf8"))].join("\n");
  document.head.append(style);
}

function linear(channel: number): number {
  return channel <= 0.04045 ? channel / 12.92 : ((channel + 0.055) / 1.055) ** 2.4;
}

export function relativeLuminance([r, g, b]: Rgba): number {
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

/** WCAG 2 contrast ratio of two opaque colours, from 1 to 21. */
export function contrastRatio(a: Rgba, b: Rgba): number {
  const [hi, lo] = [relativeLuminance(a), relativeLuminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

const clamp = (n: number) => Math.min(1, Math.max(0, n));

function oklchToRgb(l: number, c: number, h: number): [number, number, number] {
  const a = c * Math.cos((h * Math.PI) / 180);
  const b = c * Math.sin((h * Math.PI) / 180);
  const l_ = (l + 0.3963377774 * a + 0.2158037573 * b) ** 3;
  const m_ = (l - 0.1055613458 * a - 0.0638541728 * b) ** 3;
  const s_ = (l - 0.0894841775 * a - 1.291485548 * b) ** 3;
  const lin = [
    4.0767416621 * l_ - 3.3077115913 * m_ + 0.2309699292 * s_,
    -1.2684380046 * l_ + 2.6097574011 * m_ - 0.3413193965 * s_,
    -0.0041960863 * l_ - 0.7034186147 * m_ + 1.707614701 * s_,
  ];
  return lin.map((v) => clamp(v <= 0.0031308 ? 12.92 * v : 1.055 * v ** (1 / 2.4) - 0.055)) as [number, number, number];
}

const number = (text: string, percentScale = 1) => (text.endsWith("%") ? (parseFloat(text) / 100) * percentScale : parseFloat(text));

/** A resolved colour value: #hex, rgb()/rgba(), oklch() or a few keywords; null when it is none of them. */
export function parseColour(value: string): Rgba | null {
  const text = value.trim().toLowerCase();
  if (text === "transparent" || text === "") return [0, 0, 0, 0];
  if (text === "white") return [1, 1, 1, 1];
  if (text === "black") return [0, 0, 0, 1];
  const hex = /^#([0-9a-f]{3}|[0-9a-f]{6})$/.exec(text);
  if (hex) {
    const digits = hex[1].length === 3 ? [...hex[1]].map((d) => d + d) : hex[1].match(/../g)!;
    return [...digits.map((d) => parseInt(d, 16) / 255), 1] as unknown as Rgba;
  }
  const call = /^(rgba?|oklch)\((.*)\)$/.exec(text);
  if (!call) return null;
  const [main, alpha] = call[2].split("/");
  const parts = main.split(/[\s,]+/).filter(Boolean);
  const commaAlpha = call[1] !== "oklch" && parts.length === 4 ? parts.pop() : undefined;
  const a = alpha ?? commaAlpha;
  const opacity = a === undefined ? 1 : number(a.trim());
  if (call[1] === "oklch") {
    const [l, c, h] = [number(parts[0]), number(parts[1], 0.4), parseFloat(parts[2])];
    return [...oklchToRgb(l, c, h), opacity] as unknown as Rgba;
  }
  return [...parts.slice(0, 3).map((p) => number(p, 255) / 255), opacity] as unknown as Rgba;
}

/** A custom property as the element sees it, inherited from its ancestors. */
function customProperty(element: Element, name: string): string | null {
  for (let at: Element | null = element; at; at = at.parentElement) {
    const value = getComputedStyle(at).getPropertyValue(name).trim();
    if (value) return value;
  }
  return null;
}

/** Replaces every var(--name, fallback) in the value, innermost first. */
export function resolveVariables(element: Element, value: string): string {
  let text = value;
  for (let guard = 0; guard < 50 && text.includes("var("); guard++) {
    const start = text.lastIndexOf("var(");
    let depth = 0;
    let end = start + 4;
    for (; end < text.length; end++) {
      if (text[end] === "(") depth++;
      else if (text[end] === ")" && depth-- === 0) break;
    }
    const inner = text.slice(start + 4, end);
    const comma = inner.indexOf(",");
    const name = (comma < 0 ? inner : inner.slice(0, comma)).trim();
    const found = customProperty(element, name) ?? (comma < 0 ? "" : inner.slice(comma + 1).trim());
    text = text.slice(0, start) + found + text.slice(end + 1);
  }
  return text;
}

function colourOf(element: Element, property: "color" | "background-color"): Rgba {
  const style = getComputedStyle(element);
  const raw = property === "color" ? style.color : style.backgroundColor;
  const colour = parseColour(resolveVariables(element, raw));
  if (!colour) throw new Error(`unreadable ${property} of ${element.className}: ${raw}`);
  return colour;
}

const over = (top: Rgba, below: Rgba): Rgba => {
  const a = top[3];
  return [0, 1, 2].map((i) => top[i] * a + below[i] * (1 - a)).concat(1) as unknown as Rgba;
};

/**
 * The colours the user sees for the text of `element`: its text colour and
 * the backdrop behind it, with every background and opacity on the way from
 * the root composited as the engine paints them.
 */
export function shownColours(element: Element): { text: Rgba; background: Rgba } {
  const chain: Element[] = [];
  for (let at: Element | null = element; at; at = at.parentElement) chain.unshift(at);
  const backdrops: Rgba[] = [];
  let backdrop: Rgba = [1, 1, 1, 1];
  for (const at of chain) backdrops.push((backdrop = over(colourOf(at, "background-color"), backdrop)));
  let text = over(colourOf(element, "color"), backdrops[backdrops.length - 1]);
  let background = backdrops[backdrops.length - 1];
  // An element's opacity fades everything inside it into what lies behind it.
  for (let i = chain.length - 1; i > 0; i--) {
    const opacity = Number(getComputedStyle(chain[i]).opacity || "1");
    if (opacity >= 1) continue;
    const behind = backdrops[i - 1];
    text = over([...text.slice(0, 3), opacity] as unknown as Rgba, behind);
    background = over([...background.slice(0, 3), opacity] as unknown as Rgba, behind);
  }
  return { text, background };
}

/** Builds elements from a nesting of `tag.class.class[attr]` steps, innermost last; answers the innermost. */
export function mountChain(steps: readonly string[], text = "Sample text"): HTMLElement {
  let parent: HTMLElement = document.body;
  for (const step of steps) {
    const [, tag, classes = "", attribute] = /^(\w+)((?:\.[\w-]+)*)(?:\[(\w+)\])?$/.exec(step)!;
    const element = document.createElement(tag);
    classes.split(".").filter(Boolean).forEach((c) => element.classList.add(c));
    if (attribute) element.setAttribute(attribute, "");
    parent.append(element);
    parent = element;
  }
  parent.textContent = text;
  return parent;
}
