// Word documents drawn as pages for the preview: the archive is read under a
// byte limit (declared sizes first, then the bytes actually inflated),
// links that leave the document are dropped before rendering, the renderer
// builds its nodes in an inert document, and what it made is cleaned twice
// (our removals, then an allow-list) before it enters a shadow tree.
import createDOMPurify, { type DOMPurify } from "dompurify";
import JSZip from "jszip";
import { readBytes } from "../converter/files";
import { inflateEntry } from "../zip/inflateEntry";
import { stripCssLoads } from "./cssUrls";

export const WORD_OVER_LIMIT = "Word document exceeds the preview memory limit.";
export const WORD_INVALID = "Invalid Word document contents.";

interface ZipEntryInternals {
  _data?: { uncompressedSize?: number };
}

/** Every file of the archive, inflated under `limit` bytes in total. */
export async function readWordArchive(data: Uint8Array, limit: number): Promise<Map<string, Uint8Array>> {
  let zip: JSZip;
  try {
    zip = await JSZip.loadAsync(data);
  } catch {
    throw new Error(WORD_INVALID);
  }
  const entries = Object.values(zip.files).filter((entry) => !entry.dir);
  let declared = 0;
  for (const entry of entries) {
    const size = (entry as unknown as ZipEntryInternals)._data?.uncompressedSize;
    if (typeof size !== "number" || !Number.isFinite(size) || size < 0) throw new Error(WORD_INVALID);
    declared += size;
    if (declared > limit) throw new Error(WORD_OVER_LIMIT);
  }
  const budget = { left: limit };
  const files = new Map<string, Uint8Array>();
  for (const entry of entries) {
    files.set(entry.name, await inflateEntry(entry, (chunk) => {
      budget.left -= chunk.byteLength;
      if (budget.left < 0) throw new Error(WORD_OVER_LIMIT);
    }).catch((error: unknown) => {
      throw error instanceof Error && error.message === WORD_OVER_LIMIT ? error : new Error(WORD_INVALID);
    }));
  }
  return files;
}

export interface WordAnchor {
  x: number;
  y: number;
  behind: boolean;
}

const local = (element: Element, name: string) => [...element.children].filter((c) => c.localName === name);

/** Drawings placed on the page without wrapping, in points. */
export function pageAnchors(documentXml: string): WordAnchor[] {
  const xml = new DOMParser().parseFromString(documentXml, "application/xml");
  const anchors: WordAnchor[] = [];
  for (const anchor of [...xml.getElementsByTagName("*")].filter((e) => e.localName === "anchor")) {
    const h = local(anchor, "positionH")[0];
    const v = local(anchor, "positionV")[0];
    if (h?.getAttribute("relativeFrom") !== "page" || v?.getAttribute("relativeFrom") !== "page" || local(anchor, "wrapNone").length === 0) continue;
    const offset = (e: Element) => Number(local(e, "posOffset")[0]?.textContent ?? NaN) / 12700;
    const x = offset(h);
    const y = offset(v);
    if (Number.isFinite(x) && Number.isFinite(y)) anchors.push({ x, y, behind: anchor.getAttribute("behindDoc") === "1" });
  }
  return anchors;
}

const LEAVES = /^(?:[a-z][a-z0-9+.-]*:|\/\/|\\\\)/i;

/** A relationship part without relationships that point outside the package. */
export function internalRelationships(relsXml: string): string {
  const xml = new DOMParser().parseFromString(relsXml, "application/xml");
  for (const rel of [...xml.getElementsByTagName("*")].filter((e) => e.localName === "Relationship")) {
    const target = (rel.getAttribute("Target") ?? "").trim();
    if (rel.getAttribute("TargetMode")?.toLowerCase() === "external" || LEAVES.test(target)) rel.remove();
  }
  return new XMLSerializer().serializeToString(xml);
}

// ---- cleaning what the renderer made ----

const REMOVED = "iframe, script, object, embed, link";

// What Word pages need and nothing that navigates, loads, submits or runs.
const ALLOWED_TAGS = [
  "div", "section", "article", "header", "footer", "p", "span", "br", "wbr", "a", "b", "i", "u", "s", "strong", "em", "small",
  "sub", "sup", "mark", "del", "ins", "table", "thead", "tbody", "tfoot", "tr", "td", "th", "caption", "colgroup", "col",
  "ol", "ul", "li", "img", "h1", "h2", "h3", "h4", "h5", "h6", "style",
  "math", "mi", "mn", "mo", "ms", "mtext", "mrow", "msub", "msup", "msubsup", "mfrac", "msqrt", "mroot", "munder", "mover",
  "munderover", "mtable", "mtr", "mtd", "mspace", "mstyle", "mpadded", "menclose", "mphantom",
];
const ALLOWED_ATTR = [
  "class", "style", "src", "alt", "colspan", "rowspan", "span", "dir", "lang", "width", "height",
  "mathvariant", "stretchy", "fence", "separator", "accent", "accentunder", "displaystyle", "scriptlevel", "linethickness", "notation",
];
const IMAGE_DATA = /^data:image\/(?:png|jpe?g|gif|webp|avif|bmp|tiff?);base64,[a-z0-9+/=\s]*$/i;

let purifier: DOMPurify | null = null;
function wordPurifier(): DOMPurify {
  if (purifier) return purifier;
  const made = createDOMPurify(window);
  made.addHook("uponSanitizeAttribute", (node, data) => {
    if (data.attrName === "src" && !(node.nodeName === "IMG" && IMAGE_DATA.test(data.attrValue))) data.keepAttr = false;
    if (data.attrName === "style") data.attrValue = stripCssLoads(data.attrValue);
  });
  made.addHook("uponSanitizeElement", (node, data) => {
    if (data.tagName === "style") node.textContent = stripCssLoads(node.textContent ?? "", { rules: true });
  });
  purifier = made;
  return made;
}

/** Our removals, then DOMPurify with the allow-list, in place. */
export function sanitizeWordMarkup(root: Element): void {
  root.querySelectorAll(REMOVED).forEach((e) => e.remove());
  for (const element of [root, ...root.querySelectorAll("*")]) {
    element.removeAttribute("href");
    const style = element.getAttribute("style");
    if (style !== null) element.setAttribute("style", stripCssLoads(style));
  }
  root.querySelectorAll("style").forEach((s) => (s.textContent = stripCssLoads(s.textContent ?? "", { rules: true })));
  wordPurifier().sanitize(root, {
    IN_PLACE: true,
    ALLOWED_TAGS,
    ALLOWED_ATTR,
    ALLOW_DATA_ATTR: false,
    ALLOW_ARIA_ATTR: false,
    ALLOW_UNKNOWN_PROTOCOLS: false,
  });
}

/** Puts page-anchored drawings where Word puts them: absolutely, in front of or behind the text. */
export function placeAnchors(root: Element, anchors: readonly WordAnchor[]): void {
  if (anchors.length === 0) return;
  for (const element of root.querySelectorAll<HTMLElement>("div")) {
    const { style } = element;
    if (parseFloat(style.width) !== 0 || parseFloat(style.height) !== 0 || !style.left || !style.top) continue;
    const x = parseFloat(style.left);
    const y = parseFloat(style.top);
    const anchor = anchors.find((a) => Math.abs(a.x - x) <= 0.02 && Math.abs(a.y - y) <= 0.02);
    if (!anchor) continue;
    style.position = "absolute";
    style.zIndex = anchor.behind ? "-1" : "1";
  }
}

const HOST_STYLE = `
:host { all: initial; display: block; text-align: left; font: 12pt Arial, sans-serif; color: black; line-height: normal; }
.mrv-docx-wrapper { padding: 0; background: none; align-items: flex-start; }
.mrv-docx-wrapper > section.mrv-docx { box-shadow: none; margin: 0 0 12px 0; flex-shrink: 0; background: white; }
`;

/** The first page's width in pixels; points count 4/3 pixels. */
export function pageWidth(value: string | undefined | null): number {
  const match = /^\s*([\d.]+)\s*(pt|px)?\s*$/i.exec(value ?? "");
  if (!match) return 612;
  const n = Number(match[1]);
  if (!(n > 0)) return 612;
  return match[2]?.toLowerCase() === "pt" ? (n * 4) / 3 : n;
}

/** The first page's height in pixels, a US Letter page's when it is not given. */
export function pageHeight(value: string | undefined | null): number {
  return /^\s*[\d.]+\s*(pt|px)?\s*$/i.test(value ?? "") && parseFloat(value!) > 0 ? pageWidth(value) : 1056;
}

type RenderAsync = (data: Uint8Array, body: HTMLElement, style: HTMLElement, options: Record<string, unknown>) => Promise<unknown>;

/** An element factory in the style of the renderer's own, making nodes of `doc`. */
function inertFactory(doc: Document) {
  const h = (elem: unknown): Node => {
    if (typeof elem === "string") return doc.createTextNode(elem);
    if (elem instanceof Node) return elem;
    const { ns, tagName, className, style, children, ...props } = elem as Record<string, unknown> & {
      ns?: string;
      tagName: string;
      className?: string;
      style?: string | Record<string, string>;
      children?: unknown[];
    };
    if (tagName === "#fragment") {
      const fragment = doc.createDocumentFragment();
      children?.forEach((c) => fragment.appendChild(h(c)));
      return fragment;
    }
    if (tagName === "#comment") return doc.createComment(children ? String(children[0]) : "");
    const result = ns ? doc.createElementNS(ns, tagName) : doc.createElement(tagName);
    if (className) result.setAttribute("class", className);
    if (style) {
      if (typeof style === "string") result.setAttribute("style", style);
      else Object.assign((result as HTMLElement).style, style);
    }
    for (const [key, value] of Object.entries(props)) if (value !== undefined) (result as unknown as Record<string, unknown>)[key] = value;
    children?.forEach((c) => result.appendChild(h(c)));
    return result;
  };
  return h;
}

export interface WordPreview {
  host: HTMLElement;
  /** Scales the pages so that the first one fits the box; a height of 0 (not laid out yet) fits the width alone. */
  fit(width: number, height?: number): void;
}

/**
 * The zoom at which a page of `page` size fits a box of `box` size whole,
 * never above 1. A box without a width counts 200 pixels wide; one without
 * a height bounds nothing.
 */
export function pageZoom(box: { width: number; height: number }, page: { width: number; height: number }): number {
  const across = (box.width > 0 ? box.width : 200) / page.width;
  const down = box.height > 0 ? box.height / page.height : Infinity;
  return Math.min(1, across, down);
}

/**
 * The archive re-packed for the renderer: inflated under the limit, its
 * relationship parts without links that leave it, and the page anchors.
 */
export async function wordPackage(data: Uint8Array, limit: number): Promise<{ packed: Uint8Array; anchors: WordAnchor[] }> {
  const files = await readWordArchive(data, limit);
  const text = (bytes: Uint8Array) => new TextDecoder().decode(bytes);
  const documentXml = files.get("word/document.xml");
  const anchors = documentXml ? pageAnchors(text(documentXml)) : [];
  const rebuilt = new JSZip();
  for (const [name, bytes] of files) {
    rebuilt.file(name, name.toLowerCase().endsWith(".rels") ? internalRelationships(text(bytes)) : bytes, { compression: "STORE" });
  }
  files.clear();
  return { packed: await rebuilt.generateAsync({ type: "uint8array", compression: "STORE" }), anchors };
}

export async function renderWordPreview(blob: Blob, limit: number): Promise<WordPreview> {
  const { packed, anchors } = await wordPackage(await readBytes(blob), limit);
  const { renderAsync } = (await import("docx-preview")) as unknown as { renderAsync: RenderAsync };
  const inert = document.implementation.createHTMLDocument("");
  const body = inert.createElement("div");
  await renderAsync(packed, body, body, {
    className: "mrv-docx",
    inWrapper: true,
    ignoreWidth: false,
    ignoreHeight: false,
    ignoreFonts: true,
    renderAltChunks: false,
    renderComments: false,
    useBase64URL: true,
    breakPages: true,
    ignoreLastRenderedPageBreak: false,
    experimental: false,
    h: inertFactory(inert),
  });
  sanitizeWordMarkup(body);
  placeAnchors(body, anchors);

  const host = document.createElement("div");
  host.className = "portable-word";
  const shadow = host.attachShadow({ mode: "open" });
  const sheet = document.createElement("style");
  sheet.textContent = HOST_STYLE;
  const container = document.importNode(body, true) as HTMLElement;
  shadow.append(sheet, container);
  await Promise.all([...shadow.querySelectorAll("img")].map((img) => img.decode?.().catch(() => {})));
  const first = shadow.querySelector<HTMLElement>("section.mrv-docx");
  const page = { width: pageWidth(first?.style.width), height: pageHeight(first?.style.minHeight || first?.style.height) };
  return {
    host,
    fit(width: number, height = 0) {
      const zoom = pageZoom({ width, height }, page);
      // Scaled as a picture, not zoomed: the engine's least font size would keep a zoomed text large
      // and wrap it in a narrow column, so only a corner of the page would show.
      container.style.width = `${page.width}px`;
      container.style.transformOrigin = "0 0";
      container.style.transform = `scale(${zoom})`;
      host.style.width = `${Math.ceil(page.width * zoom)}px`;
      host.style.height = `${Math.ceil(container.offsetHeight * zoom)}px`;
      host.style.overflow = "hidden";
    },
  };
}
