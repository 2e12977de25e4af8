// Text cleaning, colour text and font traits taken from a PDF font name.

const PRIVATE_BULLETS: Record<number, string> = {
  0xf0b7: "•", 0xf0a7: "▪", 0xf06e: "■", 0xf06f: "□", 0xf0d8: "➢", 0xf0fc: "✓",
  0xf076: "❖", 0xf0e8: "➔", 0xf0a8: "◆", 0xf075: "◆", 0xf0b2: "◊", 0xf02d: "–",
};

/** True when the text holds a control character that alternate text may repair. */
export function hasControlCharacters(text: string): boolean {
  return /[\u0000-\u0008\u000e-\u001f]/.test(text);
}

/** Maps symbol-font bullets to real ones and drops what no editor can show. */
export function cleanPdfText(text: string): string {
  let out = "";
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    if (code >= 0xd800 && code <= 0xdbff) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        out += text[i] + text[i + 1];
        i++;
      }
      continue;
    }
    if (code >= 0xdc00 && code <= 0xdfff) continue;
    if (code >= 0xf000 && code <= 0xf0ff) {
      out += PRIVATE_BULLETS[code] ?? "";
      continue;
    }
    if (code < 0x20 && code !== 9 && code !== 10 && code !== 13) continue;
    if (code === 0xfffe || code === 0xffff) continue;
    if (code === 0xa0 || code === 0x202f) { out += " "; continue; }
    out += text[i];
  }
  return out;
}

/** Colour as six upper-case hex digits; "000000" for anything unreadable. */
export function colorText(value: unknown): string {
  if (typeof value === "string") {
    const m = /^#([0-9a-fA-F]{6})$/.exec(value);
    return m ? m[1].toUpperCase() : "000000";
  }
  if (Array.isArray(value) || ArrayBuffer.isView(value)) {
    const list = Array.from(value as ArrayLike<number>);
    if (list.length < 3) return "000000";
    return list.slice(0, 3).map((c) => {
      const v = Math.min(255, Math.max(0, Math.round(Number(c) || 0)));
      return v.toString(16).padStart(2, "0").toUpperCase();
    }).join("");
  }
  return "000000";
}

export function isNearWhite(color: string): boolean {
  if (!/^[0-9A-F]{6}$/.test(color)) return false;
  return [0, 2, 4].every((i) => parseInt(color.slice(i, i + 2), 16) > 242);
}

export interface FontNameTraits {
  family: string;
  bold: boolean;
  italic: boolean;
  symbol: boolean;
  serif: boolean;
  mono: boolean;
}

const STYLE_WORDS = "bolditalic|boldoblique|semibolditalic|lightitalic|mediumitalic|semibold|demibold|extrabold|ultrabold|condensed|regular|oblique|italic|medium|narrow|black|heavy|light|roman|thin|bold|book|demi|psmt|mt|ps|it|bd|bi";
const STYLE_PART = new RegExp(`-(?:${STYLE_WORDS})+$`, "i");

/** Traits from a font's PostScript or family name ("ABCDEF+Arial-BoldMT"). */
export function fontNameTraits(rawName: string): FontNameTraits {
  const name = rawName.replace(/^[A-Z]{6}\+/, "");
  const lower = name.toLowerCase();
  const bold = /bold|black|heavy|semibold|demibold|demi\b|demi$|extrabold|ultrabold/.test(lower)
    || /[,-](bd|bi)(?![a-z])/.test(lower);
  const italic = /italic|oblique|kursiv/.test(lower) || /[,-](it|bi)(?![a-z])/.test(lower);
  let family = name.split(",")[0];
  family = family.replace(STYLE_PART, "");
  family = family.replace(/(PSMT|PS|MT)$/, "");
  if (!/\s/.test(family)) family = family.replace(/([a-z])([A-Z])/g, "$1 $2");
  family = family.replace(/\s+/g, " ").trim();
  if (!family) family = "Calibri";
  const f = family.toLowerCase();
  const symbol = /symbol|wingdings|dingbats/.test(f);
  const serif = /times|georgia|garamond|roman|serif|minion|cambria|palatino|book antiqua|baskerville|caslon|didot|bodoni|century|charter|merriweather|libre baskerville/.test(f)
    && !/sans/.test(f);
  const mono = /courier|mono|consol|menlo|inconsolata|andale|lucida console/.test(f);
  return { family, bold, italic, symbol, serif, mono };
}
