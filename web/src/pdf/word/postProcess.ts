// Package fix-ups after the docx library: run properties in schema order,
// drawing ids unique across parts, and the used fonts declared with fallbacks.
import JSZip from "jszip";
import type { FontEntry } from "./docModel";
import { alternativeFontName } from "./fonts";

export const RUN_PROPERTY_ORDER = [
  "rStyle", "rFonts", "b", "bCs", "i", "iCs", "caps", "smallCaps", "strike", "dstrike", "outline", "shadow", "emboss", "imprint",
  "noProof", "snapToGrid", "vanish", "webHidden", "color", "spacing", "w", "kern", "position", "sz", "szCs", "highlight", "u",
  "effect", "bdr", "shd", "fitText", "vertAlign", "rtl", "cs", "em", "lang", "eastAsianLayout", "specVanish", "oMath",
] as const;

const RANK = new Map<string, number>(RUN_PROPERTY_ORDER.map((n, k) => [n, k]));

/** Splits XML into top-level elements; null when it is not a balanced element sequence. */
function topLevelElements(xml: string): string[] | null {
  const parts: string[] = [];
  const tag = /<(\/?)([A-Za-z_][\w.:-]*)(?:"[^"]*"|'[^']*'|[^'">])*?(\/?)>/g;
  let depth = 0, start = 0, last = 0;
  let m: RegExpExecArray | null;
  while ((m = tag.exec(xml))) {
    if (xml.slice(last, m.index).trim()) return null;
    const closing = m[1] === "/", selfClosing = m[3] === "/";
    if (depth === 0) { if (closing) return null; start = m.index; }
    if (closing) depth--; else if (!selfClosing) depth++;
    if (depth < 0) return null;
    if (depth === 0) parts.push(xml.slice(start, tag.lastIndex));
    last = depth === 0 ? tag.lastIndex : m.index + m[0].length;
    if (depth > 0) last = tag.lastIndex;
  }
  if (depth !== 0 || xml.slice(last).trim()) return null;
  return parts;
}

function localName(element: string): string {
  const m = /^<([\w.:-]+)/.exec(element);
  const name = m ? m[1] : "";
  return name.includes(":") ? name.slice(name.indexOf(":") + 1) : name;
}

/** Sorts the children of every w:rPr into the schema's order. */
export function sortRunProperties(xml: string): string {
  return xml.replace(/<w:rPr>([\s\S]*?)<\/w:rPr>/g, (whole, inner: string) => {
    if (inner.includes("<w:rPr")) return whole;
    const children = topLevelElements(inner);
    if (!children) return whole;
    const sorted = children.map((c, k) => ({ c, k, r: RANK.get(localName(c)) ?? RUN_PROPERTY_ORDER.length }))
      .sort((a, b) => a.r - b.r || a.k - b.k).map((x) => x.c);
    return `<w:rPr>${sorted.join("")}</w:rPr>`;
  });
}

// What a PDF's names and text may hold but no XML document can: a part
// holding one is refused whole by Word and LibreOffice.
const NOT_XML = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]/g;

// Blanks become the plain spaces the runs' own font attributes read as, so
// the table names the fonts the runs ask for.
const escapeAttr = (v: string) =>
  v
    .replace(NOT_XML, "")
    .replace(/[\t\n\r]/g, " ")
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;");

function fontEntry(font: FontEntry): string {
  const alt = font.original && font.original !== font.family ? font.original : alternativeFontName(font.family);
  const family = font.mono ? "modern" : font.serif ? "roman" : "swiss";
  return `<w:font w:name="${escapeAttr(font.family)}">${alt ? `<w:altName w:val="${escapeAttr(alt)}"/>` : ""}`
    + `<w:family w:val="${family}"/><w:pitch w:val="${font.mono ? "fixed" : "variable"}"/></w:font>`;
}

export async function postProcessDocx(bytes: Uint8Array, fonts: FontEntry[]): Promise<Uint8Array> {
  const zip = await JSZip.loadAsync(bytes);
  const parts = Object.keys(zip.files)
    .filter((n) => /^word\/(document|styles|numbering|header\d*|footer\d*)\.xml$/.test(n))
    .sort((a, b) => {
      const rank = (n: string) => (n === "word/document.xml" ? 0 : n.startsWith("word/header") ? 1 : n.startsWith("word/footer") ? 2 : 3);
      return rank(a) - rank(b) || a.localeCompare(b, "en", { numeric: true });
    });
  let docPrId = 1;
  for (const name of parts) {
    let xml = (await zip.file(name)!.async("string")).replace(NOT_XML, "");
    xml = sortRunProperties(xml);
    xml = xml.replace(/(<wp:docPr\b[^>]*?\bid=")(\d+)(")/g, (_, a: string, _id: string, b: string) => `${a}${docPrId++}${b}`);
    zip.file(name, xml);
  }
  const table = zip.file("word/fontTable.xml");
  if (fonts.length && table) {
    const xml = await table.async("string");
    const entries = fonts.map(fontEntry).join("");
    // The library writes an empty table as one self-closing element.
    const filled = xml.includes("</w:fonts>") ? xml.replace("</w:fonts>", `${entries}</w:fonts>`)
      : xml.replace(/<w:fonts\b([^>]*?)\s*\/>/, (_, attrs: string) => `<w:fonts${attrs}>${entries}</w:fonts>`);
    zip.file("word/fontTable.xml", filled);
  }
  return zip.generateAsync({ type: "uint8array", compression: "DEFLATE" });
}
