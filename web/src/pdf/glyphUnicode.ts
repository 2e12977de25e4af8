// Gives text extraction the characters a simple font's glyph names say,
// where the font's ToUnicode map leaves codes out. TeX writes maps without
// its math operators (∑, ∫ …), and the engine then takes a code the map
// lacks as a character code of its own ("P", "!", "$"): the order here is
// the map first, then the glyph name (from the font's /Differences or its
// own built-in encoding), and only then the code. Only ToUnicode maps
// change, so what a page draws stays the same.
import { decodePDFRawStream, PDFArray, PDFDict, PDFDocument, PDFName, PDFNumber, PDFRawStream, PDFRef, type PDFObject } from "pdf-lib";
import { glyphNameText } from "./glyphNames";

/** Above this size the PDF is read as it is: a second parse would cost more than it mends. */
export const GLYPH_REPAIR_MAX_BYTES = 64 * 1024 * 1024;

const latin1 = (bytes: Uint8Array) => {
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return text;
};

function streamText(context: PDFDocument["context"], value: PDFObject | undefined): string | null {
  const stream = value instanceof PDFRef ? context.lookup(value) : value;
  if (!(stream instanceof PDFRawStream)) return null;
  try {
    return latin1(decodePDFRawStream(stream).decode());
  } catch {
    return null;
  }
}

/** Single-byte codes a ToUnicode CMap maps; null when it is not one we can read. */
export function mappedCodes(cmap: string): Set<number> | null {
  if (!/endcmap/.test(cmap)) return null;
  const codes = new Set<number>();
  const hex = (text: string) => (/^[0-9A-Fa-f]{2}$/.test(text) ? parseInt(text, 16) : null);
  for (const block of cmap.matchAll(/beginbfchar([\s\S]*?)endbfchar/g)) {
    for (const m of block[1]!.matchAll(/<([0-9A-Fa-f]+)>\s*<[0-9A-Fa-f]*>/g)) {
      const code = hex(m[1]!);
      if (code === null) return null;
      codes.add(code);
    }
  }
  for (const block of cmap.matchAll(/beginbfrange([\s\S]*?)endbfrange/g)) {
    for (const m of block[1]!.matchAll(/<([0-9A-Fa-f]+)>\s*<([0-9A-Fa-f]+)>\s*(?:<[0-9A-Fa-f]*>|\[[^\]]*\])/g)) {
      const low = hex(m[1]!), high = hex(m[2]!);
      if (low === null || high === null) return null;
      for (let c = low; c <= high; c++) codes.add(c);
    }
  }
  return codes;
}

/** The glyph names of a Type 1 program's own encoding ("dup 88 /summationdisplay put"); empty for StandardEncoding. */
export function builtInGlyphNames(program: string): Map<number, string> {
  const names = new Map<number, string>();
  const clear = program.slice(0, program.search(/eexec/) >= 0 ? program.search(/eexec/) : program.length);
  if (/\/Encoding\s+StandardEncoding\s+def/.test(clear)) return names;
  for (const m of clear.matchAll(/dup\s+(\d+)\s*\/([^\s/[\]{}()<>]+)\s+put/g)) {
    const code = Number(m[1]);
    if (code <= 255) names.set(code, m[2]!);
  }
  return names;
}

const utf16Hex = (text: string) => {
  let out = "";
  for (let i = 0; i < text.length; i++) out += text.charCodeAt(i).toString(16).toUpperCase().padStart(4, "0");
  return out;
};

function bfchar(entries: Map<number, string>): string {
  const lines = [...entries].map(([code, text]) => `<${code.toString(16).toUpperCase().padStart(2, "0")}> <${utf16Hex(text)}>`);
  const blocks: string[] = [];
  for (let i = 0; i < lines.length; i += 100) blocks.push(`${lines.slice(i, i + 100).length} beginbfchar\n${lines.slice(i, i + 100).join("\n")}\nendbfchar`);
  return blocks.join("\n");
}

const NEW_CMAP = (body: string) =>
  "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n" +
  "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n1 begincodespacerange\n<00> <FF>\nendcodespacerange\n" +
  `${body}\nendcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n`;

/** Adds to a simple font's map what its glyph names give for the codes the map lacks; answers whether anything was added. */
function mendFont(doc: PDFDocument, font: PDFDict): boolean {
  const context = doc.context;
  const subtype = font.lookupMaybe(PDFName.of("Subtype"), PDFName)?.decodeText();
  if (subtype !== "Type1" && subtype !== "MMType1" && subtype !== "TrueType") return false;
  const encoding = font.lookup(PDFName.of("Encoding"));
  const differences = encoding instanceof PDFDict ? encoding.lookupMaybe(PDFName.of("Differences"), PDFArray) : undefined;
  const toUnicode = font.get(PDFName.of("ToUnicode"));

  // The built-in encoding counts only where no named base encoding replaces it.
  let names = new Map<number, string>();
  const base = encoding instanceof PDFName ? encoding : encoding instanceof PDFDict ? encoding.lookupMaybe(PDFName.of("BaseEncoding"), PDFName) : undefined;
  if (!base) {
    const descriptor = font.lookupMaybe(PDFName.of("FontDescriptor"), PDFDict);
    const program = descriptor ? streamText(context, descriptor.get(PDFName.of("FontFile"))) : null;
    if (program) names = builtInGlyphNames(program);
  }
  if (differences) {
    let code = -1;
    for (let i = 0; i < differences.size(); i++) {
      const item = differences.lookup(i);
      if (item instanceof PDFNumber) code = item.asNumber();
      else if (item instanceof PDFName && code >= 0 && code <= 255) names.set(code++, item.decodeText());
    }
  }
  if (names.size === 0) return false;

  let cmap: string | null = null;
  let mapped = new Set<number>();
  if (toUnicode !== undefined) {
    cmap = streamText(context, toUnicode);
    const codes = cmap ? mappedCodes(cmap) : null;
    if (!codes) return false;
    mapped = codes;
  } else if (!encoding) {
    // Without a map and without /Encoding the engine reads every built-in
    // name itself; a map of only some codes would hide the rest.
    return false;
  }
  const added = new Map<number, string>();
  for (const [code, name] of names) {
    if (mapped.has(code)) continue;
    const text = glyphNameText(name);
    if (text !== null) added.set(code, text);
  }
  if (added.size === 0) return false;
  const merged = cmap ? cmap.replace(/endcmap(?![\s\S]*endcmap)/, `${bfchar(added)}\nendcmap`) : NEW_CMAP(bfchar(added));
  font.set(PDFName.of("ToUnicode"), context.register(context.flateStream(merged)));
  return true;
}

/**
 * The PDF with the ToUnicode maps of its simple fonts completed from their
 * glyph names, or the same bytes when none needed it, when the file is
 * encrypted, larger than GLYPH_REPAIR_MAX_BYTES, or unreadable here (the
 * engine then reads it as it is and reports its own errors).
 */
export async function withGlyphNameUnicode(bytes: Uint8Array): Promise<Uint8Array> {
  if (bytes.byteLength > GLYPH_REPAIR_MAX_BYTES) return bytes;
  let doc: PDFDocument;
  try {
    doc = await PDFDocument.load(bytes, { updateMetadata: false, throwOnInvalidObject: false });
  } catch {
    return bytes;
  }
  if (doc.isEncrypted) return bytes;
  let changed = false;
  for (const [, object] of doc.context.enumerateIndirectObjects()) {
    if (!(object instanceof PDFDict) || object.lookupMaybe(PDFName.of("Type"), PDFName)?.decodeText() !== "Font") continue;
    try {
      if (mendFont(doc, object)) changed = true;
    } catch {
      // A font we cannot read is left to the engine.
    }
  }
  if (!changed) return bytes;
  try {
    return await doc.save({ updateFieldAppearances: false });
  } catch {
    return bytes;
  }
}
