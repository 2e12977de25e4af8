// Writes a parsed message as an Internet message: UTF-8 text and HTML as
// base64 alternatives, attachments as base64 parts, header values that are
// not printable ASCII as one encoded word.
import { Buffer } from "buffer";
import { escapeHtml } from "./escape";
import { attachmentBytes, type EmailAddress, type EmailMessage } from "./message";

const singleLine = (value: string | null | undefined): string => String(value ?? "").replace(/[\r\n]+/g, " ").trim();

function headerWord(value: string): string {
  const line = singleLine(value);
  if (line === "" || /^[\x20-\x7e]*$/.test(line)) return line;
  return `=?UTF-8?B?${Buffer.from(line, "utf8").toString("base64")}?=`;
}

function addressText({ name, address }: EmailAddress): string {
  const word = headerWord(name);
  const mail = singleLine(address);
  if (word && mail) return `${word} <${mail}>`;
  return word || mail;
}

/** Base64 of the bytes in lines of at most 76 characters. */
export function base64Lines(bytes: Uint8Array): string[] {
  const text = Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength).toString("base64");
  const lines: string[] = [];
  for (let i = 0; i < text.length; i += 76) lines.push(text.slice(i, i + 76));
  return lines;
}

const utf8Lines = (text: string) => base64Lines(new Uint8Array(Buffer.from(text, "utf8")));
const quoted = (value: string) => `"${value}"`;

/** The message as CR LF text; `id` names the boundaries (letters, digits, "_" and "-" only). */
export function buildEml(message: EmailMessage, id = "morvane"): string {
  const tag = singleLine(id).replace(/[^A-Za-z0-9_-]/g, "") || "message";
  const mixed = `MRV-MIXED-${tag}`;
  const alt = `MRV-ALT-${tag}`;
  const lines: string[] = [`From: ${addressText(message.from)}`];
  const to = message.to.map(addressText).filter(Boolean);
  const cc = message.cc.map(addressText).filter(Boolean);
  if (to.length) lines.push(`To: ${to.join(", ")}`);
  if (cc.length) lines.push(`Cc: ${cc.join(", ")}`);
  lines.push(`Subject: ${headerWord(message.subject)}`);
  const date = singleLine(message.date);
  if (date) lines.push(`Date: ${date}`);
  lines.push("MIME-Version: 1.0");

  const alternative = [
    `--${alt}`,
    "Content-Type: text/plain; charset=utf-8",
    "Content-Transfer-Encoding: base64",
    "",
    ...utf8Lines(message.text ?? ""),
    `--${alt}`,
    "Content-Type: text/html; charset=utf-8",
    "Content-Transfer-Encoding: base64",
    "",
    ...utf8Lines(message.html || `<pre>${escapeHtml(message.text ?? "")}</pre>`),
    `--${alt}--`,
  ];

  if (message.attachments.length === 0) {
    lines.push(`Content-Type: multipart/alternative; boundary=${quoted(alt)}`, "", ...alternative, "");
    return lines.join("\r\n");
  }
  lines.push(`Content-Type: multipart/mixed; boundary=${quoted(mixed)}`, "", `--${mixed}`);
  lines.push(`Content-Type: multipart/alternative; boundary=${quoted(alt)}`, "", ...alternative);
  for (const a of message.attachments) {
    const filename = singleLine(a.filename || "attachment.bin").replace(/["\\]/g, "_") || "attachment.bin";
    const typeLine = singleLine(a.mimeType);
    const type = /^[A-Za-z0-9!#$&^_.+/-]+$/.test(typeLine) ? typeLine : "application/octet-stream";
    const contentId = singleLine(a.contentId).replace(/[<>]/g, "");
    const disposition = contentId || a.contentDisposition === "inline" ? "inline" : "attachment";
    lines.push(
      `--${mixed}`,
      `Content-Type: ${type}; name=${quoted(filename)}`,
      "Content-Transfer-Encoding: base64",
      `Content-Disposition: ${disposition}; filename=${quoted(filename)}`,
    );
    if (contentId) lines.push(`Content-ID: <${contentId}>`);
    lines.push("", ...base64Lines(attachmentBytes(a.content)));
  }
  lines.push(`--${mixed}--`, "");
  return lines.join("\r\n");
}
