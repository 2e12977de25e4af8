// The transcript laid out on A4 page canvases (794 x 1123 CSS pixels drawn
// at scale 2), and a page exported as PNG, JPEG or WebP.
import { checkpoint } from "../converter/session";
import { cueRuns, type SubtitleCue } from "./model";
import { DOCUMENT_TEXT_COLOR, documentColor } from "./styles";
import { documentTimeRange } from "./time";

/** The part of a 2D context the layout uses (so tests can measure text without a real canvas). */
export interface TranscriptContext {
  font: string;
  fillStyle: string | CanvasGradient | CanvasPattern;
  scale(x: number, y: number): void;
  fillRect(x: number, y: number, width: number, height: number): void;
  fillText(text: string, x: number, y: number): void;
  measureText(text: string): { width: number };
  getImageData(x: number, y: number, width: number, height: number): ImageData;
}

export interface TranscriptCanvas {
  width: number;
  height: number;
  getContext(kind: "2d"): TranscriptContext | null;
  toBlob(callback: (blob: Blob | null) => void, type?: string, quality?: number): void;
}

export type CanvasFactory = () => TranscriptCanvas;

export const PAGE_WIDTH = 794;
export const PAGE_HEIGHT = 1123;
export const PAGE_SCALE = 2;
const LEFT = 54;
const RIGHT = 740;
const TEXT_WIDTH = RIGHT - LEFT;
const BOTTOM = 1055;
const FIRST_LINE = 132;

const pageCanvas: CanvasFactory = () => document.createElement("canvas") as unknown as TranscriptCanvas;

/** Splits text into words and the blanks between them, by the platform's word segmentation where there is one. */
function words(text: string): string[] {
  const Segmenter = (Intl as { Segmenter?: typeof Intl.Segmenter }).Segmenter;
  if (Segmenter) return [...new Segmenter(undefined, { granularity: "word" }).segment(text)].map((s) => s.segment);
  return text.split(/(\s+)/).filter(Boolean);
}

/**
 * Lays the cues out on pages and answers the page canvases in order (at
 * least one). Yields to the page between cues, so a cancel stops it there.
 */
export async function subtitleTranscriptPages(
  cues: readonly SubtitleCue[],
  title: string,
  timestamps: boolean,
  createCanvas: CanvasFactory = pageCanvas,
): Promise<TranscriptCanvas[]> {
  const pages: TranscriptCanvas[] = [];
  let canvas!: TranscriptCanvas;
  let ctx!: TranscriptContext;
  let y = FIRST_LINE;

  const newPage = () => {
    canvas = createCanvas();
    canvas.width = PAGE_WIDTH * PAGE_SCALE;
    canvas.height = PAGE_HEIGHT * PAGE_SCALE;
    const context = canvas.getContext("2d");
    if (!context) throw new Error("This browser cannot draw transcript pages");
    ctx = context;
    ctx.scale(PAGE_SCALE, PAGE_SCALE);
    ctx.fillStyle = "#ffffff";
    ctx.fillRect(0, 0, PAGE_WIDTH, PAGE_HEIGHT);
    ctx.font = "bold 25px Arial";
    ctx.fillStyle = DOCUMENT_TEXT_COLOR;
    let shown = title;
    if (ctx.measureText(shown).width > TEXT_WIDTH) {
      const chars = [...shown];
      while (chars.length && ctx.measureText(chars.join("")).width > TEXT_WIDTH) chars.pop();
      shown = `${chars.join("")}…`;
    }
    ctx.fillText(shown, LEFT, 78);
    ctx.fillStyle = "#7254c7";
    ctx.fillRect(LEFT, 98, TEXT_WIDTH, 3);
    ctx.font = "12px Arial";
    ctx.fillStyle = "#6b7280";
    ctx.fillText(String(pages.length + 1), 730, 1093);
    y = FIRST_LINE;
  };
  const emitPage = () => {
    pages.push(canvas);
    newPage();
  };

  newPage();
  for (const cue of cues) {
    await checkpoint();
    if (y + 58 > BOTTOM) emitPage();
    if (timestamps) {
      ctx.font = "12px monospace";
      ctx.fillStyle = "#62518b";
      ctx.fillText(documentTimeRange(cue), LEFT, y);
      y += 24;
    }
    let x = LEFT;
    let lineHeight = 28;
    for (const run of cueRuns(cue)) {
      const { bold, italic, underline, strike, font } = run.style;
      const size = Math.min(24, Math.max(12, run.style.size ?? 16));
      const cssFont = `${italic ? "italic " : ""}${bold ? "bold " : ""}${size}px "${font ?? "Arial"}", sans-serif`;
      const fill = documentColor(run.style.color);
      const setFont = () => {
        ctx.font = cssFont;
        ctx.fillStyle = fill;
      };
      setFont();
      const draw = (piece: string, width: number) => {
        ctx.fillText(piece, x, y);
        if (underline) ctx.fillRect(x, y + 3, width, 1);
        if (strike) ctx.fillRect(x, y - size / 3, width, 1);
        x += width;
        lineHeight = Math.max(lineHeight, size * 1.5);
      };
      const place = (piece: string, width: number, isWord: boolean) => {
        if (isWord && x > LEFT && x + width > RIGHT) {
          x = LEFT;
          y += lineHeight;
          lineHeight = 28;
        }
        if (y + size > BOTTOM) {
          emitPage();
          x = LEFT;
          lineHeight = 28;
          setFont();
        }
        draw(piece, width);
      };
      run.text.split("\n").forEach((line, index) => {
        if (index > 0) {
          x = LEFT;
          y += lineHeight;
          lineHeight = 28;
        }
        for (const word of words(line)) {
          const isWord = word.trim() !== "";
          const width = ctx.measureText(word).width;
          if (isWord && width > TEXT_WIDTH) {
            for (const char of word) place(char, ctx.measureText(char).width, true);
          } else {
            place(word, width, isWord);
          }
        }
      });
    }
    y += lineHeight + 16;
  }
  pages.push(canvas);
  return pages;
}

// ---- export ----

type WebpEncoder = (image: ImageData, options: { quality: number }) => Promise<ArrayBuffer>;
let webpEncoder: WebpEncoder | null = null;

/** Replaces the WebP encoder the fallback uses (Node tests hand in one initialised from the wasm bytes). */
export function setWebpEncoder(encoder: WebpEncoder | null): void {
  webpEncoder = encoder;
}

async function encodeWebp(image: ImageData): Promise<ArrayBuffer> {
  if (!webpEncoder) {
    const module = await import("@jsquash/webp/encode");
    webpEncoder = (data, options) => module.default(data, options);
  }
  return webpEncoder(image, { quality: 95 });
}

/**
 * The page as an image of the MIME type at quality 0.95. A canvas that gives
 * another type for WebP (WebKitGTK gives PNG) is encoded by the page's own
 * WebP encoder.
 */
export async function exportTranscriptCanvas(canvas: TranscriptCanvas, mimeType: string): Promise<Blob> {
  const failure = () => new Error(`This browser cannot export ${mimeType} images`);
  const blob = await new Promise<Blob | null>((resolve) => {
    try {
      canvas.toBlob(resolve, mimeType, 0.95);
    } catch {
      resolve(null);
    }
  });
  if (blob && blob.type === mimeType) return blob;
  if (mimeType !== "image/webp") throw failure();
  try {
    const ctx = canvas.getContext("2d");
    if (!ctx) throw failure();
    const pixels = ctx.getImageData(0, 0, canvas.width, canvas.height);
    return new Blob([await encodeWebp(pixels)], { type: "image/webp" });
  } catch {
    throw failure();
  }
}
