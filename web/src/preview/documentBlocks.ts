// What the text view of a document shows: text, pictures and notices built
// from Markdown, HTML and plain text. Pictures come only from inline base64
// data of raster types or from the page's own object addresses, and text is
// shown as text, so nothing in the document is ever parsed as markup.
import { readWithinLimit } from "./readLimited";

export type DocumentBlock =
  | { text: string }
  | { image: string; alt: string; widthPercent: number }
  | { notice: string };

export interface PreviewResource {
  filename: string;
  url?: string;
}

export const TEXT_LIMIT_CHARACTERS = 100_000;
export const MAX_HTML_IMAGES = 4;
export const NO_TEXT_NOTICE =
  "This output contains no text. Scanned pages need text recognition (OCR) to create editable text.";

export async function readUrlWithinLimit(address: string, limit: number, signal?: AbortSignal): Promise<Blob> {
  const bytes = await readWithinLimit(address, limit, { unreadable: "Could not read this document.", tooLarge: "Document preview exceeds the memory limit." }, signal);
  return new Blob([bytes as Uint8Array<ArrayBuffer>]);
}

const INLINE_IMAGE = /<img\b[^>]*?\ssrc\s*=\s*(["'])(data:image\/(?:png|jpeg|gif|webp|avif|bmp);base64,([^"']*))\1/gi;
const BASE64 = /^[A-Za-z0-9+/=\s]*$/;

export function htmlPreviewBlocks(html: string): DocumentBlock[] {
  const images: DocumentBlock[] = [];
  for (const match of html.matchAll(INLINE_IMAGE)) {
    if (images.length >= MAX_HTML_IMAGES) break;
    if (!BASE64.test(match[3]!)) continue;
    images.push({ image: match[2]!.replace(/\s+/g, ""), alt: "Embedded image", widthPercent: 100 });
  }
  return images.length > 0 ? images : [{ text: html.slice(0, TEXT_LIMIT_CHARACTERS) }];
}

// ![alt](<target> "title") or ![alt](target 'title')
const IMAGE_REFERENCE = /!\[([^\]\n]*)\]\(\s*(?:<([^<>\n]*)>|([^\s()<>]+))(?:\s+(?:"[^"\n]*"|'[^'\n]*'))?\s*\)/g;
const PICTURE_NAME = /\.(?:png|jpe?g|gif|webp|avif|bmp)$/i;

/** The resource a reference names, or null when it must stay text. */
function resolveReference(target: string, resources: readonly PreviewResource[]): string | null {
  let name: string;
  try {
    name = decodeURIComponent(target);
  } catch {
    return null;
  }
  name = name.replace(/^\.\//, "");
  if (!name || /[/\\\0]/.test(name) || !PICTURE_NAME.test(name)) return null;
  const url = resources.find((r) => r.filename === name)?.url;
  return url?.startsWith("blob:") ? url : null;
}

export function markdownPreviewBlocks(markdown: string, resources: readonly PreviewResource[] = []): DocumentBlock[] {
  const blocks: DocumentBlock[] = [];
  let from = 0;
  for (const match of markdown.matchAll(IMAGE_REFERENCE)) {
    const url = resolveReference(match[2] ?? match[3] ?? "", resources);
    if (!url) continue;
    const before = markdown.slice(from, match.index);
    if (before) blocks.push({ text: before });
    blocks.push({ image: url, alt: match[1]!, widthPercent: 100 });
    from = match.index! + match[0].length;
  }
  blocks.push({ text: markdown.slice(from) });
  return blocks;
}

/** The blocks, or only the OCR notice when none holds a picture or visible text. */
export function withTextNotice(blocks: DocumentBlock[]): DocumentBlock[] {
  const shows = blocks.some((b) => "image" in b || ("text" in b && b.text.trim() !== ""));
  return shows ? blocks : [{ notice: NO_TEXT_NOTICE }];
}

export const MARKDOWN_FORMATS = new Set(["md", "markdown"]);

/** The text view of a non-comic document from its bytes. */
export function textDocumentBlocks(bytes: Uint8Array, format: string, resources: readonly PreviewResource[] = []): DocumentBlock[] {
  const text = new TextDecoder().decode(bytes);
  const key = format.toLowerCase();
  if (key === "html") return withTextNotice(htmlPreviewBlocks(text));
  const head = text.slice(0, TEXT_LIMIT_CHARACTERS);
  if (MARKDOWN_FORMATS.has(key)) return withTextNotice(markdownPreviewBlocks(head, resources));
  return withTextNotice([{ text: head }]);
}

/** Byte caps of the text view per format, each within the in-memory limit. */
export const documentReadLimit = (format: string, memoryLimit: number): number => {
  const key = format.toLowerCase();
  const cap = key === "docx" ? 32 : key === "html" ? 128 : 16;
  return Math.min(memoryLimit, cap * 1024 * 1024);
};
