// The document model rebuilt from page models; written out by docxWriter.

export type Align = "left" | "center" | "right" | "justify";

export interface Run {
  text: string;
  font: string;
  size: number;
  bold: boolean;
  italic: boolean;
  underline: boolean;
  strike: boolean;
  color: string;
  /** Run shading: the fill the text was drawn on, for text unreadable on white. */
  shading?: string;
  vertical: "super" | "sub" | "none";
  link: string | null;
  tab?: boolean;
  break?: boolean;
  field?: "page" | "pages";
}

export interface Label {
  text: string;
  x0: number;
  bodyX: number;
  font: string | null;
  drawn: boolean;
}

export interface ParagraphBlock {
  type: "paragraph";
  runs: Run[];
  align: Align;
  indentLeft: number;
  firstLine: number;
  hanging: number;
  tabStops: number[];
  lineSpacing: { exact: number } | null;
  natural: number;
  heading: number | null;
  label: Label | null;
  listInfo: { id: string; level: number; liId: string | null } | null;
  x0: number;
  x1: number;
  top: number;
  bottom: number;
  firstBaseline: number;
  lastBaseline: number;
  size: number;
  order: number | null;
  spaceBefore: number;
  spaceAfter: number;
  pageBreakBefore: boolean;
  numbering: { reference: string; level: number } | null;
  literalLabel: boolean;
  page: number;
  /** Line geometry the joins and lists need after the lines are gone. */
  lineCount: number;
  firstLineX0: number;
  lastLineShort: boolean;
  /** End of the last line, width of the first word and the box's right edge: a join across pages measures with the next page's first word. */
  lastLineX1: number;
  firstWordWidth: number;
  boxX1: number;
  bodyX: number;
  tagged: boolean;
  block: string | null;
}

export interface Border { thickness: number; color: string }

export interface TableCell {
  row: number;
  column: number;
  rowSpan: number;
  colSpan: number;
  borders: { top: Border | null; bottom: Border | null; left: Border | null; right: Border | null };
  shading: string | null;
  blocks: Block[];
  verticalAlign: "top" | "center" | "bottom";
  padding: number | null;
}

export interface TableRow { height: number; header: boolean; cells: TableCell[] }

export interface TableBlock {
  type: "table";
  x0: number;
  x1: number;
  top: number;
  bottom: number;
  columns: number[];
  rows: TableRow[];
  tagged: boolean;
  order: number | null;
  page: number;
  spaceBefore: number;
  pageBreakBefore: boolean;
}

export interface BlockImage {
  data: Uint8Array;
  type: "jpg" | "png";
  width: number;
  height: number;
  x0: number;
  top: number;
  alt: string | null;
  opIndex: number;
}

export type Floating = "behind" | "front" | "square" | "topAndBottom" | "none";

export interface ImageBlock {
  type: "image";
  images: BlockImage[];
  align: Align;
  indentLeft: number;
  x0: number;
  x1: number;
  top: number;
  bottom: number;
  pageWidth: number;
  pageHeight: number;
  order: number | null;
  floating: Floating;
  pageAnchor: boolean;
  pageBreakBefore: boolean;
  page: number;
  spaceBefore: number;
}

export interface RuleBlock {
  type: "rule";
  x0: number;
  x1: number;
  top: number;
  bottom: number;
  thickness: number;
  color: string;
  page: number;
  order: number | null;
  spaceBefore: number;
  pageBreakBefore: boolean;
}

export type Block = ParagraphBlock | TableBlock | ImageBlock | RuleBlock;

export interface ListDefinition {
  level: number;
  kind: "bullet" | "number";
  text: string;
  format: "decimal" | "lowerRoman" | "upperRoman" | "lowerLetter" | "upperLetter";
  start: number;
  font: string | null;
  indent: number;
  hanging: number;
}

export interface ListModel { reference: string; definitions: ListDefinition[] }

export interface Margins { left: number; right: number; top: number; bottom: number }

export interface Section {
  width: number;
  height: number;
  margins: Margins;
  blocks: Block[];
  firstPage: number;
  header: ParagraphBlock | null;
  footer: ParagraphBlock | null;
}

export interface FontEntry { family: string; serif: boolean; mono: boolean; original?: string }

export interface DocumentModel {
  sections: Section[];
  lists: ListModel[];
  defaults: { font: string; size: number };
  fonts: FontEntry[];
}

export function halfRound(value: number): number {
  return Math.round(value * 2) / 2;
}
