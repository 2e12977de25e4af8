// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { SubtitleCue } from "./model";
import { parseSubtitles } from "./parse";
import { subtitleStyleCss } from "./styles";
import { formatSubtitleTimestamp, writeSubtitles } from "./write";

const ASS_SOURCE =
  "[Events]\nFormat: Layer, Start, End, Style, Text\nDialogue: 0,0:00:01.00,0:00:02.00,Default,Say {\\b1}this{\\b0} now";

describe("formatSubtitleTimestamp", () => {
  it.each([
    [0, "srt", "00:00:00,000"], [3723004, "srt", "01:02:03,004"], [3723004, "vtt", "01:02:03.004"], [3723004, "sbv", "1:02:03.004"],
    [360000000, "srt", "100:00:00,000"], [3723004, "ass", "1:02:03.00"], [3723005, "ssa", "1:02:03.01"], [59995, "ass", "0:01:00.00"],
    [1004, "ass", "0:00:01.00"], [1006, "ass", "0:00:01.01"],
    // Before the start and between milliseconds, as a shifted cue can be.
    [-1, "srt", "00:00:00,000"], [-1500, "vtt", "00:00:00.000"], [-1500, "sbv", "0:00:00.000"], [-1500, "ass", "0:00:00.00"],
    [1500.6, "srt", "00:00:01,501"], [999.5, "vtt", "00:00:01.000"], [-0.4, "srt", "00:00:00,000"],
  ])("%s ms as %s is %s", (ms, format, text) => expect(formatSubtitleTimestamp(ms, format)).toBe(text));
});

describe("writeSubtitles", () => {
  const plain: SubtitleCue[] = [
    { start: 1500, end: 2250, text: "A & <b>\nB \"q\"" },
    { start: 3000, end: 4000, text: "C" },
  ];

  it("writes SRT, VTT and SBV with one empty line between cues and a final line feed", () => {
    expect(writeSubtitles(plain, "srt")).toBe("1\n00:00:01,500 --> 00:00:02,250\nA &amp; &lt;b&gt;\nB &quot;q&quot;\n\n2\n00:00:03,000 --> 00:00:04,000\nC\n");
    expect(writeSubtitles(plain, "vtt")).toBe("WEBVTT\n\n00:00:01.500 --> 00:00:02.250\nA &amp; &lt;b&gt;\nB &quot;q&quot;\n\n00:00:03.000 --> 00:00:04.000\nC\n");
    expect(writeSubtitles(plain, "sbv")).toBe("0:00:01.500,0:00:02.250\nA & <b>\nB \"q\"\n\n0:00:03.000,0:00:04.000\nC\n");
  });

  it("writes ASS and SSA with their headers, hundredths and a cue at least one hundredth long", () => {
    const cues: SubtitleCue[] = [{ start: 1004, end: 1006, text: "Hi\nthere" }];
    expect(writeSubtitles(cues, "ass")).toBe(
      "[Script Info]\nScriptType: v4.00+\nPlayResX: 640\nPlayResY: 480\n\n[V4+ Styles]\n" +
        "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n" +
        "Style: Default,Arial,24,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,2,10,10,10,1\n\n[Events]\n" +
        "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n" +
        "Dialogue: 0,0:00:01.00,0:00:01.01,Default,,0,0,0,,Hi\\Nthere\n",
    );
    expect(writeSubtitles([{ start: 1001, end: 1002, text: "x" }], "ssa")).toBe(
      "[Script Info]\nScriptType: v4.00\nPlayResX: 640\nPlayResY: 480\n\n[V4 Styles]\n" +
        "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, TertiaryColour, BackColour, Bold, Italic, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, AlphaLevel, Encoding\n" +
        "Style: Default,Arial,24,16777215,255,0,0,0,0,1,2,0,2,10,10,10,0,1\n\n[Events]\n" +
        "Format: Marked, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n" +
        "Dialogue: Marked=0,0:00:01.00,0:00:01.01,Default,,0,0,0,,x\n",
    );
  });

  it("carries an ASS bold word into SRT as a b element and the rest plain", () => {
    const cues = parseSubtitles(ASS_SOURCE, "ass", { preserveStyles: true });
    expect(writeSubtitles(cues, "srt")).toBe("1\n00:00:01,000 --> 00:00:02,000\nSay <b>this</b> now\n");
  });

  it("wraps SRT runs in u, i, b, s, then font", () => {
    const cue: SubtitleCue = {
      start: 0, end: 1000, text: "ab",
      runs: [
        { text: "a", style: { bold: true, italic: true, underline: true, strike: true, color: "#ff0000", font: "Noto Sans", size: 20 } },
        { text: "b", style: { size: 12.5 } },
      ],
    };
    expect(writeSubtitles([cue], "srt")).toBe(
      '1\n00:00:00,000 --> 00:00:01,000\n<font color="#ff0000" face="Noto Sans" size="20"><s><b><i><u>a</u></i></b></s></font><font size="12.5">b</font>\n',
    );
  });

  it("gives a red WebVTT class one STYLE rule, style1 with color:#ff0000", () => {
    const vtt = "WEBVTT\n\nSTYLE\n::cue(.alarm) { color: red }\n\n00:01.000 --> 00:02.000\n<c.alarm>Fire</c> now\n\n00:03.000 --> 00:04.000\n<c.red>Again</c>";
    expect(writeSubtitles(parseSubtitles(vtt, "vtt", { preserveStyles: true }), "vtt")).toBe(
      "WEBVTT\n\nSTYLE\n::cue(.style1) { color:#ff0000 }\n\n00:00:01.000 --> 00:00:02.000\n<c.style1>Fire</c> now\n\n00:00:03.000 --> 00:00:04.000\n<c.style1>Again</c>\n",
    );
  });

  it("numbers VTT classes by first use; flags stay tags, strike and font go into the class", () => {
    const cue: SubtitleCue = {
      start: 0, end: 1000, text: "abcd",
      runs: [
        { text: "a", style: { bold: true } },
        { text: "b", style: { italic: true, font: "Arial", size: 30 } },
        { text: "c", style: { strike: true } },
        { text: "d", style: { underline: true, font: "Arial", size: 30 } },
      ],
    };
    expect(writeSubtitles([cue], "vtt")).toBe(
      "WEBVTT\n\nSTYLE\n::cue(.style1) { font-family:'Arial';font-size:30px }\n::cue(.style2) { text-decoration:line-through }\n\n" +
        "00:00:00.000 --> 00:00:01.000\n<b>a</b><c.style1><i>b</i></c><c.style2>c</c><c.style1><u>d</u></c>\n",
    );
  });

  it("writes ASS runs as override blocks from Default", () => {
    const cue: SubtitleCue = {
      start: 0, end: 1000, text: "a\nb",
      runs: [
        { text: "a\n", style: { bold: true, color: "#102030", font: "Noto Sans", size: 20 } },
        { text: "b", style: { strike: true } },
      ],
    };
    expect(writeSubtitles([cue], "ass").split("\n").at(-2)).toBe(
      "Dialogue: 0,0:00:00.00,0:00:01.00,Default,,0,0,0,,{\\rDefault\\b1\\i0\\u0\\s0\\c&H302010&\\fnNoto Sans\\fs20}a\\N{\\rDefault\\b0\\i0\\u0\\s1}b",
    );
  });

  it.each([
    ["ass", "a {brace}", "Literal braces or ASS escape sequences cannot be safely exported to ASS/SSA"],
    ["ssa", "closing } only", "Literal braces or ASS escape sequences cannot be safely exported to ASS/SSA"],
    ["ass", "C:\\new folder", "Literal braces or ASS escape sequences cannot be safely exported to ASS/SSA"],
    ["ass", "a \\h b", "Literal braces or ASS escape sequences cannot be safely exported to ASS/SSA"],
    ["sbv", "one [BR] two", "Literal [br] markers cannot be safely exported to SBV"],
    ["txt", "x", "Unsupported subtitle output: txt"],
  ])("refuses to write %s from %j", (format, text, message) => {
    expect(() => writeSubtitles([{ start: 0, end: 1000, text }], format)).toThrow(message);
  });

  it("writes a lone backslash that is no ASS escape", () => {
    expect(writeSubtitles([{ start: 0, end: 1000, text: "C:\\tmp" }], "ass")).toMatch(/,,C:\\tmp\n$/);
  });

  it.each(["srt", "vtt", "ass", "ssa", "sbv"])("reads back its own %s with the same times, texts and styles", (format) => {
    const source: SubtitleCue[] = [
      { start: 1000, end: 2500, text: "First & <last>\nline two" },
      { start: 3010, end: 4020, text: "bold then plain" },
    ];
    const styled: SubtitleCue[] = [
      source[0]!,
      { ...source[1]!, runs: [{ text: "bold", style: { bold: true, color: "#00ff00" } }, { text: " then plain", style: {} }] },
    ];
    const back = parseSubtitles(writeSubtitles(styled, format), format, { preserveStyles: true });
    expect(back.map((c) => [c.start, c.end, c.text])).toEqual(source.map((c) => [c.start, c.end, c.text]));
    if (format === "sbv") return;
    const runs = back[1]!.runs!.map((r) => ({ text: r.text, bold: !!r.style.bold, color: r.style.color }));
    // ASS cues come back in the Default style's white where they set no colour.
    const plainColor = format === "ass" || format === "ssa" ? "#ffffff" : undefined;
    expect(runs).toEqual([{ text: "bold", bold: true, color: "#00ff00" }, { text: " then plain", bold: false, color: plainColor }]);
  });
});

describe("subtitleStyleCss", () => {
  it.each([
    [{}, false, ""],
    [{ bold: true, italic: true, underline: true, strike: true, color: "#ffffff", font: "Noto Sans", size: 40 }, false,
      "font-weight:700;font-style:italic;text-decoration:underline line-through;color:#ffffff;font-family:'Noto Sans';font-size:40px"],
    [{ bold: true, italic: true, underline: true, strike: true, color: "#ffffff", font: "Noto Sans", size: 40 }, true,
      "font-weight:700;font-style:italic;text-decoration:underline line-through;color:#172033;font-family:'Noto Sans';font-size:24px"],
    [{ strike: true, color: "#ff0000", size: 12 }, true, "text-decoration:line-through;color:#ff0000;font-size:12px"],
  ])("%j (document mode %s)", (style, documentMode, css) => expect(subtitleStyleCss(style, documentMode)).toBe(css));
});
