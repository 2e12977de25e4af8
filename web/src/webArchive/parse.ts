// The MIME side of a saved web page (.mht, .mhtml): headers, the multipart
// split, transfer decodings, and the parts in document order. The archive is
// read as one byte per character so binary parts survive until decoded.

export interface WebArchivePart {
  type: string; // a valid lower-case type/subtype, else application/octet-stream
  charset: string;
  id: string; // Content-ID without its angle brackets
  location: string;
  href: string | null; // the location resolved against the part's base
  name: string; // for the log
  bytes: Uint8Array;
  uri?: string; // its data URI, once made
}

export interface ParsedWebArchive {
  parts: WebArchivePart[];
  root: WebArchivePart;
  archiveBase: string;
}

type Log = (line: string) => void;

export const HTML_TYPES = new Set(["text/html", "application/xhtml+xml"]);
const BOUNDARY_MISSING = "This web archive is damaged: its header does not name the boundary between its parts.";
const BOUNDARY_ABSENT =
  "This web archive is damaged: the boundary named in its header does not appear in the file, so its parts cannot be told apart.";

// The archive's bytes as text of one character per byte. The platform's
// Windows-1252 decoder does it in one native pass without a second copy in
// slices; it maps every byte to its own character (0x80-0x9F to the
// characters below), so the text is turned back into the same bytes.
const WINDOWS_1252_HIGH = [
  0x20ac, 0x81, 0x201a, 0x192, 0x201e, 0x2026, 0x2020, 0x2021, 0x2c6, 0x2030, 0x160, 0x2039, 0x152, 0x8d, 0x17d, 0x8f,
  0x90, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014, 0x2dc, 0x2122, 0x161, 0x203a, 0x153, 0x9d, 0x17e, 0x178,
];
const BYTE_OF = new Map(WINDOWS_1252_HIGH.map((code, i) => [code, 0x80 + i]));

export function bytesToBinary(bytes: Uint8Array): string {
  return new TextDecoder("windows-1252").decode(bytes);
}

/** The bytes behind text made by `bytesToBinary` or holding characters up to 0xFF. */
export function binaryToBytes(text: string): Uint8Array {
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    bytes[i] = code <= 0xff ? code : (BYTE_OF.get(code) ?? 0x3f);
  }
  return bytes;
}

// Header values are copied out of the archive text: a substring could keep
// the whole text alive for as long as the parts live.
const detached = (value: string): string => (value.length > 12 ? (" " + value).slice(1) : value);

const BASE64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Every 12 bits as their two characters: encoding needs no binary string.
const BASE64_PAIRS = Array.from({ length: 4096 }, (_, v) => BASE64[v >> 6]! + BASE64[v & 63]!);

/** Base64 of the bytes in slices of 24,576 bytes (a multiple of 3), one text per slice. */
export function base64Pieces(bytes: Uint8Array): string[] {
  const pieces: string[] = [];
  for (let start = 0; start < bytes.length; start += 24576) {
    const end = Math.min(start + 24576, bytes.length);
    const chars: string[] = [];
    let i = start;
    for (; i + 2 < end; i += 3) {
      const v = (bytes[i]! << 16) | (bytes[i + 1]! << 8) | bytes[i + 2]!;
      chars.push(BASE64_PAIRS[v >> 12]!, BASE64_PAIRS[v & 4095]!);
    }
    if (i + 1 === end) chars.push(BASE64_PAIRS[bytes[i]! << 4]!, "==");
    else if (i + 2 === end) {
      const v = (bytes[i]! << 8) | bytes[i + 1]!;
      chars.push(BASE64_PAIRS[v >> 4]!, BASE64[(v & 15) << 2]!, "=");
    }
    pieces.push(chars.join(""));
  }
  return pieces;
}

export const base64Of = (bytes: Uint8Array): string => base64Pieces(bytes).join("");

const JOINED_WITHOUT_BLANK = new Set(["content-location", "content-base", "content-id"]);

/** Lower-cased names; folded lines appended; the first occurrence of a name wins; missing names read as "". */
export function parseHeaders(head: string): Map<string, string> {
  const pieces = new Map<string, string[]>();
  let current: string[] | null = null;
  for (const line of head.split(/\r?\n/)) {
    if (line.startsWith(" ") || line.startsWith("\t")) {
      if (current) current.push(line.trim());
      continue;
    }
    const colon = line.indexOf(":");
    if (colon < 1) {
      current = null;
      continue;
    }
    const name = line.slice(0, colon).trim().toLowerCase();
    if (pieces.has(name)) {
      current = null;
      continue;
    }
    current = [line.slice(colon + 1).trim()];
    pieces.set(name, current);
  }
  const headers = new Map<string, string>();
  for (const [name, list] of pieces) headers.set(name, detached(list.filter((p) => p !== "").join(JOINED_WITHOUT_BLANK.has(name) ? "" : " ")));
  return headers;
}

export interface ContentType {
  type: string;
  params: Map<string, string>;
}

/** Splits at semicolons outside double quotes; a backslash in quotes takes the next character literally. */
export function parseContentType(value: string): ContentType {
  const pieces: string[] = [];
  let piece = "";
  let quoted = false;
  for (let i = 0; i < value.length; i++) {
    const c = value[i]!;
    if (quoted && c === "\\" && i + 1 < value.length) piece += value[++i];
    else if (c === '"') quoted = !quoted;
    else if (c === ";" && !quoted) {
      pieces.push(piece);
      piece = "";
    } else piece += c;
  }
  pieces.push(piece);
  const params = new Map<string, string>();
  for (const p of pieces.slice(1)) {
    const eq = p.indexOf("=");
    if (eq < 0) continue;
    const name = p.slice(0, eq).trim().toLowerCase();
    if (name && !params.has(name)) params.set(name, p.slice(eq + 1).trim());
  }
  return { type: pieces[0]!.trim().toLowerCase(), params };
}

/** Head and body of an entity: a leading line end means no head; without an empty line all is head. */
export function splitEntity(text: string): { head: string; body: string } {
  if (text.startsWith("\r\n")) return { head: "", body: text.slice(2) };
  if (text.startsWith("\n")) return { head: "", body: text.slice(1) };
  const match = /\r?\n\r?\n/.exec(text);
  if (!match) return { head: text, body: "" };
  return { head: text.slice(0, match.index), body: text.slice(match.index + match[0].length) };
}

/**
 * The sections between the delimiters "--boundary" (at the start or after a
 * line end, then an optional "--", blanks and a line end or the end). Null
 * when there is no delimiter; `closed` once "--boundary--" was found.
 */
export function splitMultipartBody(body: string, boundary: string): { sections: string[]; closed: boolean } | null {
  const mark = "--" + boundary;
  const delimiters: Array<{ start: number; end: number; closing: boolean }> = [];
  let from = 0;
  while (from <= body.length) {
    const at = body.indexOf(mark, from);
    if (at < 0) break;
    from = at + 1;
    if (at > 0 && body[at - 1] !== "\n" && body[at - 1] !== "\r") continue;
    let j = at + mark.length;
    const closing = body.startsWith("--", j);
    if (closing) j += 2;
    while (body[j] === " " || body[j] === "\t") j++;
    if (j < body.length) {
      if (body.startsWith("\r\n", j)) j += 2;
      else if (body[j] === "\n") j += 1;
      else continue;
    }
    // The line end before the delimiter belongs to it.
    let start = at;
    if (start > 0 && body[start - 1] === "\n") start--;
    if (start > 0 && body[start - 1] === "\r") start--;
    delimiters.push({ start, end: j, closing });
    from = j;
    if (closing) break;
  }
  if (delimiters.length === 0) return null;
  const sections: string[] = [];
  for (let k = 0; k + 1 < delimiters.length; k++) {
    if (delimiters[k]!.closing) break;
    sections.push(body.slice(delimiters[k]!.end, delimiters[k + 1]!.start));
  }
  const last = delimiters[delimiters.length - 1]!;
  const closed = last.closing;
  if (!closed) sections.push(body.slice(last.end));
  return { sections, closed };
}

const BASE64_VALUE = new Int8Array(128).fill(-1);
for (let i = 0; i < 64; i++) BASE64_VALUE["ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/".charCodeAt(i)] = i;

// Straight from the text to bytes, without the cleaned and the decoded copy
// in between: characters outside the alphabet are skipped, and a dangling
// last character (6 bits) gives no byte, as if dropped before padding.
function decodeBase64(text: string): Uint8Array {
  let count = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 128 && BASE64_VALUE[c]! >= 0) count++;
  }
  const bytes = new Uint8Array(Math.floor((count * 6) / 8));
  let bits = 0;
  let value = 0;
  let n = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    const v = c < 128 ? BASE64_VALUE[c]! : -1;
    if (v < 0) continue;
    value = ((value << 6) | v) & 0xffffff;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes[n++] = (value >> bits) & 0xff;
    }
  }
  return bytes;
}

function decodeQuotedPrintable(text: string): string {
  return text
    .replace(/[ \t]+(?=\r?\n)/g, "")
    .replace(/=(?:\r?\n|$)/g, "")
    .replace(/=([0-9A-Fa-f]{2})/g, (_, hex: string) => String.fromCharCode(parseInt(hex, 16)));
}

const VALID_TYPE = /^[a-z0-9!#$&^_.+-]+\/[a-z0-9!#$&^_.+-]+$/;

function resolveUrl(reference: string, base: string): string | null {
  try {
    return new URL(reference, base).href;
  } catch {
    return null;
  }
}

export function parseWebArchive(bytes: Uint8Array, log: Log): ParsedWebArchive {
  if (bytes.length === 0) throw new Error("This web archive is empty.");
  let text = bytesToBinary(bytes);
  if (text.startsWith("\xEF\xBB\xBF")) text = text.slice(3);
  text = text.replace(/^[\r\n]+/, "");
  const top = splitEntity(text);
  const topHeaders = parseHeaders(top.head);
  if (!topHeaders.has("content-type")) {
    throw new Error("This file is not a web archive: it does not start with the headers an MHT or MHTML file has.");
  }
  const thisMessage = "thismessage:/";
  const topLocation = topHeaders.get("content-location") || topHeaders.get("content-base") || "";
  const archiveBase = (topLocation && resolveUrl(topLocation, thisMessage)) || thisMessage;

  const parts: WebArchivePart[] = [];
  let unclosed = false;
  const walk = (headers: Map<string, string>, body: string, depth: number): Map<string, string> => {
    const contentType = parseContentType(headers.get("content-type") || "text/plain");
    if (contentType.type.startsWith("multipart/")) {
      const boundary = contentType.params.get("boundary");
      if (!boundary) throw new Error(BOUNDARY_MISSING);
      const split = depth < 8 ? splitMultipartBody(body, boundary) : null;
      if (!split) throw new Error(BOUNDARY_ABSENT);
      if (!split.closed) unclosed = true;
      for (const section of split.sections) {
        const entity = splitEntity(section);
        walk(parseHeaders(entity.head), entity.body, depth + 1);
      }
      return contentType.params;
    }
    const location = headers.get("content-location") ?? "";
    const rawId = headers.get("content-id") ?? "";
    const contentBase = headers.get("content-base");
    const base = (contentBase && resolveUrl(contentBase, archiveBase)) || archiveBase;
    const part: WebArchivePart = {
      type: VALID_TYPE.test(contentType.type) ? contentType.type : "application/octet-stream",
      charset: contentType.params.get("charset") ?? "",
      id: rawId.replace(/^<|>$/g, ""),
      location,
      href: location ? resolveUrl(location, base) : null,
      name: location || rawId || `part ${parts.length + 1}`,
      bytes: new Uint8Array(0),
    };
    const encoding = (headers.get("content-transfer-encoding") ?? "").toLowerCase();
    try {
      part.bytes =
        encoding === "base64" ? decodeBase64(body) : binaryToBytes(encoding === "quoted-printable" ? decodeQuotedPrintable(body) : body);
    } catch (error) {
      log(`Could not decode ${part.name} (${encoding}): ${error instanceof Error ? error.message : String(error)}`);
    }
    parts.push(part);
    return contentType.params;
  };
  const params = walk(topHeaders, top.body, 0);
  if (unclosed) log("The archive ends before its closing boundary; its last part may be cut short.");
  const start = (params.get("start") ?? "").replace(/^<|>$/g, "");
  const root = (start && parts.find((p) => HTML_TYPES.has(p.type) && p.id === start)) || parts.find((p) => HTML_TYPES.has(p.type));
  if (!root) throw new Error("This web archive holds no web page: none of its parts is HTML.");
  return { parts, root, archiveBase };
}
