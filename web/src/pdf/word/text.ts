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

/** The contrast ratio of a colour ("RRGGBB") against white, 1 to 21; 21 for anything unreadable. */
export function contrastWithWhite(color: string): number {
  if (!/^[0-9A-F]{6}$/i.test(color)) return 21;
  const channel = (i: number) => {
    const v = parseInt(color.slice(i, i + 2), 16) / 255;
    return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  };
  const luminance = 0.2126 * channel(0) + 0.7152 * channel(2) + 0.0722 * channel(4);
  return 1.05 / (luminance + 0.05);
}

/** Below this contrast against white a text colour cannot be read on a white page. */
export const UNREADABLE_ON_WHITE = 1.5;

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

// TeX's own faces carry their class and style only in their names:
// Computer Modern ("CMR10", "CMBX12", "CMTT10"), the EC ("SFRM1000") and
// Latin Modern ("LMRoman10", "LMMono10") families, and the TeX Gyre and URW
// clones. A face no row names keeps what the general rules say.
const TEX_FACES: readonly { pattern: RegExp; serif: boolean; mono?: boolean }[] = [
  { pattern: /^(?:cm|ec|tc|sf)(?:tt|itt|sltt|tcsc|vtt)\d|^lmmono|^cmu ?typewriter|^texgyrecursor|^nimbusmon/, serif: false, mono: true },
  { pattern: /^(?:cm|ec|sf)(?:ss|ssbx|ssi|ssdc|ssqi?|sx|si)\d|^lmsans|^cmu ?sans|^texgyre(?:heros|adventor)|^nimbussan/, serif: false },
  {
    pattern: /^(?:cm|ec|tc|sf)(?:r|rm|bx|b|ti|sl|mi|mib|sy|bsy|ex|csc|u|bxti|bxsl|fib|dunh|cc|bl|xc|rb|it|st|bi)\d|^lmroman|^latin ?modern ?roman|^cmu ?serif|^texgyre(?:termes|pagella|schola|bonum)|^nimbusrom|^urwpalladio|^stix/,
    serif: true,
  },
];
const TEX_BOLD = /^(?:cm|ec|sf)(?:bx|b|mib|bsy|ssbx|bxti|bxsl|bl|xc|rb|bi)\d|^lmroman\w*?(?:dunh|demi)/;
const TEX_ITALIC = /^(?:cm|ec|sf)(?:ti|sl|mi|mib|bxti|bxsl|itt|sltt|ssi|it|st|bi)\d|^lmromanslant|^lmmonoslant|^lmsansquot\w*oblique/;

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
  const packed = f.replace(/\s+/g, ""); // "LMRoman Slant10" as written, "lmromanslant10" here
  const tex = TEX_FACES.find((face) => face.pattern.test(packed));
  if (tex) {
    return { family, bold: bold || TEX_BOLD.test(packed), italic: italic || TEX_ITALIC.test(packed), symbol, serif: tex.serif, mono: tex.mono ?? false };
  }
  return { family, bold, italic, symbol, serif, mono };
}
