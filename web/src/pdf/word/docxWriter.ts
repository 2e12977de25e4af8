// Writes the document model as a DOCX package with the docx library.
import {
  AlignmentType, BorderStyle, Document, ExternalHyperlink, Footer, Header, HeadingLevel, HeightRule, HorizontalPositionRelativeFrom,
  ImageRun, LevelFormat, LineRuleType, Packer, PageNumber, PageOrientation, Paragraph, Table, TableCell, TableLayoutType, TableRow,
  ShadingType, TabStopType, TextRun, TextWrappingSide, TextWrappingType, VerticalAlign, VerticalMergeType, VerticalPositionRelativeFrom, WidthType,
  type IBorderOptions, type ParagraphChild,
} from "docx";
import type { Block, DocumentModel, ImageBlock, ListDefinition, ParagraphBlock, Run, Section, TableBlock } from "./docModel";
import { postProcessDocx } from "./postProcess";

export const twips = (points: number) => Math.round(points * 20);
export const emu = (points: number) => Math.round(points * 12_700);
export const pixels = (points: number) => Math.max(1, Math.round((points * 96) / 72));
export const eighths = (thickness: number) => Math.round(thickness * 8);

const ALIGN = { left: AlignmentType.LEFT, center: AlignmentType.CENTER, right: AlignmentType.RIGHT, justify: AlignmentType.JUSTIFIED } as const;
const HEADINGS = [HeadingLevel.HEADING_1, HeadingLevel.HEADING_2, HeadingLevel.HEADING_3, HeadingLevel.HEADING_4, HeadingLevel.HEADING_5, HeadingLevel.HEADING_6];
const FORMATS = { decimal: LevelFormat.DECIMAL, lowerLetter: LevelFormat.LOWER_LETTER, upperLetter: LevelFormat.UPPER_LETTER, lowerRoman: LevelFormat.LOWER_ROMAN, upperRoman: LevelFormat.UPPER_ROMAN } as const;
const NO_BORDER: IBorderOptions = { style: BorderStyle.NONE, size: 0, color: "auto" };

export interface DocxInfo { title?: string | null; author?: string | null; subject?: string | null }

interface WriteContext { model: DocumentModel; section: Section }

function textRun(run: Run, ctx: WriteContext): TextRun {
  const common = {
    bold: run.bold || undefined, italics: run.italic || undefined, underline: run.underline ? {} : undefined, strike: run.strike || undefined,
    color: run.color !== "000000" ? run.color : undefined, size: Math.round((run.size || ctx.model.defaults.size) * 2),
    font: run.font || ctx.model.defaults.font, superScript: run.vertical === "super" || undefined, subScript: run.vertical === "sub" || undefined,
    shading: run.shading ? { type: ShadingType.CLEAR, fill: run.shading, color: "auto" } : undefined,
  };
  if (run.break) return new TextRun({ ...common, break: 1 });
  if (run.tab) return new TextRun({ ...common, children: ["\t"] });
  if (run.field === "page") return new TextRun({ ...common, children: [PageNumber.CURRENT] });
  if (run.field === "pages") return new TextRun({ ...common, children: [PageNumber.TOTAL_PAGES] });
  return new TextRun({ ...common, text: run.text });
}

function runChildren(runs: Run[], ctx: WriteContext): ParagraphChild[] {
  const out: ParagraphChild[] = [];
  for (let i = 0; i < runs.length; i++) {
    const link = runs[i].link;
    if (!link) { out.push(textRun(runs[i], ctx)); continue; }
    const group: TextRun[] = [];
    while (i < runs.length && runs[i].link === link) group.push(textRun(runs[i++], ctx));
    i--;
    out.push(new ExternalHyperlink({ link, children: group }));
  }
  return out;
}

function imageRun(image: ImageBlock["images"][number], box: { width: number; height: number }, floating: ImageBlock["floating"] | null): ImageRun {
  const scale = Math.min(1, box.width / image.width, box.height / image.height);
  const width = image.width * scale, height = image.height * scale;
  const alt = image.alt ?? "";
  const floatingOptions = floating && floating !== "none" ? {
    horizontalPosition: { relative: HorizontalPositionRelativeFrom.PAGE, offset: emu(image.x0) },
    verticalPosition: { relative: VerticalPositionRelativeFrom.PAGE, offset: emu(image.top) },
    allowOverlap: true,
    behindDocument: floating === "behind",
    wrap: floating === "behind" || floating === "front" ? { type: TextWrappingType.NONE }
      : floating === "square" ? { type: TextWrappingType.SQUARE, side: TextWrappingSide.BOTH_SIDES, margins: { distL: 114_300, distR: 114_300 } }
        : { type: TextWrappingType.TOP_AND_BOTTOM, side: TextWrappingSide.BOTH_SIDES },
  } : undefined;
  return new ImageRun({
    type: image.type === "jpg" ? "jpg" : "png", data: image.data,
    transformation: { width: pixels(width), height: pixels(height) },
    altText: { name: "Picture", description: alt, title: alt },
    floating: floatingOptions,
  });
}

function contentWidth(section: Section): number {
  return section.width - section.margins.left - section.margins.right;
}

function imageParagraph(block: ImageBlock, ctx: WriteContext, boxWidth: number, inCell: boolean): Paragraph {
  const children: ParagraphChild[] = [];
  const floating = !inCell && block.floating !== "none";
  const box = floating ? { width: block.pageWidth, height: block.pageHeight } : { width: boxWidth, height: ctx.section.height - ctx.section.margins.top - ctx.section.margins.bottom };
  block.images.forEach((image, k) => {
    if (k > 0 && !floating) {
      const prev = block.images[k - 1];
      const gap = image.x0 - (prev.x0 + prev.width);
      children.push(new TextRun({ text: gap > 4 ? " ".repeat(Math.min(20, Math.round(gap / 3))) : " " }));
    }
    children.push(imageRun(image, box, inCell ? null : block.floating));
  });
  return new Paragraph({
    children, alignment: ALIGN[block.align],
    indent: !floating && block.indentLeft ? { left: twips(Math.max(-ctx.section.margins.left, block.indentLeft)) } : undefined,
    spacing: { before: twips(block.spaceBefore), after: 0, line: 240, lineRule: LineRuleType.AUTO },
    pageBreakBefore: block.pageBreakBefore || undefined,
  });
}

function paragraph(block: ParagraphBlock, ctx: WriteContext, carried: ParagraphChild[] = []): Paragraph {
  const indent: { left?: number; hanging?: number; firstLine?: number } = {};
  if (block.indentLeft) indent.left = twips(block.indentLeft);
  if (block.hanging > 0) indent.hanging = twips(block.hanging);
  else if (block.firstLine > 0) indent.firstLine = twips(block.firstLine);
  return new Paragraph({
    children: [...carried, ...runChildren(block.runs, ctx)],
    alignment: ALIGN[block.align],
    spacing: {
      before: twips(block.spaceBefore), after: twips(block.spaceAfter),
      ...(block.lineSpacing ? { line: twips(block.lineSpacing.exact), lineRule: LineRuleType.EXACT } : { line: 240, lineRule: LineRuleType.AUTO }),
    },
    indent: Object.keys(indent).length ? indent : undefined,
    heading: block.heading ? HEADINGS[Math.min(6, block.heading) - 1] : undefined,
    numbering: block.numbering ? { reference: block.numbering.reference, level: block.numbering.level } : undefined,
    tabStops: block.tabStops.length ? block.tabStops.map((p) => ({ type: TabStopType.LEFT, position: twips(p) })) : undefined,
    pageBreakBefore: block.pageBreakBefore || undefined,
  });
}

function onePointParagraph(extra: Record<string, unknown> = {}): Paragraph {
  return new Paragraph({ spacing: { before: 0, after: 0, line: 20, lineRule: LineRuleType.EXACT }, ...extra });
}

const cellBorder = (b: { thickness: number; color: string } | null): IBorderOptions =>
  b ? { style: BorderStyle.SINGLE, size: Math.max(2, Math.min(96, eighths(b.thickness))), color: b.color } : NO_BORDER;

function table(block: TableBlock, ctx: WriteContext): Table {
  const colTwips = block.columns.map(twips);
  const covered = new Map<string, { width: number; cell: TableBlock["rows"][number]["cells"][number] }>();
  const rows = block.rows.map((row, r) => {
    const cells: TableCell[] = [];
    for (let c = 0; c < block.columns.length;) {
      const cell = row.cells.find((x) => x.column === c);
      const cover = covered.get(`${r}:${c}`);
      if (cell) {
        const width = colTwips.slice(c, c + cell.colSpan).reduce((a, b) => a + b, 0);
        const padding = cell.padding ?? 5;
        const inner = Math.max(10, width / 20 - 2 * padding);
        const children = cellBlocks(cell.blocks, ctx, inner);
        if (cell.rowSpan > 1) for (let k = 1; k < cell.rowSpan; k++) covered.set(`${r + k}:${c}`, { width, cell });
        cells.push(new TableCell({
          children, width: { size: width, type: WidthType.DXA }, columnSpan: cell.colSpan > 1 ? cell.colSpan : undefined,
          verticalMerge: cell.rowSpan > 1 ? VerticalMergeType.RESTART : undefined,
          borders: { top: cellBorder(cell.borders.top), bottom: cellBorder(cell.borders.bottom), left: cellBorder(cell.borders.left), right: cellBorder(cell.borders.right) },
          shading: cell.shading ? { fill: cell.shading, color: "auto" } : undefined,
          verticalAlign: cell.verticalAlign === "center" ? VerticalAlign.CENTER : cell.verticalAlign === "bottom" ? VerticalAlign.BOTTOM : VerticalAlign.TOP,
          margins: { left: twips(cell.padding ?? 5.4), right: twips(cell.padding ?? 5.4), top: 0, bottom: 0 },
        }));
        c += cell.colSpan;
      } else if (cover) {
        const b = cover.cell.borders;
        cells.push(new TableCell({
          children: [new Paragraph({})], width: { size: cover.width, type: WidthType.DXA }, verticalMerge: VerticalMergeType.CONTINUE,
          columnSpan: cover.cell.colSpan > 1 ? cover.cell.colSpan : undefined,
          borders: { top: cellBorder(b.top), bottom: cellBorder(b.bottom), left: cellBorder(b.left), right: cellBorder(b.right) },
          shading: cover.cell.shading ? { fill: cover.cell.shading, color: "auto" } : undefined,
        }));
        c += cover.cell.colSpan;
      } else {
        cells.push(new TableCell({
          children: [new Paragraph({})], width: { size: colTwips[c], type: WidthType.DXA },
          borders: { top: NO_BORDER, bottom: NO_BORDER, left: NO_BORDER, right: NO_BORDER },
        }));
        c++;
      }
    }
    const tops = row.cells.map((x) => x.borders.top?.thickness ?? 0), bottoms = row.cells.map((x) => x.borders.bottom?.thickness ?? 0);
    const height = Math.max(1, row.height - (Math.max(0, ...tops) + Math.max(0, ...bottoms)) / 2);
    return new TableRow({
      children: cells, height: { value: twips(height), rule: HeightRule.ATLEAST }, tableHeader: row.header || undefined, cantSplit: row.height < 120 || undefined,
    });
  });
  return new Table({
    rows, columnWidths: colTwips, width: { size: colTwips.reduce((a, b) => a + b, 0), type: WidthType.DXA }, layout: TableLayoutType.FIXED,
    indent: { size: twips(block.x0 - ctx.section.margins.left), type: WidthType.DXA },
    borders: { top: NO_BORDER, bottom: NO_BORDER, left: NO_BORDER, right: NO_BORDER, insideHorizontal: NO_BORDER, insideVertical: NO_BORDER },
  });
}

function cellBlocks(blocks: Block[], ctx: WriteContext, width: number): Paragraph[] {
  const out: Paragraph[] = [];
  for (const b of blocks) {
    if (b.type === "paragraph") out.push(paragraph(b, ctx));
    else if (b.type === "image") out.push(imageParagraph(b, ctx, width, true));
  }
  return out.length ? out : [new Paragraph({})];
}

/** The body children of one section. */
export function sectionChildren(section: Section, model: DocumentModel): Array<Paragraph | Table> {
  const ctx: WriteContext = { model, section };
  const out: Array<Paragraph | Table> = [];
  let carried: ParagraphChild[] = [];
  const width = contentWidth(section);
  section.blocks.forEach((b, i) => {
    if (b.type === "image" && b.floating !== "none") {
      if (b.pageAnchor || b.floating === "topAndBottom") {
        out.push(new Paragraph({
          children: b.images.map((im) => imageRun(im, { width: b.pageWidth, height: b.pageHeight }, b.floating)),
          spacing: { before: 0, after: 0, line: 20, lineRule: LineRuleType.EXACT }, pageBreakBefore: b.pageBreakBefore || undefined,
        }));
      } else carried.push(...b.images.map((im) => imageRun(im, { width: b.pageWidth, height: b.pageHeight }, b.floating)));
      return;
    }
    if (b.type === "paragraph") { out.push(paragraph(b, ctx, carried)); carried = []; return; }
    if (carried.length) { out.push(new Paragraph({ children: carried })); carried = []; }
    if (b.type === "image") out.push(imageParagraph(b, ctx, width, false));
    else if (b.type === "rule") {
      out.push(new Paragraph({
        spacing: { before: twips(b.spaceBefore), after: 0, line: 20, lineRule: LineRuleType.EXACT },
        indent: { left: twips(Math.max(-section.margins.left, b.x0 - section.margins.left)), right: twips(Math.max(-section.margins.right, section.margins.left + width - b.x1)) },
        border: { bottom: { style: BorderStyle.SINGLE, size: Math.max(2, eighths(b.thickness)), color: b.color, space: 0 } },
        pageBreakBefore: b.pageBreakBefore || undefined,
      }));
    } else {
      out.push(table(b, ctx));
      const next = section.blocks[i + 1];
      if (!next || next.type === "table") out.push(onePointParagraph());
    }
  });
  if (carried.length) out.push(new Paragraph({ children: carried }));
  return out.length ? out : [new Paragraph({})];
}

function numberingLevels(def: ListDefinition[], defaultsFont: string) {
  return Array.from({ length: 9 }, (_, level) => {
    const d = def.find((x) => x.level === level) ?? [...def].filter((x) => x.level < level).sort((a, b) => b.level - a.level)[0] ?? def[0];
    const indent = { left: twips(d.indent || 18 * (level + 1)), hanging: twips(d.hanging || 18) };
    if (d.kind === "bullet") {
      return { level, format: LevelFormat.BULLET, text: d.text, alignment: AlignmentType.LEFT,
        style: { paragraph: { indent }, run: d.font && d.font !== defaultsFont ? { font: d.font } : undefined } };
    }
    return { level, format: FORMATS[d.format], text: d.text.replace(/%\d+/, `%${level + 1}`), start: d.start, alignment: AlignmentType.LEFT,
      style: { paragraph: { indent } } };
  });
}

/** The DOCX bytes of a document model. */
export async function writeDocx(model: DocumentModel, info: DocxInfo = {}): Promise<Uint8Array> {
  const doc = new Document({
    creator: info.author || "Morvane",
    title: info.title || undefined,
    subject: info.subject || undefined,
    compatibility: { version: 15 },
    styles: {
      default: {
        document: { run: { font: model.defaults.font, size: Math.round(model.defaults.size * 2) }, paragraph: { spacing: { before: 0, after: 0, line: 240, lineRule: LineRuleType.AUTO } } },
      },
    },
    numbering: { config: model.lists.map((l) => ({ reference: l.reference, levels: numberingLevels(l.definitions, model.defaults.font) })) },
    sections: model.sections.map((s) => {
      const landscape = s.width > s.height;
      const ctx: WriteContext = { model, section: s };
      return {
        properties: {
          page: {
            size: landscape ? { width: twips(s.height), height: twips(s.width), orientation: PageOrientation.LANDSCAPE } : { width: twips(s.width), height: twips(s.height) },
            margin: {
              left: twips(s.margins.left), right: twips(s.margins.right), top: twips(s.margins.top), bottom: twips(s.margins.bottom),
              header: twips(Math.min(36, s.margins.top / 2)), footer: twips(Math.min(36, s.margins.bottom / 2)),
            },
          },
        },
        headers: s.header ? { default: new Header({ children: [paragraph(s.header, ctx)] }) } : undefined,
        footers: s.footer ? { default: new Footer({ children: [paragraph(s.footer, ctx)] }) } : undefined,
        children: sectionChildren(s, model),
      };
    }),
  });
  const packed = await Packer.toArrayBuffer(doc);
  return postProcessDocx(new Uint8Array(packed), model.fonts);
}
