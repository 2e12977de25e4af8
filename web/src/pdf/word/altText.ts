// Alternate text of tagged marked content, read from the raw page content
// streams with pdf-lib, and the repair of text drawn with unreadable codes.
import { decodePDFRawStream, PDFArray, PDFDict, PDFDocument, PDFHexString, PDFName, PDFRawStream, PDFString, ParseSpeeds } from "pdf-lib";
import type { TextItem, TextOperation } from "./pageModel";
import { matchTolerance } from "./pageModel";
import { cleanPdfText } from "./text";

export interface TaggedSequence { tag: string; alt: string | null }

function decodeTextBytes(bytes: number[]): string {
  if (bytes[0] === 0xfe && bytes[1] === 0xff) {
    let s = "";
    for (let i = 2; i + 1 < bytes.length; i += 2) s += String.fromCharCode((bytes[i] << 8) | bytes[i + 1]);
    return s;
  }
  if (bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) return new TextDecoder().decode(new Uint8Array(bytes.slice(3)));
  return String.fromCharCode(...bytes);
}

const WS = new Set([0, 9, 10, 12, 13, 32]);
const DELIM = new Set("()<>[]{}/%".split("").map((c) => c.charCodeAt(0)));

type Token = { kind: "string"; bytes: number[] } | { kind: "name"; value: string } | { kind: "op"; value: string } | { kind: "number" }
  | { kind: "dict"; entries: Map<string, Token> } | { kind: "array" };

/**
 * Top-level marked-content sequences with properties, with their ActualText
 * (or Alt) when the properties are inline or found in the named resources.
 */
export function markedSequences(content: Uint8Array, namedProperties: (name: string) => string | null = () => null): TaggedSequence[] {
  const b = content;
  let i = 0;
  const out: TaggedSequence[] = [];
  const operands: Token[] = [];
  let depth = 0;

  const readString = (): number[] => {
    const bytes: number[] = [];
    let nest = 1;
    i++;
    while (i < b.length) {
      const c = b[i++];
      if (c === 0x5c) {
        const e = b[i++];
        const map: Record<number, number> = { 0x6e: 10, 0x72: 13, 0x74: 9, 0x62: 8, 0x66: 12, 0x28: 0x28, 0x29: 0x29, 0x5c: 0x5c };
        if (e in map) bytes.push(map[e]);
        else if (e >= 0x30 && e <= 0x37) {
          let v = e - 0x30;
          for (let k = 0; k < 2 && b[i] >= 0x30 && b[i] <= 0x37; k++) v = v * 8 + (b[i++] - 0x30);
          bytes.push(v & 0xff);
        } else if (e === 13) { if (b[i] === 10) i++; } else if (e !== 10 && e !== undefined) bytes.push(e);
        continue;
      }
      if (c === 0x28) nest++;
      if (c === 0x29 && --nest === 0) break;
      bytes.push(c);
    }
    return bytes;
  };
  const readHex = (): number[] => {
    i++;
    let hex = "";
    while (i < b.length && b[i] !== 0x3e) { const ch = String.fromCharCode(b[i++]); if (/[0-9a-fA-F]/.test(ch)) hex += ch; }
    i++;
    if (hex.length % 2) hex += "0";
    return Array.from({ length: hex.length / 2 }, (_, k) => parseInt(hex.slice(2 * k, 2 * k + 2), 16));
  };
  const readRegular = (): string => {
    const start = i;
    while (i < b.length && !WS.has(b[i]) && !DELIM.has(b[i])) i++;
    return String.fromCharCode(...b.subarray(start, i));
  };
  const readToken = (): Token | null => {
    while (i < b.length) {
      if (WS.has(b[i])) { i++; continue; }
      if (b[i] === 0x25) { while (i < b.length && b[i] !== 10 && b[i] !== 13) i++; continue; }
      break;
    }
    if (i >= b.length) return null;
    const c = b[i];
    if (c === 0x28) return { kind: "string", bytes: readString() };
    if (c === 0x3c && b[i + 1] === 0x3c) {
      i += 2;
      const entries = new Map<string, Token>();
      for (;;) {
        const key = readToken();
        if (!key || (key.kind === "op" && key.value === ">>")) break;
        if (key.kind !== "name") continue;
        const value = readToken();
        if (!value || (value.kind === "op" && value.value === ">>")) break;
        entries.set(key.value, value);
      }
      return { kind: "dict", entries };
    }
    if (c === 0x3e && b[i + 1] === 0x3e) { i += 2; return { kind: "op", value: ">>" }; }
    if (c === 0x3c) return { kind: "string", bytes: readHex() };
    if (c === 0x5b) {
      i++;
      for (;;) { const t = readToken(); if (!t || (t.kind === "op" && t.value === "]")) break; }
      return { kind: "array" };
    }
    if (c === 0x5d) { i++; return { kind: "op", value: "]" }; }
    if (c === 0x2f) { i++; return { kind: "name", value: readRegular() }; }
    if (c === 0x7b || c === 0x7d || c === 0x29 || c === 0x3e) { i++; return { kind: "op", value: String.fromCharCode(c) }; }
    const word = readRegular();
    if (/^[+-]?(\d+\.?\d*|\.\d+)$/.test(word)) return { kind: "number" };
    return { kind: "op", value: word };
  };

  for (;;) {
    const t = readToken();
    if (!t) break;
    if (t.kind !== "op") { operands.push(t); continue; }
    if (t.value === "BI") {
      // Inline image: skip to "EI" after the data.
      const id = b.indexOf(0x49, i);
      let k = id;
      while (k >= 0 && k + 1 < b.length && !(b[k] === 0x49 && b[k + 1] === 0x44 && WS.has(b[k - 1]))) k = b.indexOf(0x49, k + 1);
      if (k < 0) break;
      i = k + 3;
      while (i + 1 < b.length && !(WS.has(b[i - 1]) && b[i] === 0x45 && b[i + 1] === 0x49 && (i + 2 >= b.length || WS.has(b[i + 2])))) i++;
      i += 2;
      operands.length = 0;
      continue;
    }
    if (t.value === "BDC") {
      const [tag, props] = operands.slice(-2);
      if (depth === 0 && tag?.kind === "name") {
        let alt: string | null = null;
        if (props?.kind === "dict") {
          const v = props.entries.get("ActualText") ?? props.entries.get("Alt");
          if (v?.kind === "string") alt = decodeTextBytes(v.bytes);
        } else if (props?.kind === "name") alt = namedProperties(props.value);
        out.push({ tag: tag.value, alt });
      }
      depth++;
    } else if (t.value === "BMC") depth++;
    else if (t.value === "EMC") depth = Math.max(0, depth - 1);
    operands.length = 0;
  }
  return out;
}

/** Reads each page's sequences through pdf-lib once per document; null when the file will not parse. */
export async function loadAlternateTexts(bytes: Uint8Array): Promise<((pageIndex: number) => TaggedSequence[]) | null> {
  let doc: PDFDocument;
  try {
    doc = await PDFDocument.load(bytes, { ignoreEncryption: true, updateMetadata: false, throwOnInvalidObject: false, parseSpeed: ParseSpeeds.Fastest });
  } catch {
    return null;
  }
  return (pageIndex: number) => {
    try {
      const page = doc.getPage(pageIndex);
      const contents = page.node.Contents();
      const streams = contents instanceof PDFArray ? contents.asArray().map((r) => doc.context.lookup(r)) : [contents];
      const parts: Uint8Array[] = [];
      for (const s of streams) if (s instanceof PDFRawStream) parts.push(decodePDFRawStream(s).decode());
      const joined = new Uint8Array(parts.reduce((n, p) => n + p.length + 1, 0));
      let at = 0;
      for (const p of parts) { joined.set(p, at); at += p.length; joined[at++] = 10; }
      const props = page.node.Resources()?.lookupMaybe(PDFName.of("Properties"), PDFDict);
      return markedSequences(joined, (name) => {
        const d = props?.lookupMaybe(PDFName.of(name), PDFDict);
        const v = d?.lookup(PDFName.of("ActualText")) ?? d?.lookup(PDFName.of("Alt"));
        return v instanceof PDFString || v instanceof PDFHexString ? v.decodeText() : null;
      });
    } catch {
      return [];
    }
  };
}

/**
 * Puts alternate texts in place of text drawn with unreadable codes. Applies
 * only when the content stream's sequences match the drawing's tag for tag.
 */
export function repairWithAlternateText(items: TextItem[], texts: TextOperation[], drawnTags: string[], sequences: TaggedSequence[]): TextItem[] {
  if (sequences.length !== drawnTags.length || sequences.some((s, k) => s.tag !== drawnTags[k])) return items;
  const groups = new Map<number, { alt: string; raw: string; x0: number; x1: number; y: number; size: number }>();
  for (const t of texts) {
    for (const span of t.spans) {
      const alt = sequences[span]?.alt;
      if (alt == null) continue;
      const g = groups.get(span);
      if (g) { g.raw += t.str; g.x0 = Math.min(g.x0, t.x); g.x1 = Math.max(g.x1, t.x1); }
      else groups.set(span, { alt, raw: t.str, x0: t.x, x1: t.x1, y: t.y, size: t.size });
    }
  }
  const out = [...items];
  const ordered = [...groups.values()].sort((a, b) => a.y - b.y || a.x0 - b.x0);
  for (const g of ordered) {
    const tol = matchTolerance(g.size);
    const onLine = out.filter((i) => Math.abs(i.baseline - g.y) <= tol && i.x1 > g.x0 - 0.5 && i.x0 < g.x1 + 0.5);
    const raw = cleanPdfText(g.raw);
    if (!raw.trim()) {
      const blank = onLine.find((i) => i.whitespace);
      if (blank) { blank.str = g.alt; blank.whitespace = !g.alt.trim(); continue; }
      const model = out.find((i) => Math.abs(i.baseline - g.y) <= tol);
      if (!model) continue;
      out.push({ ...model, str: g.alt, x0: g.x0, x1: Math.max(g.x1, g.x0 + 0.5 * g.size), whitespace: !g.alt.trim(), synthetic: true });
      continue;
    }
    const holder = onLine.find((i) => i.str.includes(raw));
    if (holder) holder.str = holder.str.replace(raw, g.alt);
  }
  // Synthetic items take their place by x among the items of their baseline.
  const synthetic = out.filter((i) => i.synthetic);
  if (!synthetic.length) return out;
  const rest = out.filter((i) => !i.synthetic);
  for (const s of synthetic) {
    const sameLine = rest.filter((i) => Math.abs(i.baseline - s.baseline) <= 1);
    const after = sameLine.find((i) => i.x0 > s.x0);
    const at = after ? rest.indexOf(after) : sameLine.length ? rest.indexOf(sameLine[sameLine.length - 1]) + 1 : rest.length;
    rest.splice(at, 0, s);
  }
  rest.forEach((i, k) => { i.order = k; });
  return rest;
}
