// Reading subtitle files: the text encoding, timestamps, the cues of each
// format, their plain text and their styled runs.
import { cleanStyle, cueColor, emptyStyleSheet, fontName, fontSize, assColor, NAMED_CUE_COLORS, readAssStyles, readVttStyles, sameStyle } from "./styles";
import { isSubtitleFormatName, type SubtitleCue, type SubtitleRun, type SubtitleStyle, type SubtitleStyleSheet } from "./model";

// ---- encoding ----

const ENCODING_FAILURE = "Subtitle text encoding is not supported. Save as UTF-8 or UTF-16 with a byte-order mark.";

/** UTF-16 when the bytes open with its byte-order mark, else UTF-8; invalid bytes are refused. */
export function decodeSubtitleText(bytes: Uint8Array): string {
  let encoding = "utf-8";
  if (bytes[0] === 0xff && bytes[1] === 0xfe) encoding = "utf-16le";
  else if (bytes[0] === 0xfe && bytes[1] === 0xff) encoding = "utf-16be";
  try {
    return new TextDecoder(encoding, { fatal: true }).decode(bytes);
  } catch {
    throw new Error(ENCODING_FAILURE);
  }
}

// ---- timestamps ----

// Hours are any number of digits; minutes have two digits after hours, and
// one or two without them (WebVTT's "1:02.5" is one minute and 2.5 s).
const TIMESTAMP = /^(?:(\d+):(\d{2})|(\d{1,2})):(\d{2})[.,](\d{1,3})$/;

/** A timestamp in whole milliseconds; hours may be left out only where `hoursOptional`. */
export function parseSubtitleTimestamp(text: string, hoursOptional = false): number {
  const match = TIMESTAMP.exec(text.trim());
  const minutes = Number(match?.[2] ?? match?.[3]);
  const seconds = Number(match?.[4]);
  if (!match || (match[1] === undefined && !hoursOptional) || minutes > 59 || seconds > 59) {
    throw new Error(`Invalid subtitle timestamp: ${text}`);
  }
  const hours = match[1] === undefined ? 0 : Number(match[1]);
  const value = ((hours * 60 + minutes) * 60 + seconds) * 1000 + Number(match[5]!.padEnd(3, "0"));
  if (!Number.isSafeInteger(value)) throw new Error("Subtitle timestamp is too large");
  return value;
}

// ---- plain text ----

const ENTITIES: Record<string, string> = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", nbsp: "\u00a0" };

export function decodeEntities(text: string): string {
  if (!text.includes("&")) return text;
  return text.replace(/&(?:(amp|lt|gt|quot|apos|nbsp)|#(\d+)|#[xX]([0-9a-fA-F]+));/g, (whole, name?: string, dec?: string, hex?: string) => {
    if (name) return ENTITIES[name]!;
    const code = dec !== undefined ? Number(dec) : parseInt(hex!, 16);
    if (!Number.isFinite(code) || code < 1 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return whole;
    return String.fromCodePoint(code);
  });
}

const HTML_BREAK = /<br(?: ?\/)?>/gi;
const CUE_TAG_NAMES = "b|i|u|s|font|c|v|lang|ruby|rt";
const CUE_TAG = new RegExp(`<\\/?(?:${CUE_TAG_NAMES})(?=[ .>])[^>]*>`, "gi");
const TIME_TAG = /<(?:\d{2}:)?\d{2}:\d{2}\.\d{3}>/g;
const ASS_BLOCK = /\{[^}]*\}/g;
const ASS_DRAWING = /\{[^}]*\\p[1-9][^}]*\}/i;

const assEscapes = (text: string) => text.replace(/\\[Nn]/g, "\n").replace(/\\h/g, " ");

/** The plain text of a cue's raw text in its format. */
export function cuePlainText(raw: string, format: string): string {
  switch (format) {
    case "ass":
    case "ssa":
      if (ASS_DRAWING.test(raw)) throw new Error("ASS drawing subtitles cannot be converted to text");
      return assEscapes(raw.replace(ASS_BLOCK, ""));
    case "sbv":
      return raw.replace(/\[br\]/gi, "\n");
    default:
      return decodeEntities(raw.replace(HTML_BREAK, "\n").replace(CUE_TAG, "").replace(TIME_TAG, ""));
  }
}

// ---- runs ----

class RunBuilder {
  readonly runs: SubtitleRun[] = [];
  add(text: string, style: SubtitleStyle): void {
    if (!text) return;
    const last = this.runs[this.runs.length - 1];
    if (last && sameStyle(last.style, style)) last.text += text;
    else this.runs.push({ text, style: cleanStyle(style) });
  }
}

function assRuns(raw: string, base: SubtitleStyle, sheet: SubtitleStyleSheet): SubtitleRun[] {
  const out = new RunBuilder();
  let style: SubtitleStyle = { ...base };
  let at = 0;
  for (const block of raw.matchAll(ASS_BLOCK)) {
    out.add(assEscapes(raw.slice(at, block.index)), style);
    at = block.index! + block[0].length;
    for (const tag of block[0].slice(1, -1).split("\\").slice(1)) {
      let m: RegExpExecArray | null;
      if ((m = /^([bius])(-?\d+)$/.exec(tag))) {
        const on = Number(m[2]) !== 0;
        const key = ({ b: "bold", i: "italic", u: "underline", s: "strike" } as const)[m[1] as "b" | "i" | "u" | "s"];
        style = { ...style, [key]: on };
      } else if ((m = /^1?c(?!lip)(.*)$/.exec(tag))) {
        style = { ...style, color: assColor(m[1]!) ?? base.color };
      } else if (tag.startsWith("fn")) {
        style = { ...style, font: fontName(tag.slice(2)) ?? base.font };
      } else if ((m = /^fs(\d+(?:\.\d+)?)$/.exec(tag))) {
        const size = fontSize(m[1]!);
        if (size !== undefined) style = { ...style, size };
      } else if (tag.startsWith("r")) {
        const name = tag.slice(1).trim();
        style = { ...((name && sheet.styles.get(name)) || base) };
      }
    }
  }
  out.add(assEscapes(raw.slice(at)), style);
  return out.runs;
}

const OPEN_TAG = new RegExp(`^<(${CUE_TAG_NAMES})(?=[ .>])([^>]*)>$`, "i");
const CLOSE_TAG = new RegExp(`^<\\/(${CUE_TAG_NAMES})(?=[ .>])[^>]*>$`, "i");

function fontAttributes(attributes: string, style: SubtitleStyle): SubtitleStyle {
  const next = { ...style };
  for (const m of attributes.matchAll(/([a-z]+)\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'>]+))/gi)) {
    const value = m[2] ?? m[3] ?? m[4] ?? "";
    const name = m[1]!.toLowerCase();
    if (name === "color") {
      const color = cueColor(value);
      if (color) next.color = color;
    } else if (name === "face") {
      const font = fontName(value);
      if (font) next.font = font;
    } else if (name === "size") {
      const size = fontSize(value);
      if (size !== undefined) next.size = size;
    }
  }
  return next;
}

function htmlRuns(raw: string, base: SubtitleStyle, sheet: SubtitleStyleSheet): SubtitleRun[] {
  const out = new RunBuilder();
  let style: SubtitleStyle = { ...base };
  const open: { name: string; saved: SubtitleStyle }[] = [];
  for (const piece of raw.split(/(<[^>]*>)/)) {
    if (!piece) continue;
    if (piece[0] !== "<") {
      out.add(decodeEntities(piece), style);
      continue;
    }
    if (/^<br(?: ?\/)?>$/i.test(piece)) {
      out.add("\n", style);
      continue;
    }
    if (/^<(?:\d{2}:)?\d{2}:\d{2}\.\d{3}>$/.test(piece)) continue;
    let m: RegExpExecArray | null;
    if ((m = OPEN_TAG.exec(piece))) {
      const name = m[1]!.toLowerCase();
      open.push({ name, saved: style });
      if (name === "b") style = { ...style, bold: true };
      else if (name === "i") style = { ...style, italic: true };
      else if (name === "u") style = { ...style, underline: true };
      else if (name === "s") style = { ...style, strike: true };
      else if (name === "font") style = fontAttributes(m[2]!, style);
      else if (name === "c") {
        const classes = (/^[^\s]*/.exec(m[2]!)?.[0] ?? "").split(".").slice(1).filter(Boolean);
        for (const cls of classes) {
          const fromSheet = sheet.classes.get(cls);
          if (fromSheet) style = { ...style, ...fromSheet };
          else if (NAMED_CUE_COLORS.has(cls)) style = { ...style, color: NAMED_CUE_COLORS.get(cls)! };
        }
      }
      continue;
    }
    if ((m = CLOSE_TAG.exec(piece))) {
      const name = m[1]!.toLowerCase();
      for (let i = open.length - 1; i >= 0; i--) {
        if (open[i]!.name !== name) continue;
        style = open[i]!.saved;
        open.length = i;
        break;
      }
      continue;
    }
    // Not a tag of ours: it stays in the text.
    out.add(decodeEntities(piece), style);
  }
  return out.runs;
}

// ---- parsing ----

export interface ParseOptions {
  preserveStyles?: boolean;
}

/** The cues of a subtitle file in file order; throws the failure sentence. */
export function parseSubtitles(text: string, format: string, { preserveStyles = false }: ParseOptions = {}): SubtitleCue[] {
  if (!isSubtitleFormatName(format)) throw new Error(`Unsupported subtitle format: ${format}`);
  const normalized = text.replace(/^\ufeff/, "").replace(/\r\n?/g, "\n").trim();
  const cues: SubtitleCue[] = [];
  const isAss = format === "ass" || format === "ssa";
  const lines = isAss ? normalized.split("\n") : [];
  const blocks = isAss ? [] : normalized.split(/\n(?:[ \t]*\n)+/);
  let sheet = emptyStyleSheet();
  if (preserveStyles && isAss) sheet = readAssStyles(lines);
  if (preserveStyles && format === "vtt") {
    sheet = readVttStyles(blocks.filter((b) => /^STYLE(?:\n|$)/.test(b)).map((b) => b.slice(5)));
  }

  const addCue = (start: number, end: number, raw: string, styleName: string | null) => {
    if (end <= start) throw new Error("A subtitle cue must end after it starts");
    const plain = cuePlainText(raw, format);
    if (plain.trim() === "") throw new Error("A subtitle cue has no text");
    const cue: SubtitleCue = { start, end, text: plain };
    if (preserveStyles) {
      let runs: SubtitleRun[];
      if (isAss) runs = assRuns(raw, sheet.styles.get(styleName || "Default") ?? {}, sheet);
      else if (format === "sbv") runs = [{ text: plain, style: {} }];
      else runs = htmlRuns(raw, sheet.base, sheet);
      cue.runs = runs;
      cue.text = runs.map((r) => r.text).join("");
    }
    cues.push(cue);
  };

  if (isAss) {
    let inEvents = false;
    let fields: string[] | null = null;
    for (const raw of lines) {
      const line = raw.trimStart();
      if (line.startsWith("[")) {
        inEvents = line.trim().toLowerCase() === "[events]";
        continue;
      }
      if (!inEvents) continue;
      const lower = line.slice(0, 9).toLowerCase();
      if (lower.startsWith("format:")) {
        fields = line.slice(7).split(",").map((f) => f.trim().toLowerCase());
      } else if (lower === "dialogue:") {
        const textAt = fields ? fields.length - 1 : -1;
        if (!fields || fields[textAt] !== "text" || !fields.includes("start") || !fields.includes("end")) {
          throw new Error("ASS/SSA Events needs a Format line with Start, End and Text last");
        }
        const values = line.slice(9).trimStart().split(",");
        if (values.length < fields.length) throw new Error("Incomplete ASS/SSA dialogue");
        const start = parseSubtitleTimestamp(values[fields.indexOf("start")]!);
        const end = parseSubtitleTimestamp(values[fields.indexOf("end")]!);
        const styleAt = fields.indexOf("style");
        addCue(start, end, values.slice(textAt).join(","), styleAt >= 0 ? values[styleAt]!.trim() : null);
      }
    }
  } else {
    let first = true;
    for (const block of blocks) {
      if (format === "vtt" && first) {
        first = false;
        if (!/^WEBVTT(?:[ \t\n]|$)/.test(block)) throw new Error("Missing WEBVTT header");
        continue;
      }
      if (format === "vtt" && /^(?:NOTE(?:[ \t\n]|$)|(?:STYLE|REGION)(?:\n|$))/.test(block)) continue;
      const blockLines = block.split("\n");
      const timingAt = format === "sbv" ? 0 : blockLines.findIndex((l) => l.includes("-->"));
      if (timingAt < 0 || timingAt > 1) throw new Error("Invalid subtitle cue: missing timing line");
      const timing = blockLines[timingAt]!;
      let start: number;
      let end: number;
      if (format === "sbv") {
        const m = /^(\d+:\d{2}:\d{2}\.\d{3}),(\d+:\d{2}:\d{2}\.\d{3})$/.exec(timing.trim());
        if (!m) throw new Error(`Invalid subtitle timing: ${timing}`);
        start = parseSubtitleTimestamp(m[1]!);
        end = parseSubtitleTimestamp(m[2]!);
      } else {
        const m = /^(\S+)[ \t]+-->[ \t]+(\S+)(?:[ \t].*)?$/.exec(timing.trim());
        if (!m) throw new Error(`Invalid subtitle timing: ${timing}`);
        start = parseSubtitleTimestamp(m[1]!, format === "vtt");
        end = parseSubtitleTimestamp(m[2]!, format === "vtt");
      }
      addCue(start, end, blockLines.slice(timingAt + 1).join("\n"), null);
    }
  }
  if (cues.length === 0) throw new Error("No subtitle cues found");
  return cues;
}
