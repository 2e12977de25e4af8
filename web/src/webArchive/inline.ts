// Puts a parsed web archive together as one self-contained page: every
// resource the page uses becomes a data: URI, scripts, event handler
// attributes and javascript: addresses are left out, and the page carries
// its own policy. Each part is embedded at most once; the text produced is
// bounded by the memory limit, since frames within frames repeat their
// contents at every level.
import { base64Pieces, HTML_TYPES, parseWebArchive, type WebArchivePart } from "./parse";

type Log = (line: string) => void;

export const ARCHIVE_PAGE_CSP =
  "default-src 'none'; img-src data:; media-src data:; font-src data:; style-src 'unsafe-inline' data:; frame-src data:";

export interface WebArchiveOptions {
  /** Most characters the pages and style sheets put together may hold. */
  limitBytes?: number;
}

export const tooLargeMessage = (limitBytes: number) =>
  `This web archive grows beyond the ${Math.round(limitBytes / 1048576)} MB memory limit in Settings once its files are put into one page (frames within frames repeat their contents). Raise the limit in Settings or convert a smaller archive.`;

// An embedded reference is its data URI in pieces: a large part's URI is
// copied once, into the page, rather than joined first.
type Resolution = { kind: "unchanged" } | { kind: "removed" } | { kind: "embedded"; pieces: string[] };

const UNCHANGED_SCHEMES = /^(data|blob|about|mailto|tel):/i;
const SCRIPT_SCHEMES = /^(javascript|vbscript|livescript):/i;
// Inside frames a document or SVG could run its own script: only these kinds embed there.
const FRAME_SAFE_TYPE = /^(image\/(?!svg)[a-z0-9.+-]+|audio\/[a-z0-9.+-]+|video\/[a-z0-9.+-]+|text\/plain)$/;

/** A reference as a browser reads it: tabs and line ends dropped, leading controls and blanks trimmed. */
const asBrowserReads = (value: string) => value.replace(/[\t\n\r]/g, "").replace(/^[\x00-\x20]+/, "");

const isScriptUrl = (value: string) => SCRIPT_SCHEMES.test(asBrowserReads(value));

const LINK_RELS = new Set([
  "stylesheet", "icon", "preload", "modulepreload", "prefetch", "prerender", "preconnect", "dns-prefetch", "manifest", "apple-touch-startup-image",
]);
const URL_ATTRIBUTES = new Set(["src", "poster", "data", "background", "href", "xlink:href"]);
const FRAME_ELEMENTS = new Set(["iframe", "frame", "object", "embed"]);
const DROPPED_HTTP_EQUIV = new Set(["content-type", "content-security-policy", "content-security-policy-report-only", "refresh"]);

const NAMED: Record<string, string> = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", nbsp: "\u00a0" };

/** Decodes the entities an attribute value may hold. */
export function decodeEntities(value: string): string {
  return value.replace(/&(?:#[xX]([0-9a-fA-F]+)|#([0-9]+)|(amp|lt|gt|quot|apos|nbsp));?/g, (all, hex?: string, dec?: string, name?: string) => {
    if (name) return NAMED[name]!;
    const code = hex ? parseInt(hex, 16) : parseInt(dec!, 10);
    return code > 0x10ffff || Number.isNaN(code) ? all : String.fromCodePoint(code);
  });
}

const escapeAttribute = (value: string) => value.replace(/&/g, "&amp;").replace(/"/g, "&quot;");

function resolveUrl(reference: string, base: string): URL | null {
  try {
    return new URL(reference, base);
  } catch {
    return null;
  }
}

const isHierarchical = (href: string | null) => !!href && /^[a-z][a-z0-9+.-]*:\//i.test(href);

function knownDecoder(label: string, fatal = false): TextDecoder | null {
  try {
    return new TextDecoder(label.trim(), { fatal });
  } catch {
    return null;
  }
}

/** A part's text: byte-order mark, then its charset, then its own declaration, else UTF-8 or Windows-1252. */
export function textOfPart(part: WebArchivePart, log: Log): string {
  const b = part.bytes;
  if (b[0] === 0xef && b[1] === 0xbb && b[2] === 0xbf) return new TextDecoder("utf-8").decode(b.subarray(3));
  if (b[0] === 0xff && b[1] === 0xfe) return new TextDecoder("utf-16le").decode(b.subarray(2));
  if (b[0] === 0xfe && b[1] === 0xff) return new TextDecoder("utf-16be").decode(b.subarray(2));
  const labels: string[] = [];
  if (part.charset) labels.push(part.charset);
  const head = new TextDecoder("windows-1252").decode(b.subarray(0, 4096));
  const declared =
    part.type === "text/css"
      ? /^\s*@charset\s+(?:"([^"]*)"|'([^']*)')/i.exec(head)
      : /<meta\b[^>]*?charset\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'>/;]+))/i.exec(head);
  if (declared) labels.push(declared[1] ?? declared[2] ?? declared[3] ?? "");
  for (const label of labels) {
    const decoder = knownDecoder(label);
    if (decoder) return decoder.decode(b);
    log(`Unknown text encoding "${label}" in ${part.name}`);
  }
  try {
    return new TextDecoder("utf-8", { fatal: true }).decode(b);
  } catch {
    return new TextDecoder("windows-1252").decode(b);
  }
}

class Inliner {
  private readonly byHref = new Map<string, WebArchivePart>();
  private readonly byHrefLower = new Map<string, WebArchivePart>();
  private readonly byId = new Map<string, WebArchivePart>();
  private readonly making = new Set<WebArchivePart>();
  readonly used = new Set<WebArchivePart>();
  readonly missing = new Set<string>();
  scripts = 0;
  private produced = 0;

  constructor(
    parts: WebArchivePart[],
    private readonly archiveBase: string,
    private readonly log: Log,
    private readonly limit: number,
  ) {
    for (const part of parts) {
      if (part.href) {
        const key = part.href.replace(/#.*$/s, "");
        if (!this.byHref.has(key)) this.byHref.set(key, part);
        if (!this.byHrefLower.has(key.toLowerCase())) this.byHrefLower.set(key.toLowerCase(), part);
      }
      if (part.id && !this.byId.has(part.id.toLowerCase())) this.byId.set(part.id.toLowerCase(), part);
    }
  }

  /** Counts text put into a page or style sheet against the limit. */
  private spend(text: string): string {
    this.produced += text.length;
    if (this.produced > this.limit) throw new Error(tooLargeMessage(this.limit));
    return text;
  }

  resolve(reference: string, from: WebArchivePart, base: string, inFrame: boolean): Resolution {
    const trimmed = reference.trim();
    if (isScriptUrl(trimmed)) return { kind: "removed" };
    if (trimmed === "" || trimmed.startsWith("#")) return { kind: "unchanged" };
    if (UNCHANGED_SCHEMES.test(asBrowserReads(trimmed))) {
      // A frame could run a document written into its own address.
      return inFrame && /^data:/i.test(asBrowserReads(trimmed)) ? { kind: "removed" } : { kind: "unchanged" };
    }
    let part: WebArchivePart | undefined;
    let fragment = "";
    if (/^cid:/i.test(trimmed)) {
      let id = trimmed.slice(4);
      try {
        id = decodeURIComponent(id);
      } catch {
        // kept as written
      }
      part = this.byId.get(id.toLowerCase());
    } else {
      const url = resolveUrl(trimmed, base);
      if (url) {
        fragment = url.hash;
        url.hash = "";
        const key = url.href;
        part = this.byHref.get(key) ?? this.byHrefLower.get(key.toLowerCase());
      }
    }
    if (part && (part === from || (HTML_TYPES.has(part.type) && !inFrame))) return { kind: "removed" };
    if (part && inFrame && !HTML_TYPES.has(part.type) && !FRAME_SAFE_TYPE.test(part.type)) return { kind: "removed" };
    const uri = part ? this.embed(part, base) : null;
    if (!part || uri === null) {
      this.missing.add(reference);
      return { kind: "removed" };
    }
    this.used.add(part);
    return { kind: "embedded", pieces: fragment ? [...uri, escapeAttribute(fragment)] : uri };
  }

  private readonly uris = new Map<WebArchivePart, string[]>();

  private embed(part: WebArchivePart, referrerBase: string): string[] | null {
    const made = this.uris.get(part);
    if (made) return made;
    if (this.making.has(part)) return null;
    this.making.add(part);
    try {
      let type = part.type;
      let bytes = part.bytes;
      if (part.type === "text/css") {
        const css = this.rewriteCss(textOfPart(part, this.log), isHierarchical(part.href) ? part.href! : referrerBase, part);
        bytes = new TextEncoder().encode(css);
        type = "text/css;charset=utf-8";
      } else if (HTML_TYPES.has(part.type)) {
        bytes = new TextEncoder().encode(this.rewritePage(part).join(""));
        type = "text/html";
      }
      const uri = [`data:${type};base64,`, ...base64Pieces(bytes)];
      this.uris.set(part, uri);
      // Only the URI is used from now on; a large archive should not hold both.
      part.bytes = new Uint8Array(0);
      return uri;
    } finally {
      this.making.delete(part);
    }
  }

  rewriteCss(css: string, base: string, from: WebArchivePart): string {
    const pattern = /@import\s+(?:"((?:[^"\\]|\\.)*)"|'((?:[^'\\]|\\.)*)')|url\(\s*(?:"((?:[^"\\]|\\.)*)"|'((?:[^'\\]|\\.)*)'|([^)"'\s]*))\s*\)/gi;
    const out: string[] = [];
    let last = 0;
    for (let m = pattern.exec(css); m; m = pattern.exec(css)) {
      const isImport = m[1] !== undefined || m[2] !== undefined;
      const raw = (m[1] ?? m[2] ?? m[3] ?? m[4] ?? m[5] ?? "").replace(/\\(.)/gs, "$1");
      const resolved = this.resolve(raw, from, base, false);
      if (resolved.kind === "unchanged") continue;
      out.push(this.spend(css.slice(last, m.index)));
      out.push(this.spend(isImport ? '@import url("' : 'url("'));
      for (const piece of resolved.kind === "embedded" ? resolved.pieces : ["data:,"]) out.push(this.spend(piece));
      out.push(this.spend('")'));
      last = m.index + m[0].length;
    }
    out.push(this.spend(css.slice(last)));
    return out.join("");
  }

  private rewriteSrcset(value: string, from: WebArchivePart, base: string): string | null {
    const kept: string[] = [];
    for (const candidate of value.split(/,(?=\s)|,\s*$/)) {
      const text = candidate.trim();
      if (!text) continue;
      const space = text.search(/\s/);
      const url = space < 0 ? text : text.slice(0, space);
      const descriptor = space < 0 ? "" : text.slice(space).trim();
      const resolved = this.resolve(url, from, base, false);
      if (resolved.kind === "unchanged") kept.push(text);
      else if (resolved.kind === "embedded") kept.push(resolved.pieces.join("") + (descriptor ? ` ${descriptor}` : ""));
    }
    return kept.length ? kept.join(", ") : null;
  }

  /** The part's page in pieces, with its references embedded and its scripts left out. */
  rewritePage(part: WebArchivePart): string[] {
    const text = textOfPart(part, this.log);
    let base = part.href ?? this.archiveBase;
    const xhtml = part.type === "application/xhtml+xml";
    const out: string[] = [];
    let insertion = { rank: 0, at: 0 };
    const mark = (rank: number) => {
      if (rank > insertion.rank) insertion = { rank, at: out.length };
    };
    const push = (piece: string) => out.push(this.spend(piece));
    const n = text.length;
    let i = 0;
    while (i < n) {
      const lt = text.indexOf("<", i);
      if (lt < 0) {
        push(text.slice(i));
        break;
      }
      if (lt > i) push(text.slice(i, lt));
      if (text.startsWith("<!--", lt)) {
        const close = text.indexOf("-->", lt + 4);
        const end = close < 0 ? n : close + 3;
        push(text.slice(lt, end));
        i = end;
        continue;
      }
      const next = text[lt + 1] ?? "";
      if (next === "!" || next === "?" || next === "/") {
        const gt = text.indexOf(">", lt);
        const end = gt < 0 ? n : gt + 1;
        const chunk = text.slice(lt, end);
        if (!/^<\?xml/i.test(chunk)) {
          push(chunk);
          if (/^<!doctype/i.test(chunk)) mark(1);
        }
        i = end;
        continue;
      }
      if (!/[A-Za-z]/.test(next)) {
        push("<");
        i = lt + 1;
        continue;
      }
      const tag = readStartTag(text, lt);
      const name = tag.name.toLowerCase();
      const selfClosing = xhtml && tag.end >= 2 && text.slice(tag.end - 2, tag.end) === "/>";
      i = tag.end;
      if (name === "script") {
        this.scripts++;
        if (!selfClosing) {
          const close = indexOfIgnoringCase(text, "</script", i);
          if (close < 0) i = n;
          else {
            const gt = text.indexOf(">", close);
            i = gt < 0 ? n : gt + 1;
          }
        }
        continue;
      }
      const value = (attr: string) => {
        const found = tag.attributes.find((a) => a.name.toLowerCase() === attr);
        return found?.value === undefined ? undefined : decodeEntities(found.value);
      };
      if (name === "meta" && (value("charset") !== undefined || DROPPED_HTTP_EQUIV.has((value("http-equiv") ?? "").trim().toLowerCase()))) continue;
      if (name === "base" && value("href") !== undefined) {
        const resolved = resolveUrl(value("href")!.trim(), base);
        if (resolved) base = resolved.href;
      }
      for (const piece of this.rebuildTag(text, tag, name, part, base)) push(piece);
      if (name === "head") mark(3);
      else if (name === "html") mark(2);
      if ((name === "style" || name === "title" || name === "textarea") && !selfClosing) {
        const close = indexOfIgnoringCase(text, `</${name}`, i);
        const end = close < 0 ? n : close;
        const content = text.slice(i, end);
        push(name === "style" ? this.rewriteCss(content, base, part) : content);
        i = end;
      }
    }
    out.splice(insertion.at, 0, this.spend(`<meta charset="utf-8"><meta http-equiv="Content-Security-Policy" content="${ARCHIVE_PAGE_CSP}">`));
    return out;
  }

  /** The tag as written, or rebuilt in pieces when an attribute changed. */
  private rebuildTag(text: string, tag: StartTag, name: string, part: WebArchivePart, base: string): string[] {
    const rel = (tag.attributes.find((a) => a.name.toLowerCase() === "rel")?.value ?? "").toLowerCase().split(/\s+/);
    const urlsRewritten = !["a", "area", "base"].includes(name) && (name !== "link" || rel.some((r) => LINK_RELS.has(r)));
    const inFrame = FRAME_ELEMENTS.has(name);
    let changed = false;
    const pieces = [text.slice(tag.start, tag.nameEnd)];
    for (const attribute of tag.attributes) {
      const attr = attribute.name.toLowerCase();
      const raw = attribute.value;
      const decoded = raw === undefined ? "" : decodeEntities(raw);
      let next: string | string[] | null | undefined; // undefined: as written; null: removed; a list: URI pieces
      if (attr.startsWith("on") || attr === "srcdoc" || (raw !== undefined && isScriptUrl(decoded))) next = null;
      else if (raw === undefined) next = undefined;
      else if (attr === "style") {
        const css = this.rewriteCss(decoded, base, part);
        next = css === decoded ? undefined : css;
      } else if (attr === "srcset") {
        const set = this.rewriteSrcset(decoded, part, base);
        next = set === decoded ? undefined : set;
      } else if (urlsRewritten && URL_ATTRIBUTES.has(attr)) {
        const resolved = this.resolve(decoded, part, base, inFrame);
        next = resolved.kind === "unchanged" ? undefined : resolved.kind === "embedded" ? resolved.pieces : null;
      }
      if (next === undefined) pieces.push(text.slice(attribute.separatorStart, attribute.end));
      else {
        changed = true;
        // URI pieces need no escaping: base64, a checked type and an escaped fragment.
        if (Array.isArray(next)) pieces.push(` ${attribute.name}="`, ...next, '"');
        else if (next !== null) pieces.push(` ${attribute.name}="${escapeAttribute(next)}"`);
      }
    }
    if (!changed) return [text.slice(tag.start, tag.end)];
    pieces.push(text.slice(tag.attributes.at(-1)?.end ?? tag.nameEnd, tag.end));
    return pieces;
  }
}

interface Attribute {
  name: string;
  value?: string; // as written, without quotes; undefined without "="
  separatorStart: number; // where the whitespace before it begins
  end: number;
}

interface StartTag {
  start: number;
  name: string;
  nameEnd: number;
  attributes: Attribute[];
  end: number; // after ">" or the end of the text
}

/** Where `needle` (ASCII, no pattern characters) next stands from `from`, in any case; -1 when nowhere. */
function indexOfIgnoringCase(text: string, needle: string, from: number): number {
  const pattern = new RegExp(needle, "gi");
  pattern.lastIndex = from;
  return pattern.exec(text)?.index ?? -1;
}

const isSpace = (c: string | undefined) => c === " " || c === "\t" || c === "\n" || c === "\r" || c === "\f";

function readStartTag(text: string, start: number): StartTag {
  const n = text.length;
  let i = start + 1;
  while (i < n && !isSpace(text[i]) && text[i] !== "/" && text[i] !== ">") i++;
  const tag: StartTag = { start, name: text.slice(start + 1, i), nameEnd: i, attributes: [], end: n };
  for (;;) {
    const separatorStart = i;
    while (i < n && (isSpace(text[i]) || text[i] === "/")) i++;
    if (i >= n) return tag;
    if (text[i] === ">") {
      tag.end = i + 1;
      return tag;
    }
    const nameStart = i;
    i++; // a name has at least one character, even "="
    while (i < n && !isSpace(text[i]) && text[i] !== "/" && text[i] !== ">" && text[i] !== "=") i++;
    const attribute: Attribute = { name: text.slice(nameStart, i), separatorStart, end: i };
    let j = i;
    while (j < n && isSpace(text[j])) j++;
    if (text[j] === "=") {
      j++;
      while (j < n && isSpace(text[j])) j++;
      const quote = text[j];
      if (quote === '"' || quote === "'") {
        const close = text.indexOf(quote, j + 1);
        attribute.value = text.slice(j + 1, close < 0 ? n : close);
        i = close < 0 ? n : close + 1;
      } else {
        let k = j;
        while (k < n && !isSpace(text[k]) && text[k] !== ">") k++;
        attribute.value = text.slice(j, k);
        i = k;
      }
      attribute.end = i;
    }
    tag.attributes.push(attribute);
  }
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

/** The archive as one page in pieces of text; fails with a sentence on a damaged archive or one beyond the limit. */
export function webArchiveToPieces(bytes: Uint8Array, log: Log, options: WebArchiveOptions = {}): string[] {
  const archive = parseWebArchive(bytes, log);
  const inliner = new Inliner(archive.parts, archive.archiveBase, log, options.limitBytes ?? Number.POSITIVE_INFINITY);
  const page = inliner.rewritePage(archive.root);
  log(`Web archive: ${archive.parts.length} parts, page ${archive.root.name}`);
  log(`Embedded ${inliner.used.size} of the archive's files in the page`);
  if (inliner.scripts > 0) log(`Left out ${plural(inliner.scripts, "script")}: a saved page does not run them`);
  if (inliner.missing.size > 0) {
    const list = [...inliner.missing];
    log(`The archive does not hold ${plural(list.length, "file")} the page refers to: ${list.slice(0, 5).join(", ")}${list.length > 5 ? ", …" : ""}`);
  }
  return page;
}

/** The archive as one HTML text. */
export const webArchiveToHtml = (bytes: Uint8Array, log: Log, options: WebArchiveOptions = {}): string =>
  webArchiveToPieces(bytes, log, options).join("");
