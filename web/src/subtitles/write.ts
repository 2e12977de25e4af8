// Writing cues as SRT, WebVTT, ASS, SSA or SBV, carrying their styling over
// as far as the target holds it.
import { isSubtitleFormatName, cueRuns, type SubtitleCue, type SubtitleRun, type SubtitleStyle } from "./model";
import { subtitleStyleCss } from "./styles";

const two = (n: number) => String(n).padStart(2, "0");
const three = (n: number) => String(n).padStart(3, "0");

/** A timestamp as the format writes it (ASS and SSA round to hundredths); a time before the start is the start, parts of a millisecond round. */
export function formatSubtitleTimestamp(time: number, format: string): string {
  // A shifted cue may begin before zero or between milliseconds; no format can write either.
  const ms = Number.isFinite(time) ? Math.max(0, Math.round(time)) : 0;
  if (format === "ass" || format === "ssa") {
    const centis = Math.round(ms / 10);
    const seconds = Math.floor(centis / 100);
    return `${Math.floor(seconds / 3600)}:${two(Math.floor(seconds / 60) % 60)}:${two(seconds % 60)}.${two(centis % 100)}`;
  }
  const seconds = Math.floor(ms / 1000);
  const hours = Math.floor(seconds / 3600);
  const rest = `${two(Math.floor(seconds / 60) % 60)}:${two(seconds % 60)}`;
  const millis = three(ms % 1000);
  if (format === "srt") return `${two(hours)}:${rest},${millis}`;
  if (format === "sbv") return `${hours}:${rest}.${millis}`;
  return `${two(hours)}:${rest}.${millis}`;
}

const escapeHtml = (text: string) => text.replace(/[&<>"]/g, (c) => (c === "&" ? "&amp;" : c === "<" ? "&lt;" : c === ">" ? "&gt;" : "&quot;"));

/** The run escaped and wrapped in u, then i, then b, for whichever flags are set. */
function wrapFlags(run: SubtitleRun): string {
  let text = escapeHtml(run.text);
  if (run.style.underline) text = `<u>${text}</u>`;
  if (run.style.italic) text = `<i>${text}</i>`;
  if (run.style.bold) text = `<b>${text}</b>`;
  return text;
}

function srtText(cue: SubtitleCue): string {
  return cueRuns(cue)
    .map((run) => {
      let text = wrapFlags(run);
      const { strike, color, font, size } = run.style;
      if (strike) text = `<s>${text}</s>`;
      const attributes = [
        color ? ` color="${color}"` : "",
        font ? ` face="${escapeHtml(font)}"` : "",
        size !== undefined ? ` size="${size}"` : "",
      ].join("");
      return attributes ? `<font${attributes}>${text}</font>` : text;
    })
    .join("");
}

function vttTexts(cues: readonly SubtitleCue[]): { texts: string[]; rules: string[] } {
  const classes = new Map<string, string>();
  const texts = cues.map((cue) =>
    cueRuns(cue)
      .map((run) => {
        const text = wrapFlags(run);
        const { strike, color, font, size } = run.style;
        const css = subtitleStyleCss({ strike, color, font, size } satisfies SubtitleStyle, false);
        if (!css) return text;
        let name = classes.get(css);
        if (!name) {
          name = `style${classes.size + 1}`;
          classes.set(css, name);
        }
        return `<c.${name}>${text}</c>`;
      })
      .join(""),
  );
  return { texts, rules: [...classes].map(([css, name]) => `::cue(.${name}) { ${css} }`) };
}

const bbggrr = (color: string) => `${color.slice(5, 7)}${color.slice(3, 5)}${color.slice(1, 3)}`.toUpperCase();
const ASS_UNSAFE = /[{}]|\\[Nnh]/;

function assText(cue: SubtitleCue): string {
  if (ASS_UNSAFE.test(cue.text) || cue.runs?.some((r) => ASS_UNSAFE.test(r.text))) {
    throw new Error("Literal braces or ASS escape sequences cannot be safely exported to ASS/SSA");
  }
  const lines = (text: string) => text.replace(/\n/g, "\\N");
  if (!cue.runs) return lines(cue.text);
  return cue.runs
    .map(({ text, style }) => {
      const flag = (on: boolean | undefined) => (on ? 1 : 0);
      let block = `{\\rDefault\\b${flag(style.bold)}\\i${flag(style.italic)}\\u${flag(style.underline)}\\s${flag(style.strike)}`;
      if (style.color) block += `\\c&H${bbggrr(style.color)}&`;
      if (style.font) block += `\\fn${style.font}`;
      if (style.size !== undefined) block += `\\fs${style.size}`;
      return `${block}}${lines(text)}`;
    })
    .join("");
}

const ASS_HEADER = [
  "[Script Info]",
  "ScriptType: v4.00+",
  "PlayResX: 640",
  "PlayResY: 480",
  "",
  "[V4+ Styles]",
  "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding",
  "Style: Default,Arial,24,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,2,10,10,10,1",
  "",
  "[Events]",
  "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text",
];
const SSA_HEADER = [
  "[Script Info]",
  "ScriptType: v4.00",
  "PlayResX: 640",
  "PlayResY: 480",
  "",
  "[V4 Styles]",
  "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, TertiaryColour, BackColour, Bold, Italic, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, AlphaLevel, Encoding",
  "Style: Default,Arial,24,16777215,255,0,0,0,0,1,2,0,2,10,10,10,0,1",
  "",
  "[Events]",
  "Format: Marked, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text",
];

/** The cues as a file of the format; throws the failure sentence. */
export function writeSubtitles(cues: readonly SubtitleCue[], format: string): string {
  if (!isSubtitleFormatName(format)) throw new Error(`Unsupported subtitle output: ${format}`);
  const time = (ms: number) => formatSubtitleTimestamp(ms, format);
  switch (format) {
    case "ass":
    case "ssa": {
      const lines = [...(format === "ass" ? ASS_HEADER : SSA_HEADER)];
      const layer = format === "ass" ? "0" : "Marked=0";
      for (const cue of cues) {
        const start = Math.round(cue.start / 10) * 10;
        const end = Math.max(Math.round(cue.end / 10) * 10, start + 10);
        lines.push(`Dialogue: ${layer},${time(start)},${time(end)},Default,,0,0,0,,${assText(cue)}`);
      }
      return `${lines.join("\n")}\n`;
    }
    case "sbv":
      return `${cues
        .map((cue) => {
          if (/\[br\]/i.test(cue.text)) throw new Error("Literal [br] markers cannot be safely exported to SBV");
          return `${time(cue.start)},${time(cue.end)}\n${cue.text}`;
        })
        .join("\n\n")}\n`;
    case "srt":
      return `${cues.map((cue, i) => `${i + 1}\n${time(cue.start)} --> ${time(cue.end)}\n${srtText(cue)}`).join("\n\n")}\n`;
    default: {
      const { texts, rules } = vttTexts(cues);
      const style = rules.length ? `STYLE\n${rules.join("\n")}\n\n` : "";
      return `WEBVTT\n\n${style}${cues.map((cue, i) => `${time(cue.start)} --> ${time(cue.end)}\n${texts[i]}`).join("\n\n")}\n`;
    }
  }
}
