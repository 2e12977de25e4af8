// Transcripts of cues: plain text, JSON, CSV/TSV, Markdown, HTML, Word, PDF
// and page images.
import { readBytes } from "../converter/files";
import { checkpoint } from "../converter/session";
import { cueRuns, SUBTITLE_DOCUMENT_FORMATS, type SubtitleCue } from "./model";
import { documentColor, subtitleStyleCss } from "./styles";
import { documentTime, documentTimeRange } from "./time";
import { exportTranscriptCanvas, subtitleTranscriptPages, type CanvasFactory } from "./transcript";

export interface SubtitleDocument {
  blob: Blob;
  filename: string;
}

const TEXT = "text/plain;charset=utf-8";
const DOCX = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
const IMAGE_TYPES: Record<string, string> = { png: "image/png", jpg: "image/jpeg", jpeg: "image/jpeg", webp: "image/webp" };

const escapeHtml = (text: string) =>
  text.replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]!);

const quoted = (field: string) => `"${field.replace(/"/g, '""')}"`;

function table(cues: readonly SubtitleCue[], separator: string, timestamps: boolean): string {
  const rows = [timestamps ? ["Start", "End", "Text"] : ["Text"]];
  for (const cue of cues) rows.push(timestamps ? [documentTime(cue.start), documentTime(cue.end), cue.text] : [cue.text]);
  return rows.map((row) => `${row.map(quoted).join(separator)}\r\n`).join("");
}

// Every ASCII punctuation mark that starts or closes a construct in CommonMark
// or in Pandoc's reading of it ("1)" lists, "===" headings, "&amp;" entities,
// "$" math, "^" superscripts, "@" citations).
const escapeMarkdown = (text: string) => text.replace(/[\\`*_{}[\]()<>#+.!|~=&$^@-]/g, "\\$&");

function markdown(cues: readonly SubtitleCue[], title: string, timestamps: boolean): string {
  const parts = cues.map((cue) => {
    const text = cueRuns(cue)
      .map(({ text, style }) => {
        let out = escapeMarkdown(text).replace(/\n/g, "  \n");
        if (style.italic) out = `*${out}*`;
        if (style.bold) out = `**${out}**`;
        return out;
      })
      .join("")
      // Blanks that open a line would start a code block; in the text they mean nothing.
      .replace(/(^|\n)[ \t]+/g, "$1");
    return timestamps ? `**${documentTimeRange(cue)}**\n\n${text}` : text;
  });
  return `# ${escapeMarkdown(title).replace(/\n/g, " ")}\n\n${parts.join("\n\n")}\n`;
}

const HTML_STYLE = [
  "body{font:16px/1.6 Arial,sans-serif;color:#172033;background:#fff;max-width:760px;margin:48px auto;padding:0 28px}",
  "h1{font-size:28px;line-height:1.25;overflow-wrap:anywhere;border-bottom:3px solid #7254c7;padding-bottom:18px}",
  ".cue{break-inside:avoid;page-break-inside:avoid;margin-bottom:22px}",
  ".time{font:12px/1.4 monospace;color:#62518b;margin:0 0 5px}",
  ".caption{margin:0;white-space:pre-wrap;overflow-wrap:anywhere}",
  "@media print{body{margin:0;max-width:none}h1{font-size:22px}}",
].join("\n");

function html(cues: readonly SubtitleCue[], title: string, timestamps: boolean): string {
  const sections = cues.map((cue) => {
    const spans = cueRuns(cue)
      .map(({ text, style }) => {
        const css = subtitleStyleCss(style, true);
        return `<span${css ? ` style="${escapeHtml(css)}"` : ""}>${escapeHtml(text).replace(/\n/g, "<br>")}</span>`;
      })
      .join("");
    const time = timestamps ? `<p class="time">${escapeHtml(documentTimeRange(cue))}</p>` : "";
    return `<section class="cue">${time}<p class="caption">${spans}</p></section>`;
  });
  return [
    "<!doctype html>",
    '<html><head><meta charset="utf-8">',
    '<meta name="viewport" content="width=device-width, initial-scale=1">',
    `<title>${escapeHtml(title)}</title>`,
    `<style>\n${HTML_STYLE}\n</style>`,
    "</head><body>",
    `<h1>${escapeHtml(title)}</h1>`,
    ...sections,
    "</body></html>",
    "",
  ].join("\n");
}

async function docx(cues: readonly SubtitleCue[], title: string, timestamps: boolean): Promise<Blob> {
  // Loaded when first needed, so the windows start without the Word library.
  const { Document, HeadingLevel, Packer, Paragraph, TextRun, UnderlineType } = await import("docx");
  const children: InstanceType<typeof Paragraph>[] = [new Paragraph({ text: title, heading: HeadingLevel.TITLE, spacing: { after: 360 } })];
  for (const cue of cues) {
    await checkpoint();
    if (timestamps) {
      children.push(
        new Paragraph({
          keepNext: true,
          spacing: { before: 160, after: 60 },
          children: [new TextRun({ text: documentTimeRange(cue), font: "Calibri", size: 18, color: "62518B" })],
        }),
      );
    }
    const runs: InstanceType<typeof TextRun>[] = [];
    for (const { text, style } of cueRuns(cue)) {
      text.split("\n").forEach((piece, index) => {
        if (index === 0 && !piece) return;
        runs.push(
          new TextRun({
            text: piece,
            break: index > 0 ? 1 : undefined,
            bold: style.bold,
            italics: style.italic,
            underline: style.underline ? { type: UnderlineType.SINGLE } : undefined,
            strike: style.strike,
            color: documentColor(style.color).slice(1).toUpperCase(),
            font: style.font ?? "Calibri",
            size: Math.min(18, style.size ?? 12) * 2,
          }),
        );
      });
    }
    children.push(new Paragraph({ spacing: { after: 220, line: 300 }, children: runs }));
  }
  const document = new Document({
    creator: "Morvane",
    title,
    sections: [{ properties: { page: { margin: { top: 960, bottom: 960, left: 1080, right: 1080 } } }, children }],
  });
  const blob = await Packer.toBlob(document);
  return blob.type === DOCX ? blob : new Blob([blob], { type: DOCX });
}

async function pdf(pages: Blob[], title: string): Promise<Blob> {
  const { PDFDocument } = await import("pdf-lib");
  const document = await PDFDocument.create();
  document.setTitle(title);
  document.setCreator("Morvane");
  for (const page of pages) {
    await checkpoint();
    const image = await document.embedPng(await readBytes(page));
    const target = document.addPage([595.28, 841.89]);
    target.drawImage(image, { x: 0, y: 0, width: 595.28, height: 841.89 });
  }
  return new Blob([(await document.save()) as Uint8Array<ArrayBuffer>], { type: "application/pdf" });
}

export interface DocumentOptions {
  /** Draws the pages of PDFs and images (a real canvas unless given). */
  createCanvas?: CanvasFactory;
}

/** The transcript files of the cues in the format (several for a multi-page image). */
export async function subtitleDocuments(
  cues: readonly SubtitleCue[],
  format: string,
  title: string,
  timestamps = true,
  { createCanvas }: DocumentOptions = {},
): Promise<SubtitleDocument[]> {
  if (!(SUBTITLE_DOCUMENT_FORMATS as readonly string[]).includes(format)) {
    throw new Error(`Unsupported subtitle document format: ${format}`);
  }
  const one = (text: string | Blob, type = TEXT): SubtitleDocument[] => [
    { blob: typeof text === "string" ? new Blob([text], { type }) : text, filename: `${title}.${format}` },
  ];
  switch (format) {
    case "txt":
    case "plain":
      return one(`${cues.map((c) => c.text).join("\n\n")}\n`);
    case "json":
      return one(`${JSON.stringify(cues.map((c) => (timestamps ? { start: c.start, end: c.end, text: c.text } : { text: c.text })), null, 2)}\n`);
    case "csv":
    case "tsv":
      return one(table(cues, format === "csv" ? "," : "\t", timestamps));
    case "md":
    case "markdown":
      return one(markdown(cues, title, timestamps));
    case "html":
      return one(html(cues, title, timestamps), "text/html;charset=utf-8");
    case "docx":
      return one(await docx(cues, title, timestamps));
  }
  const canvases = await subtitleTranscriptPages(cues, title, timestamps, createCanvas);
  if (format === "pdf") {
    const pngs: Blob[] = [];
    for (const canvas of canvases) pngs.push(await exportTranscriptCanvas(canvas, "image/png"));
    return one(await pdf(pngs, title));
  }
  const type = IMAGE_TYPES[format]!;
  const out: SubtitleDocument[] = [];
  for (let i = 0; i < canvases.length; i++) {
    await checkpoint();
    const blob = await exportTranscriptCanvas(canvases[i]!, type);
    const name = canvases.length === 1 ? `${title}.${format}` : `${title}-${String(i + 1).padStart(3, "0")}.${format}`;
    out.push({ blob, filename: name });
  }
  return out;
}
