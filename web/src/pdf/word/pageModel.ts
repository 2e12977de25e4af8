// The page model: what one PDF page draws, in points of the page's viewport
// at scale 1 with y growing downwards. Built by readPage, consumed by layout.

export interface TextItem {
  str: string;
  x0: number;
  x1: number;
  baseline: number;
  top: number;
  bottom: number;
  size: number;
  ascent: number;
  descent: number;
  angle: number;
  horizontal: boolean;
  rtl: boolean;
  family: string;
  bold: boolean;
  italic: boolean;
  symbol: boolean;
  serif: boolean;
  mono: boolean;
  color: string;
  /** The fill the text is drawn on, when the text cannot be read without it. */
  background?: string;
  invisible: boolean;
  mcid: string | null;
  artifact: boolean;
  order: number;
  whitespace: boolean;
  underline?: boolean;
  strike?: boolean;
  opIndex?: number;
  synthetic?: boolean;
}

export interface TextOperation {
  opIndex: number;
  x: number;
  x1: number;
  y: number;
  color: string;
  invisible: boolean;
  size: number;
  fontName: string;
  spans: number[];
  repairs: Array<{ from: string; to: string }>;
  str: string;
}

export interface HorizontalRule { y: number; x0: number; x1: number; thickness: number; color: string }
export interface VerticalRule { x: number; y0: number; y1: number; thickness: number; color: string }
export interface Box { x0: number; top: number; x1: number; bottom: number }
export interface Fill extends Box { color: string }
export type MarkKind = "square" | "disc" | "circle";
export interface Mark extends Box { kind: MarkKind }
export type DrawingKind = "curve" | "rect" | "rule" | "polygon" | "line";
export interface Drawing extends Box { kind: DrawingKind }

export interface PageImage extends Box {
  objectId: string | null;
  inline: unknown;
  mcid: string | null;
  artifact: boolean;
  opIndex: number;
  data?: Uint8Array;
  type?: "jpg" | "png";
  pixelWidth?: number;
  pixelHeight?: number;
}

export interface Link extends Box { url: string }
export interface Figure extends Box { data: Uint8Array; type: "png" }

export interface StructNode {
  role?: string;
  alt?: string;
  children?: Array<StructNode | { type: string; id: string }>;
}

export interface PageModel {
  width: number;
  height: number;
  items: TextItem[];
  figures: Figure[];
  rules: { horizontal: HorizontalRule[]; vertical: VerticalRule[] };
  fills: Fill[];
  marks: Mark[];
  drawings: Drawing[];
  images: PageImage[];
  links: Link[];
  structTree: StructNode | null;
}

export const THIN_SHAPE = 2.5;
export const IMAGE_OBJECT_WAIT_MS = 10_000;

export function matchTolerance(size: number): number {
  return Math.max(1, 0.35 * size);
}
