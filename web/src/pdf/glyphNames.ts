// Unicode for glyph names: the "uniXXXX"/"uXXXX" forms, plain letters and
// digits, and the names TeX's fonts use (Computer Modern's symbol, math
// italic and extension fonts) that the engine's own list lacks or that a
// PDF leaves out of its ToUnicode map.

// name → code points, one row per code point; names that share it follow it.
const ROWS = `
0021 exclam|0022 quotedbl|0023 numbersign|0024 dollar|0025 percent|0026 ampersand|0027 quotesingle quoteright|0028 parenleft parenleftbig parenleftBig parenleftbigg parenleftBigg
0029 parenright parenrightbig parenrightBig parenrightbigg parenrightBigg|002A asterisk|002B plus|002C comma|002D hyphen|002E period|002F slash slashbig slashBig slashbigg slashBigg
003A colon|003B semicolon|003C less|003D equal|003E greater|003F question|0040 at|005B bracketleft bracketleftbig bracketleftBig bracketleftbigg bracketleftBigg
005C backslash backslashbig backslashBig backslashbigg backslashBigg|005D bracketright bracketrightbig bracketrightBig bracketrightbigg bracketrightBigg
005E asciicircum|005F underscore|0060 grave quoteleft|007B braceleft braceleftbig braceleftBig braceleftbigg braceleftBigg|007C bar vextendsingle
007D braceright bracerightbig bracerightBig bracerightbigg bracerightBigg|007E asciitilde|00A7 section|00AC logicalnot|00B1 plusminus|00B6 paragraph|00B7 periodcentered|00D7 multiply|00F7 divide
02C6 circumflex hatwide hatwider hatwidest|02DC tilde tildewide tildewider tildewidest
0393 Gamma|0394 Delta|0398 Theta|039B Lambda|039E Xi|03A0 Pi|03A3 Sigma|03A5 Upsilon|03A6 Phi|03A8 Psi|03A9 Omega
03B1 alpha|03B2 beta|03B3 gamma|03B4 delta|03B5 epsilon1|03B6 zeta|03B7 eta|03B8 theta|03B9 iota|03BA kappa|03BB lambda|03BC mu|03BD nu|03BE xi|03C0 pi|03C1 rho|03C2 sigma1|03C3 sigma
03C4 tau|03C5 upsilon|03C6 phi1|03C7 chi|03C8 psi|03C9 omega|03D1 theta1|03D5 phi|03D6 pi1|03F1 rho1|03F5 epsilon|0237 dotlessj|0131 dotlessi
2016 bardbl vextenddouble|2020 dagger|2021 daggerdbl|2022 bullet|2032 prime|2113 lscript|2118 weierstrass|211C Rfractur|2111 Ifractur|2135 aleph
2190 arrowleft|2191 arrowup|2192 arrowright|2193 arrowdown|2194 arrowboth|2195 arrowbothv|2196 arrownorthwest|2197 arrownortheast|2198 arrowsoutheast|2199 arrowsouthwest|21A6 mapsto
21BC harpoonleftup|21BD harpoonleftdown|21C0 harpoonrightup|21C1 harpoonrightdown|21D0 arrowdblleft|21D1 arrowdblup|21D2 arrowdblright|21D3 arrowdbldown|21D4 arrowdblboth|21D5 arrowdblbothv
2200 universal|2202 partialdiff|2203 existential|2205 emptyset|2207 nabla gradient|2208 element|220B owner|220F product producttext productdisplay|2210 coproduct coproducttext coproductdisplay
2211 summation summationtext summationdisplay|2212 minus|2213 minusplus|2217 asteriskmath|221A radical radicalbig radicalBig radicalbigg radicalBigg radicalbt|221D proportional|221E infinity
2227 logicaland|2228 logicalor|2229 intersection|222A union|222B integral integraltext integraldisplay|222E contintegral contintegraltext contintegraldisplay|223C similar|2240 wreathproduct
2243 similarequal|2248 approxequal|224D equivasymptotic|2261 equivalence|2264 lessequal|2265 greaterequal|226A lessmuch|226B greatermuch|227A precedes|227B follows
2282 propersubset|2283 propersuperset|2286 reflexsubset|2287 reflexsuperset|228E unionmulti|2291 subsetsqequal|2292 supersetsqequal|2293 intersectionsq|2294 unionsq
2295 circleplus|2296 circleminus|2297 circlemultiply|2298 circledivide|2299 circledot|22A2 turnstileleft|22A3 turnstileright|22A4 latticetop|22A5 perpendicular
22C0 logicalandtext logicalanddisplay|22C1 logicalortext logicalordisplay|22C2 intersectiontext intersectiondisplay|22C3 uniontext uniondisplay|22C4 diamondmath|22C6 star
2308 ceilingleft ceilingleftbig ceilingleftBig ceilingleftbigg ceilingleftBigg|2309 ceilingright ceilingrightbig ceilingrightBig ceilingrightbigg ceilingrightBigg
230A floorleft floorleftbig floorleftBig floorleftbigg floorleftBigg|230B floorright floorrightbig floorrightBig floorrightbigg floorrightBigg|2322 slurabove|2323 slurbelow
25B3 triangle|25B7 triangleright|25BD triangleinv|25C1 triangleleft|25CB circlecopyrt|25E6 openbullet|2660 spade|2661 heart|2662 diamond|2663 club|266D flat|266E natural|266F sharp
27E8 angbracketleft angbracketleftbig angbracketleftBig angbracketleftbigg angbracketleftBigg|27E9 angbracketright angbracketrightbig angbracketrightBig angbracketrightbigg angbracketrightBigg
2A00 circledottext circledotdisplay|2A01 circleplustext circleplusdisplay|2A02 circlemultiplytext circlemultiplydisplay|2A04 unionmultitext unionmultidisplay|2A06 unionsqtext unionsqdisplay
0030 zero|0031 one|0032 two|0033 three|0034 four|0035 five|0036 six|0037 seven|0038 eight|0039 nine|0020 space
`;

const TABLE: ReadonlyMap<string, string> = (() => {
  const table = new Map<string, string>();
  for (const row of ROWS.trim().split(/[|\n]/)) {
    const [code, ...names] = row.trim().split(/\s+/);
    for (const name of names) table.set(name, String.fromCodePoint(parseInt(code!, 16)));
  }
  return table;
})();

const fromHex = (hex: string): string | null => {
  const point = parseInt(hex, 16);
  if (!(point >= 0x20) || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) return null;
  return String.fromCodePoint(point);
};

/**
 * The text a glyph name stands for; null when the name says nothing we know.
 * A suffix after the first "." ("summation.alt") is ignored; "uni" names may
 * hold several code points ("uni00410042"), "u" names one of 4 to 6 digits.
 */
export function glyphNameText(rawName: string): string | null {
  const name = rawName.split(".")[0] ?? "";
  if (!name) return null;
  const known = TABLE.get(name);
  if (known !== undefined) return known;
  if (/^[A-Za-z]$/.test(name)) return name;
  const uni = /^uni((?:[0-9A-F]{4})+)$/.exec(name);
  if (uni) {
    let text = "";
    for (let i = 0; i < uni[1]!.length; i += 4) {
      const piece = fromHex(uni[1]!.slice(i, i + 4));
      if (piece === null) return null;
      text += piece;
    }
    return text;
  }
  const u = /^u([0-9A-F]{4,6})$/.exec(name);
  return u ? fromHex(u[1]!) : null;
}
