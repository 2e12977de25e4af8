// Style values (colours, fonts, sizes), the style sheets of WebVTT and
// ASS/SSA files, and the CSS a style becomes.
import type { SubtitleStyle, SubtitleStyleSheet } from "./model";

export const NAMED_CUE_COLORS: ReadonlyMap<string, string> = new Map([
  ["white", "#ffffff"],
  ["black", "#000000"],
  ["red", "#ff0000"],
  ["lime", "#00ff00"],
  ["blue", "#0000ff"],
  ["yellow", "#ffff00"],
  ["cyan", "#00ffff"],
  ["magenta", "#ff00ff"],
  ["green", "#008000"],
  ["orange", "#ffa500"],
  ["gray", "#808080"],
]);

/** The ink of documents: dark text on white paper, so white text is made dark. */
export const DOCUMENT_TEXT_COLOR = "#172033";

/** A colour name, #rrggbb or #rgb; undefined for anything else. */
export function cueColor(value: string): string | undefined {
  const text = value.trim().toLowerCase();
  const named = NAMED_CUE_COLORS.get(text);
  if (named) return named;
  if (/^#[0-9a-f]{6}$/.test(text)) return text;
  if (/^#[0-9a-f]{3}$/.test(text)) return `#${[...text.slice(1)].map((d) => d + d).join("")}`;
  return undefined;
}

/** An ASS colour ("&HAABBGGRR&" or a decimal) as #rrggbb; the alpha is dropped. */
export function assColor(value: string): string | undefined {
  const text = value.trim();
  let number: number;
  const hex = /^&h([0-9a-f]+)&?$/i.exec(text);
  if (hex) {
    if (hex[1]!.length > 8) return undefined;
    number = parseInt(hex[1]!, 16);
  } else if (/^[-+]?\d+$/.test(text)) {
    number = Number(text);
    if (number < 0) number += 2 ** 32;
    if (number < 0 || number > 0xffffffff) return undefined;
  } else {
    return undefined;
  }
  const digits = number.toString(16).padStart(8, "0");
  return `#${digits.slice(6, 8)}${digits.slice(4, 6)}${digits.slice(2, 4)}`;
}

/** A font name reduced to letters, digits, blanks, ".", "_" and "-" (80 at most); undefined when nothing is left. */
export function fontName(value: string): string | undefined {
  const kept = [...value.replace(/[^\p{L}\p{N} ._-]/gu, "").trim()].slice(0, 80).join("").trim();
  return kept || undefined;
}

/** A size in pixels above 0, capped at 144. */
export function fontSize(value: string | number): number | undefined {
  const number = typeof value === "number" ? value : value.trim() === "" ? NaN : Number(value.trim());
  if (!Number.isFinite(number) || number <= 0) return undefined;
  return Math.min(number, 144);
}

/** The style with its unset flags and fields left out. */
export function cleanStyle(style: SubtitleStyle): SubtitleStyle {
  const out: SubtitleStyle = {};
  if (style.bold) out.bold = true;
  if (style.italic) out.italic = true;
  if (style.underline) out.underline = true;
  if (style.strike) out.strike = true;
  if (style.color !== undefined) out.color = style.color;
  if (style.font !== undefined) out.font = style.font;
  if (style.size !== undefined) out.size = style.size;
  return out;
}

export const sameStyle = (a: SubtitleStyle, b: SubtitleStyle): boolean =>
  !!a.bold === !!b.bold &&
  !!a.italic === !!b.italic &&
  !!a.underline === !!b.underline &&
  !!a.strike === !!b.strike &&
  a.color === b.color &&
  a.font === b.font &&
  a.size === b.size;

export const emptyStyleSheet = (): SubtitleStyleSheet => ({ styles: new Map(), classes: new Map(), base: {} });

// ---- WebVTT ----

/** The style of CSS declarations ("color: red; font-weight: bold"). */
export function cssDeclarationsStyle(declarations: string, into: SubtitleStyle = {}): SubtitleStyle {
  const style = { ...into };
  for (const declaration of declarations.split(";")) {
    const colon = declaration.indexOf(":");
    if (colon < 0) continue;
    const property = declaration.slice(0, colon).trim().toLowerCase();
    const value = declaration.slice(colon + 1).trim();
    switch (property) {
      case "color": {
        const color = cueColor(value);
        if (color) style.color = color;
        break;
      }
      case "font-family": {
        const font = fontName(value.replace(/["']/g, ""));
        if (font) style.font = font;
        break;
      }
      case "font-size": {
        const match = /^(\d+(?:\.\d+)?|\.\d+)(?:px|pt)$/i.exec(value);
        const size = match ? fontSize(match[1]!) : undefined;
        if (size !== undefined) style.size = size;
        break;
      }
      case "font-weight":
        if (value.toLowerCase() === "bold" || (/^\d+$/.test(value) && Number(value) >= 600)) style.bold = true;
        break;
      case "font-style":
        if (value.toLowerCase() === "italic") style.italic = true;
        break;
      case "text-decoration": {
        const lower = value.toLowerCase();
        if (lower.includes("underline")) style.underline = true;
        if (lower.includes("line-through")) style.strike = true;
        break;
      }
    }
  }
  return cleanStyle(style);
}

/** Reads the ::cue rules of WebVTT STYLE blocks (given as their CSS text). */
export function readVttStyles(cssBlocks: readonly string[]): SubtitleStyleSheet {
  const sheet = emptyStyleSheet();
  for (const css of cssBlocks) {
    for (const rule of css.matchAll(/::cue(?:\(([^)]*)\))?\s*\{([^}]*)\}/g)) {
      const selector = rule[1];
      if (selector === undefined) {
        sheet.base = cssDeclarationsStyle(rule[2]!, sheet.base);
        continue;
      }
      const cls = /^\s*\.([^\s.()]+)\s*$/.exec(selector);
      if (cls) sheet.classes.set(cls[1]!, cssDeclarationsStyle(rule[2]!));
    }
  }
  return sheet;
}

// ---- ASS / SSA ----

const isNonZero = (value: string | undefined) => value !== undefined && value.trim() !== "" && Number(value) !== 0 && !Number.isNaN(Number(value));

/** Reads the Style lines of "[V4 Styles]" and "[V4+ Styles]" sections. */
export function readAssStyles(lines: readonly string[]): SubtitleStyleSheet {
  const sheet = emptyStyleSheet();
  let inStyles = false;
  let fields: string[] | null = null;
  for (const raw of lines) {
    const line = raw.trimStart();
    if (line.startsWith("[")) {
      const name = line.trim().toLowerCase();
      inStyles = name === "[v4 styles]" || name === "[v4+ styles]";
      fields = null;
      continue;
    }
    if (!inStyles) continue;
    const head = line.slice(0, 6).toLowerCase();
    if (head === "format" && line[6] === ":") {
      fields = line.slice(7).split(",").map((f) => f.trim().toLowerCase());
    } else if (line.slice(0, 5).toLowerCase() === "style" && line[5] === ":" && fields) {
      const values = line.slice(6).trimStart().split(",");
      const field = (name: string) => {
        const at = fields!.indexOf(name);
        return at >= 0 ? values[at] : undefined;
      };
      const name = field("name")?.trim();
      if (!name) continue;
      const style: SubtitleStyle = {
        bold: isNonZero(field("bold")),
        italic: isNonZero(field("italic")),
        underline: isNonZero(field("underline")),
        strike: isNonZero(field("strikeout")),
      };
      const color = field("primarycolour");
      if (color !== undefined) style.color = assColor(color);
      const font = field("fontname");
      if (font !== undefined) style.font = fontName(font);
      const size = field("fontsize");
      if (size !== undefined) style.size = fontSize(size);
      sheet.styles.set(name, cleanStyle(style));
    }
  }
  return sheet;
}

// ---- CSS ----

/** The document colour: none and white become the page's ink. */
export const documentColor = (color: string | undefined): string =>
  !color || color === "#ffffff" ? DOCUMENT_TEXT_COLOR : color;

/**
 * The style as CSS declarations joined by ";" (empty for no style). In
 * document mode white text becomes the page's ink and sizes stop at 24px.
 */
export function subtitleStyleCss(style: SubtitleStyle, documentMode: boolean): string {
  const out: string[] = [];
  if (style.bold) out.push("font-weight:700");
  if (style.italic) out.push("font-style:italic");
  const decoration = [style.underline ? "underline" : "", style.strike ? "line-through" : ""].filter(Boolean);
  if (decoration.length) out.push(`text-decoration:${decoration.join(" ")}`);
  if (style.color) out.push(`color:${documentMode && style.color === "#ffffff" ? DOCUMENT_TEXT_COLOR : style.color}`);
  if (style.font) out.push(`font-family:'${style.font}'`);
  if (style.size !== undefined) out.push(`font-size:${documentMode ? Math.min(style.size, 24) : style.size}px`);
  return out.join(";");
}
