// One shape for a parsed message, whether it came from an Internet message
// (.eml, through postal-mime) or an Outlook message (.msg, through msgreader).
import MsgReader from "@kenjiuno/msgreader";
import iconv from "iconv-lite";
import PostalMime from "postal-mime";
import { escapeHtml } from "./escape";

export interface EmailAddress {
  name: string;
  address: string;
}

export interface EmailAttachment {
  filename: string;
  mimeType: string;
  content: unknown; // bytes in one of the forms `attachmentBytes` reads
  contentId: string;
  contentDisposition: string;
}

export interface EmailMessage {
  subject: string;
  from: EmailAddress;
  to: EmailAddress[];
  cc: EmailAddress[];
  date: string; // as found in the message
  html: string;
  text: string;
  attachments: EmailAttachment[];
}

export const UNSUPPORTED_EMAIL = "Unsupported email format. Expected .eml or .msg file.";

/** The attachment's bytes; fails when it holds none in a readable form. */
export function attachmentBytes(content: unknown): Uint8Array {
  if (content instanceof Uint8Array) return content;
  if (content instanceof ArrayBuffer) return new Uint8Array(content);
  if (ArrayBuffer.isView(content)) return new Uint8Array(content.buffer, content.byteOffset, content.byteLength);
  if (Array.isArray(content) && content.every((n) => typeof n === "number")) return Uint8Array.from(content as number[]);
  throw new Error("Email attachment has no readable byte content");
}

const asText = (value: unknown): string => (typeof value === "string" ? value : "");

// postal-mime gives groups as {name, group}; a group's members are listed as they are.
function mailboxes(list: unknown): EmailAddress[] {
  if (!Array.isArray(list)) return [];
  return list.flatMap((entry: { name?: string; address?: string; group?: unknown[] }) =>
    Array.isArray(entry?.group) ? mailboxes(entry.group) : [{ name: asText(entry?.name), address: asText(entry?.address) }],
  );
}

// type "/" subtype, both RFC 2045 tokens.
const MIME_TYPE = /^[!#$%&'*+.^_`|~0-9a-z-]+\/[!#$%&'*+.^_`|~0-9a-z-]+$/i;

interface PartLike {
  contentType: { parsed?: { value?: unknown; params?: Record<string, unknown> } };
}
type InlineTextTest = (this: PostalMime, node: PartLike) => boolean;

/**
 * postal-mime, except that a part whose content type cannot be read ("text",
 * "???") is plain text, as the mail standards say, instead of an unnamed
 * attachment that takes the message's only body with it. A declared charset
 * is kept.
 */
class TolerantPostalMime extends PostalMime {
  isInlineTextNode(node: PartLike): boolean {
    const parsed = node.contentType.parsed;
    if (parsed && !(typeof parsed.value === "string" && MIME_TYPE.test(parsed.value))) {
      const charset = parsed.params?.charset;
      node.contentType.parsed = { value: "text/plain", params: typeof charset === "string" ? { charset } : {} };
    }
    return ((PostalMime.prototype as unknown as { isInlineTextNode: InlineTextTest }).isInlineTextNode).call(this, node);
  }
}

// A header field: a name of printable ASCII but ":", then ":" (blanks before it are old practice).
const FIELD_LINE = /^[\x21-\x39\x3b-\x7e]+[ \t]*:/;

/**
 * The message with an empty line where its headers end. Mail readers end the
 * header block at the first line that is neither a field nor a folded
 * continuation; that line belongs to the body. A message without headers is
 * all body. Answers the same bytes when the block already ends properly.
 */
export function separateHeaders(bytes: Uint8Array): Uint8Array {
  let at = 0;
  let fields = 0;
  while (at < bytes.length) {
    let end = bytes.indexOf(0x0a, at);
    if (end < 0) end = bytes.length;
    const stop = end > at && bytes[end - 1] === 0x0d ? end - 1 : end;
    if (stop === at) return bytes;
    const head = String.fromCharCode(...bytes.subarray(at, Math.min(stop, at + 200)));
    const mbox = at === 0 && head.startsWith("From ");
    const folded = fields > 0 && (head[0] === " " || head[0] === "\t");
    if (!mbox && !folded && !FIELD_LINE.test(head)) {
      const crlf = bytes[stop] === 0x0d || (at >= 2 && bytes[at - 2] === 0x0d);
      const blank = crlf ? [0x0d, 0x0a] : [0x0a];
      const out = new Uint8Array(bytes.length + blank.length);
      out.set(bytes.subarray(0, at));
      out.set(blank, at);
      out.set(bytes.subarray(at), at + blank.length);
      return out;
    }
    if (!mbox && !folded) fields += 1;
    at = end + 1;
  }
  return bytes;
}

export async function parseEml(bytes: Uint8Array): Promise<EmailMessage> {
  const parsed = await new TolerantPostalMime({ attachmentEncoding: "arraybuffer" }).parse(separateHeaders(bytes));
  const from = mailboxes(parsed.from ? [parsed.from] : [])[0] ?? { name: "", address: "" };
  return {
    subject: asText(parsed.subject),
    from,
    to: mailboxes(parsed.to),
    cc: mailboxes(parsed.cc),
    date: asText(parsed.date),
    html: asText(parsed.html),
    text: asText(parsed.text),
    attachments: parsed.attachments.map((a) => ({
      filename: a.filename ?? "",
      mimeType: a.mimeType || "application/octet-stream",
      content: a.content,
      contentId: a.contentId ?? "",
      contentDisposition: a.disposition ?? "",
    })),
  };
}

// Windows code page numbers that are not "cp" + number to iconv-lite.
const CODE_PAGE_NAMES: Record<number, string> = { 65001: "utf8", 1200: "utf16le", 1201: "utf16be", 20127: "ascii", 20866: "koi8r", 21866: "koi8u", 65000: "utf7" };

/** The HTML body's bytes as text: in the message's code page when known, else UTF-8. */
export function decodeMsgHtml(bytes: Uint8Array, codePage: number | undefined): string {
  let name = "utf8";
  if (typeof codePage === "number" && codePage > 0) {
    const candidate = CODE_PAGE_NAMES[codePage] ?? (codePage >= 28591 && codePage <= 28606 ? `iso-8859-${codePage - 28590}` : `cp${codePage}`);
    if (iconv.encodingExists(candidate)) name = candidate;
  }
  return iconv.decode(bytes as unknown as Buffer, name);
}

interface MsgFields {
  subject?: string;
  senderName?: string;
  senderEmail?: string;
  messageDeliveryTime?: string;
  body?: string;
  html?: Uint8Array;
  bodyHtml?: string;
  internetCodepage?: number;
  recipients?: Array<{ name?: string; email?: string; smtpAddress?: string; recipType?: string }>;
  attachments?: Array<{ fileName?: string; name?: string; attachMimeTag?: string; contentId?: string; pidContentId?: string }>;
}

function noBodyNote(attachments: number): { html: string; text: string } {
  const count = attachments > 0 ? `<p>The email contains ${attachments} attachment(s) that may contain the message content.</p>` : "";
  return {
    html:
      '<div style="padding: 20px; color: #666;"><p><strong>Note:</strong> This MSG file has no readable body content.</p>' +
      count +
      '<p style="font-size: 12px;">Some MSG files store their content in formats that are not fully supported by this converter.</p></div>',
    text: "Note: This MSG file has no readable body content." + (attachments > 0 ? `\nThe email contains ${attachments} attachment(s).` : ""),
  };
}

export function parseMsg(bytes: Uint8Array): EmailMessage {
  const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
  const reader = new MsgReader(buffer);
  const fields = reader.getFileData() as MsgFields & { error?: string };
  if (fields.error) throw new Error(fields.error);
  const recipients = (type: string) =>
    (fields.recipients ?? []).filter((r) => r.recipType === type).map((r) => ({ name: asText(r.name), address: asText(r.email) }));
  const rawAttachments = fields.attachments ?? [];
  let html = fields.html instanceof Uint8Array && fields.html.length > 0 ? decodeMsgHtml(fields.html, fields.internetCodepage) : asText(fields.bodyHtml);
  let text = asText(fields.body);
  if (!html && !text) ({ html, text } = noBodyNote(rawAttachments.length));
  else if (!html) html = `<pre>${escapeHtml(text)}</pre>`;
  return {
    subject: asText(fields.subject),
    from: { name: asText(fields.senderName), address: asText(fields.senderEmail) },
    to: recipients("to"),
    cc: recipients("cc"),
    date: asText(fields.messageDeliveryTime),
    html,
    text,
    attachments: rawAttachments.map((a) => {
      const contentId = a.contentId || a.pidContentId || "";
      return {
        filename: a.fileName || a.name || "attachment",
        mimeType: a.attachMimeTag || "application/octet-stream",
        content: reader.getAttachment(a as never).content,
        contentId,
        contentDisposition: contentId ? "inline" : "attachment",
      };
    }),
  };
}

/** The message in a file, by the name's extension. */
export async function parseEmailFile(name: string, bytes: Uint8Array): Promise<EmailMessage> {
  const extension = name.includes(".") ? name.slice(name.lastIndexOf(".") + 1).toLowerCase() : "";
  if (extension === "eml") return parseEml(bytes);
  if (extension === "msg") return parseMsg(bytes);
  throw new Error(UNSUPPORTED_EMAIL);
}
