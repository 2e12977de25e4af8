// The records every subtitle module shares: cues with their styled runs, and
// the formats on either side of a conversion.
import { config } from "../catalogue/formats";

/** The subtitle formats, in the catalogue's order. */
export const SUBTITLE_FORMATS = config.subtitleFormats;

/** The transcript targets a subtitle file converts into. */
export const SUBTITLE_DOCUMENT_FORMATS = [
  "txt", "plain", "html", "md", "markdown", "docx", "pdf", "png", "jpg", "jpeg", "webp", "json", "csv", "tsv",
] as const;

/** Every field optional; absent fields are left out and flags are present only when set. */
export interface SubtitleStyle {
  bold?: boolean;
  italic?: boolean;
  underline?: boolean;
  strike?: boolean;
  color?: string; // "#" and six lower-case hexadecimal digits
  font?: string; // letters, digits, blanks, ".", "_" and "-"; 1 to 80 characters
  size?: number; // pixels, above 0, at most 144
}

export interface SubtitleRun {
  text: string;
  style: SubtitleStyle;
}

export interface SubtitleCue {
  start: number; // whole milliseconds
  end: number; // whole milliseconds, above start
  text: string; // plain text, lines joined by line feeds, never blank
  runs?: SubtitleRun[]; // present when styles were kept; their texts make up text
}

export interface SubtitleStyleSheet {
  styles: Map<string, SubtitleStyle>; // ASS/SSA style name
  classes: Map<string, SubtitleStyle>; // WebVTT class name
  base: SubtitleStyle; // WebVTT ::cue rules without a class
}

export const isSubtitleFormatName = (format: string): boolean => (SUBTITLE_FORMATS as readonly string[]).includes(format);

/** The cue's runs, or one unstyled run of its text. */
export const cueRuns = (cue: SubtitleCue): SubtitleRun[] => cue.runs ?? [{ text: cue.text, style: {} }];
