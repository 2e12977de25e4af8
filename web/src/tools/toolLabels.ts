// What the interface calls each tool: a translated title and the program's
// own name, which is never translated.
import { textKey } from "../i18n/translate";
import type { InstallProgress } from "./records";

export interface ToolLabel {
  title: string;
  program: string;
}

export const TOOL_LABELS: Readonly<Record<string, ToolLabel>> = {
  ffmpeg: { title: textKey("Video & audio"), program: "FFmpeg" },
  magick: { title: textKey("Photos, HEIC & RAW"), program: "ImageMagick" },
  pandoc: { title: textKey("Documents"), program: "Pandoc" },
  libreoffice: { title: textKey("Office files"), program: "LibreOffice" },
  tex: { title: textKey("PDF typesetting"), program: "TeX (TinyTeX)" },
};

/** The label of a tool id; an unknown id is its own title and program. */
export function toolLabel(id: string, translate: (key: string) => string = (key) => key): ToolLabel {
  const label = Object.prototype.hasOwnProperty.call(TOOL_LABELS, id) ? TOOL_LABELS[id] : undefined;
  return label ? { title: translate(label.title), program: label.program } : { title: id, program: id };
}

export const programNames = (ids: readonly string[]): string[] => ids.map((id) => toolLabel(id).program);

export const ACTIVE_PHASES: ReadonlySet<string> = new Set(["downloading", "verifying", "installing", "checking"]);

/** 0..100 from the bytes received, 0 when the size is unknown. */
export function progressPercent(progress: InstallProgress): number {
  return progress.size > 0 ? Math.min(100, Math.round((progress.received / progress.size) * 100)) : 0;
}

export interface ProgressText {
  key: string;
  values?: Record<string, unknown>;
  error?: boolean;
}

/** The text of a progress line by phase; null for a phase without one. */
export function progressText(progress: InstallProgress): ProgressText | null {
  switch (progress.phase) {
    case "downloading":
      return progress.size > 0
        ? { key: textKey("Downloading… {percent}%"), values: { percent: progressPercent(progress) } }
        : { key: textKey("Downloading…") };
    case "verifying":
      return { key: textKey("Checking the download…") };
    case "installing":
      return { key: textKey("Installing…") };
    case "checking":
      return { key: textKey("Testing…") };
    case "done":
      return { key: textKey("Installed") };
    case "cancelled":
      return { key: textKey("Cancelled") };
    case "failed":
      return { key: textKey("Couldn't install: {error}"), values: { error: progress.message }, error: true };
    default:
      return null;
  }
}
