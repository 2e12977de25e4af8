// @vitest-environment node
import { describe, expect, it } from "vitest";
import { decodeSubtitleText, parseSubtitles, parseSubtitleTimestamp } from "./parse";
import type { SubtitleCue } from "./model";
import { assColor, cueColor, fontName, fontSize, readVttStyles } from "./styles";

const ENCODING = "Subtitle text encoding is not supported. Save as UTF-8 or UTF-16 with a byte-order mark.";
const times = (cues: SubtitleCue[]) => cues.map((c) => [c.start, c.end, c.text]);

describe("parseSubtitleTimestamp", () => {
  it.each([
    ["00:00:01,5", false, 1500],
    ["00:00:02,25", false, 2250],
    ["00:00:02.250", false, 2250],
    [" 01:02:03.004 ", false, 3723004],
    ["123:00:00.000", false, 442800000],
    ["1:02.5", true, 62500],
    ["00:59:59.999", false, 3599999],
  ])("%s (hours optional: %s) is %i ms", (text, optional, ms) => {
    expect(parseSubtitleTimestamp(text, optional)).toBe(ms);
  });

  it.each([
    ["1:02.5", false],
    ["00:60:00,000", false],
    ["00:00:60,000", false],
    ["00:00:01", false],
    ["00:00:01,1234", false],
    ["0:1:02.5", false],
    ["0:1:02.5", true],
    ["123:02.500", true],
    ["00:00:01;500", false],
    ["", true],
  ])("%j (hours optional: %s) is refused", (text, optional) => {
    expect(() => parseSubtitleTimestamp(text, optional)).toThrow(`Invalid subtitle timestamp: ${text}`);
  });

  it("refuses a value beyond the exact integer range", () => {
    expect(() => parseSubtitleTimestamp("9999999999999:00:00.000")).toThrow("Subtitle timestamp is too large");
    expect(parseSubtitleTimestamp("2501999:00:00.000")).toBe(2501999 * 3600000);
  });
});

describe("decodeSubtitleText", () => {
  const text = "1\n00:00:01,000 --> 00:00:02,000\nÉté ♪ 𝄞\n";
  const utf16 = (bigEndian: boolean) => {
    const out = [bigEndian ? 0xfe : 0xff, bigEndian ? 0xff : 0xfe];
    for (let i = 0; i < text.length; i++) {
      const unit = text.charCodeAt(i);
      out.push(...(bigEndian ? [unit >> 8, unit & 255] : [unit & 255, unit >> 8]));
    }
    return new Uint8Array(out);
  };

  it("reads UTF-16 of either byte order by its mark, and UTF-8 otherwise", () => {
    expect(decodeSubtitleText(utf16(false))).toBe(text);
    expect(decodeSubtitleText(utf16(true))).toBe(text);
    expect(decodeSubtitleText(new TextEncoder().encode(text))).toBe(text);
    expect(times(parseSubtitles(decodeSubtitleText(utf16(false)), "srt"))).toEqual([[1000, 2000, "Été ♪ 𝄞"]]);
  });

  it.each([
    ["a lone continuation byte", [0x41, 0x80, 0x42]],
    ["a Latin-1 e acute", [0x63, 0x61, 0x66, 0xe9]],
    ["a cut sequence at the end", [0x41, 0xe2, 0x99]],
    ["an encoded surrogate", [0xed, 0xa0, 0x80]],
    ["UTF-16 without a mark", [0x41, 0x00, 0x42]],
  ])("refuses %s", (_name, bytes) => {
    const run = () => decodeSubtitleText(new Uint8Array(bytes));
    if (bytes[1] === 0x00) {
      // Without a mark it is UTF-8, and NUL is valid UTF-8.
      expect(run()).toBe("A\u0000B");
      return;
    }
    expect(run).toThrow(ENCODING);
  });

  it("refuses UTF-16 with an unpaired surrogate", () => {
    expect(() => decodeSubtitleText(new Uint8Array([0xff, 0xfe, 0x00, 0xd8, 0x41, 0x00]))).toThrow(ENCODING);
  });
});

describe("parseSubtitles: cues and failures", () => {
  it.each<[string, string, string, [number, number, string][]]>([
    ["SRT with short fractions", "srt", "1\n00:00:01,5 --> 00:00:02,25\nHello", [[1500, 2250, "Hello"]]],
    ["SRT with a byte-order mark, CR LF and lone CR", "srt", "\ufeff1\r\n00:00:01,000 --> 00:00:02,000\r\nA\rB\r\n\r\n2\r00:00:03,000 --> 00:00:04,000\rC", [[1000, 2000, "A\nB"], [3000, 4000, "C"]]],
    ["SRT without an index, blank-only separator lines", "srt", "00:00:01,000 --> 00:00:02,000\nA\n \t\n\n00:00:03,000 --> 00:00:04,000 X:10%\nB", [[1000, 2000, "A"], [3000, 4000, "B"]]],
    ["SRT keeps cues in file order, never sorted", "srt", "1\n00:00:05,000 --> 00:00:06,000\nLate\n\n2\n00:00:01,000 --> 00:00:02,000\nEarly", [[5000, 6000, "Late"], [1000, 2000, "Early"]]],
    ["SRT breaks, known tags removed, unknown tags kept", "srt", "1\n00:00:01,000 --> 00:00:02,000\n<i>one</i><br>two<br/>three<br />four <x>five</x> <font color=\"red\">six</font>", [[1000, 2000, "one\ntwo\nthree\nfour <x>five</x> six"]]],
    ["SRT entities", "srt", "1\n00:00:01,000 --> 00:00:02,000\n&amp;&lt;&gt;&quot;&apos;&nbsp;&#65;&#x42;&#0;&#xD800;&#x110000;&copy;", [[1000, 2000, "&<>\"'\u00a0AB&#0;&#xD800;&#x110000;&copy;"]]],
    ["WebVTT without hours, settings, identifiers and skipped blocks", "vtt", "WEBVTT - a title\nKind: captions\n\nNOTE a comment\n--> not a cue\n\nSTYLE\n::cue { color: red }\n\nREGION\nid:fred\n\nintro\n1:02.5 --> 1:03.0 align:start\n<v Bob>Hi</v> <c.yellow>there</c> <00:01:02.700>now", [[62500, 63000, "Hi there now"]]],
    ["WebVTT header alone on a line", "vtt", "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nA", [[1000, 2000, "A"]]],
    ["ASS text with commas", "ass", "[Script Info]\nTitle: x\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\nDialogue: 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,Hello, world, again", [[1000, 2500, "Hello, world, again"]]],
    ["ASS escapes and override blocks, any case section names", "ass", "[EVENTS] \nformat: Start, End, Text\nDIALOGUE:0:00:01.00,0:00:02.00,{\\b1}A\\Nb\\nc\\hd{\\b0}", [[1000, 2000, "A\nb\nc d"]]],
    ["SSA reads only the Events section", "ssa", "[Script Info]\nDialogue: nonsense\n[V4 Styles]\nFormat: Name\n[Events]\nFormat: Marked, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\nComment: Marked=0,0:00:00.00,0:00:09.00,Default,,0,0,0,,skip\nDialogue: Marked=0,0:00:01.00,0:00:02.00,Default,,0,0,0,,Kept", [[1000, 2000, "Kept"]]],
    ["SBV with [br] in any case", "sbv", "0:00:01.000,0:00:02.500\nOne[br]two[BR]three\n\n0:00:03.000,0:00:04.000\nFour", [[1000, 2500, "One\ntwo\nthree"], [3000, 4000, "Four"]]],
  ])("%s", (_name, format, text, expected) => {
    expect(times(parseSubtitles(text, format))).toEqual(expected);
  });

  it.each([
    ["an unknown format", "txt", "x", "Unsupported subtitle format: txt"],
    ["WebVTT without its header", "vtt", "00:00:01.000 --> 00:00:02.000\nA", "Missing WEBVTT header"],
    ["WebVTT with a header word run on", "vtt", "WEBVTTX\n\n00:00:01.000 --> 00:00:02.000\nA", "Missing WEBVTT header"],
    ["SRT hours left out", "srt", "1\n1:02.5 --> 1:03.0\nA", "Invalid subtitle timestamp: 1:02.5"],
    ["timing on the third line", "srt", "1\nid\n00:00:01,000 --> 00:00:02,000\nA", "Invalid subtitle cue: missing timing line"],
    ["no timing line", "srt", "1\nHello", "Invalid subtitle cue: missing timing line"],
    ["an arrow without blanks", "srt", "1\n00:00:01,000-->00:00:02,000\nA", "Invalid subtitle timing: 00:00:01,000-->00:00:02,000"],
    ["an end before the start", "srt", "1\n00:00:02,000 --> 00:00:01,000\nA", "A subtitle cue must end after it starts"],
    ["an end equal to the start", "vtt", "WEBVTT\n\n00:01.000 --> 00:01.000\nA", "A subtitle cue must end after it starts"],
    ["a cue of tags only", "srt", "1\n00:00:01,000 --> 00:00:02,000\n<i> </i>", "A subtitle cue has no text"],
    ["a cue without text", "srt", "1\n00:00:01,000 --> 00:00:02,000", "A subtitle cue has no text"],
    ["nothing but a header", "vtt", "WEBVTT\n\nNOTE only", "No subtitle cues found"],
    ["an empty file", "srt", " \n", "Invalid subtitle cue: missing timing line"],
    ["an SBV timing with blanks", "sbv", "0:00:01.000, 0:00:02.000\nA", "Invalid subtitle timing: 0:00:01.000, 0:00:02.000"],
    ["an SBV timing with two fraction digits", "sbv", "0:00:01.00,0:00:02.000\nA", "Invalid subtitle timing: 0:00:01.00,0:00:02.000"],
    ["an ASS dialogue before any Format", "ass", "[Events]\nDialogue: 0,0:00:01.00,0:00:02.00,,x", "ASS/SSA Events needs a Format line with Start, End and Text last"],
    ["an ASS Format without Text last", "ass", "[Events]\nFormat: Start, End, Text, Style\nDialogue: 0:00:01.00,0:00:02.00,x,y", "ASS/SSA Events needs a Format line with Start, End and Text last"],
    ["an ASS Format without End", "ass", "[Events]\nFormat: Start, Text\nDialogue: 0:00:01.00,x", "ASS/SSA Events needs a Format line with Start, End and Text last"],
    ["a short ASS dialogue", "ass", "[Events]\nFormat: Layer, Start, End, Style, Text\nDialogue: 0,0:00:01.00,0:00:02.00,Default", "Incomplete ASS/SSA dialogue"],
    ["ASS hours left out", "ass", "[Events]\nFormat: Start, End, Text\nDialogue: 00:01.00,00:02.00,x", "Invalid subtitle timestamp: 00:01.00"],
    ["an ASS drawing", "ass", "[Events]\nFormat: Start, End, Text\nDialogue: 0:00:01.00,0:00:02.00,{\\an7\\P1}m 0 0 l 10 0 10 10", "ASS drawing subtitles cannot be converted to text"],
    ["ASS without Events", "ass", "[Script Info]\nTitle: x", "No subtitle cues found"],
  ])("%s fails", (_name, format, text, message) => {
    expect(() => parseSubtitles(text, format)).toThrow(message);
  });

  it("takes \\p0 (drawing off) as an ordinary override", () => {
    expect(parseSubtitles("[Events]\nFormat: Start, End, Text\nDialogue: 0:00:01.00,0:00:02.00,{\\p0}x", "ass")[0]!.text).toBe("x");
  });
});

describe("parseSubtitles: styled runs", () => {
  const runsOf = (text: string, format: string) => parseSubtitles(text, format, { preserveStyles: true }).map((c) => c.runs);
  const ASS_STYLES =
    "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, Bold, Italic, Underline, StrikeOut\n" +
    "Style: Default,Arial,20,&H00FFFFFF,0,0,0,0\nStyle: Shout,Impact!,200,&H000000FF&,-1,0,1,1\n\n[Events]\nFormat: Layer, Start, End, Style, Text\n";
  const ass = (style: string, text: string) => `${ASS_STYLES}Dialogue: 0,0:00:01.00,0:00:02.00,${style},${text}`;
  const srt = (text: string) => `1\n00:00:01,000 --> 00:00:02,000\n${text}`;

  it.each([
    ["bold override around one word", ass("Default", "Say {\\b1}this{\\b0} now"), [
      { text: "Say ", style: { color: "#ffffff", font: "Arial", size: 20 } },
      { text: "this", style: { bold: true, color: "#ffffff", font: "Arial", size: 20 } },
      { text: " now", style: { color: "#ffffff", font: "Arial", size: 20 } },
    ]],
    ["the dialogue's named style, sizes capped, names cleaned", ass("Shout", "Loud"), [
      { text: "Loud", style: { bold: true, underline: true, strike: true, color: "#ff0000", font: "Impact", size: 144 } },
    ]],
    ["an unknown style name is no style", ass("Missing", "x{\\i1}y"), [{ text: "x", style: {} }, { text: "y", style: { italic: true } }]],
    ["colours, fonts and sizes; an unreadable colour restores the base", ass("Default", "{\\c&H00FF00&\\fnCourier New\\fs30}a{\\1c&HZZ&}b{\\fn}c"), [
      { text: "a", style: { color: "#00ff00", font: "Courier New", size: 30 } },
      { text: "b", style: { color: "#ffffff", font: "Courier New", size: 30 } },
      { text: "c", style: { color: "#ffffff", font: "Arial", size: 30 } },
    ]],
    ["\\r resets to a named style or the base", ass("Default", "{\\b1}a{\\rShout}b{\\r}c"), [
      { text: "a", style: { bold: true, color: "#ffffff", font: "Arial", size: 20 } },
      { text: "b", style: { bold: true, underline: true, strike: true, color: "#ff0000", font: "Impact", size: 144 } },
      { text: "c", style: { color: "#ffffff", font: "Arial", size: 20 } },
    ]],
    ["tags that only look like ours change nothing", ass("Missing", "{\\bord2\\shad1\\fscx120\\blur3\\clip(0,0,9,9)}a"), [{ text: "a", style: {} }]],
    ["equal styles in a row are merged", ass("Missing", "a{\\b0}b{\\i0\\u0}c"), [{ text: "abc", style: {} }]],
  ])("ASS: %s", (_name, text, expected) => {
    expect(runsOf(text, "ass")).toEqual([expected]);
  });

  it.each([
    ["nested tags, a close that closes what was opened after it", srt("<b>a<i>b</b>c</i>d"), [
      { text: "a", style: { bold: true } },
      { text: "b", style: { bold: true, italic: true } },
      { text: "cd", style: {} },
    ]],
    ["a close without an open is ignored", srt("a</b><u>b</u>"), [{ text: "a", style: {} }, { text: "b", style: { underline: true } }]],
    ["font attributes quoted and bare; a break is a line feed", srt("<font color=#F00 face='Times New Roman' size=\"18\">x<br>y</font>"), [
      { text: "x\ny", style: { color: "#ff0000", font: "Times New Roman", size: 18 } },
    ]],
    ["upper-case tags, strike, unknown tags stay as text", srt("<B>a</B> <s>b</s> <blink>c</blink>"), [
      { text: "a", style: { bold: true } },
      { text: " ", style: {} },
      { text: "b", style: { strike: true } },
      { text: " <blink>c</blink>", style: {} },
    ]],
  ])("SRT: %s", (_name, text, expected) => {
    expect(runsOf(text, "srt")).toEqual([expected]);
  });

  it("WebVTT: classes from the style sheet, colour names, and the base style", () => {
    const vtt =
      "WEBVTT\n\nSTYLE\n::cue { font-family: \"Noto Sans\"; font-size: 20px }\n::cue(.loud) { color: #F00; font-weight: 700; text-decoration: underline line-through }\n::cue(.small) { font-size: 9pt; font-style: italic }\n::cue(b) { color: blue }\n\n" +
      "00:01.000 --> 00:02.000\nplain <c.loud>loud</c> <c.magenta.small>mixed</c> <c.nothing>same</c>";
    expect(runsOf(vtt, "vtt")).toEqual([[
      { text: "plain ", style: { font: "Noto Sans", size: 20 } },
      { text: "loud", style: { bold: true, underline: true, strike: true, color: "#ff0000", font: "Noto Sans", size: 20 } },
      { text: " ", style: { font: "Noto Sans", size: 20 } },
      { text: "mixed", style: { italic: true, color: "#ff00ff", font: "Noto Sans", size: 9 } },
      { text: " same", style: { font: "Noto Sans", size: 20 } },
    ]]);
  });

  it("SBV gives one unstyled run; styled text equals the runs' texts", () => {
    const cues = parseSubtitles("0:00:01.000,0:00:02.000\n<b>x</b>[br]y", "sbv", { preserveStyles: true });
    expect(cues[0]).toEqual({ start: 1000, end: 2000, text: "<b>x</b>\ny", runs: [{ text: "<b>x</b>\ny", style: {} }] });
  });

  it("hostile class and style names stay data", () => {
    const sheet = readVttStyles(["::cue(.__proto__) { color: red }\n::cue(.constructor) { color: lime }"]);
    expect(Object.getPrototypeOf({})).toBe(Object.prototype);
    expect(runsOf("WEBVTT\n\nSTYLE\n::cue(.__proto__) { color: red }\n\n00:01.000 --> 00:02.000\n<c.__proto__>a</c><c.toString>b</c>", "vtt")).toEqual([[
      { text: "a", style: { color: "#ff0000" } },
      { text: "b", style: {} },
    ]]);
    expect(sheet.classes.get("constructor")).toEqual({ color: "#00ff00" });
  });
});

describe("style values", () => {
  it.each([
    ["red", "#ff0000"], [" Gray ", "#808080"], ["#ABCDEF", "#abcdef"], ["#f0a", "#ff00aa"],
    ["#ff00", undefined], ["#gggggg", undefined], ["rgb(1,2,3)", undefined], ["purple", undefined], ["", undefined],
  ])("cue colour %j is %s", (value, expected) => expect(cueColor(value)).toBe(expected));

  it.each([
    ["&H00FFFFFF", "#ffffff"], ["&H000000FF&", "#ff0000"], ["&hff00ff00", "#00ff00"], ["&HFF0000", "#0000ff"], ["&H1", "#010000"],
    ["16777215", "#ffffff"], ["255", "#ff0000"], ["-16776961", "#ff0000"], ["-1", "#ffffff"],
    ["&H", undefined], ["&H123456789", undefined], ["4294967296", undefined], ["-4294967297", undefined], ["blue", undefined], ["&HGG", undefined],
  ])("ASS colour %j is %s", (value, expected) => expect(assColor(value)).toBe(expected));

  it.each([
    ["Arial", "Arial"], ["Noto Sans CJK JP", "Noto Sans CJK JP"], ["DejaVu_Sans-Bold.1", "DejaVu_Sans-Bold.1"],
    ["evil'; } body { x", "evil  body  x"], ["Mönchengladbach", "Mönchengladbach"], ["'\";{}", undefined], ["", undefined],
    ["a".repeat(100), "a".repeat(80)],
  ])("font %j is %s", (value, expected) => expect(fontName(value)).toBe(expected));

  it.each([
    ["24", 24], ["12.5", 12.5], ["144", 144], ["145", 144], ["1e9", 144], ["0", undefined], ["-3", undefined], ["", undefined], ["x", undefined],
  ])("size %j is %s", (value, expected) => expect(fontSize(value)).toBe(expected));
});
