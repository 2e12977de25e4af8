// The message as a mail program shows it: a header block over the body.
// The body is outside input: it is cleaned by DOMPurify before it joins the
// view, and every document that holds the view carries EMAIL_RENDER_CSP.
import DOMPurify from "dompurify";
import { toBase64 } from "../bridge/bytes";
import { escapeHtml } from "./escape";
import { attachmentBytes, type EmailAddress, type EmailAttachment, type EmailMessage } from "./message";

type Log = (line: string) => void;

/** The message date as local date-and-time text; the text as found when it is no date; empty without one. */
export function localDateText(date: string): string {
  if (!date) return "";
  const parsed = new Date(date);
  return Number.isNaN(parsed.getTime()) ? date : parsed.toLocaleString();
}

function addressHtml({ name, address }: EmailAddress): string {
  if (name && address) {
    const mail = escapeHtml(address);
    return `<span>${escapeHtml(name)}</span> &lt;<a href="mailto:${mail}">${mail}</a>&gt;`;
  }
  return escapeHtml(address || name);
}

const addressListHtml = (list: EmailAddress[]) => list.map(addressHtml).join("; ");

function headerBlock(message: EmailMessage): string {
  const lines = [
    '<div style="border: 1px solid gray; margin-bottom: 5px; padding: 5px;">',
    `<h2>${escapeHtml(message.subject || "(No Subject)")}</h2>`,
    '<div style="display: flex;">',
    `<span>From:&nbsp;</span><span style="font-weight: 600;">${addressHtml(message.from)}</span>`,
    '<span style="flex-grow: 1;"></span>',
    `<span style="color: silver; font-weight: bold;">${escapeHtml(localDateText(message.date))}</span>`,
    "</div>",
  ];
  if (message.to.length) lines.push(`<div style="font-size: 12px;">To:&nbsp;${addressListHtml(message.to)}</div>`);
  if (message.cc.length) lines.push(`<div style="font-size: 12px;">Cc:&nbsp;${addressListHtml(message.cc)}</div>`);
  lines.push("</div>");
  return lines.join("");
}

const PLAIN_TEXT_STYLE = "white-space: pre-wrap; overflow-wrap: anywhere;";

const WHOLE_DOCUMENT = /<!doctype|<html[\s>]|<head[\s>]|<body[\s>]/i;

/** DOMPurify's cleaning of message HTML: no script, handler, form action, frame, base, meta or link survives. */
export function sanitizeEmailHtml(html: string): string {
  return DOMPurify.sanitize(html, {
    FORCE_BODY: true, // keeps a leading <style> in the body instead of losing it to the head
    FORBID_TAGS: ["base", "meta", "link", "iframe", "frame", "frameset", "object", "embed", "form", "script", "noscript"],
    FORBID_ATTR: ["srcdoc", "formaction", "action", "ping"],
  });
}

/** The body as it joins the view: a whole document keeps its head styles and its body's inner HTML. */
export function emailBodyHtml(message: EmailMessage): { styles: string; body: string } {
  if (message.html) {
    if (!WHOLE_DOCUMENT.test(message.html)) return { styles: "", body: sanitizeEmailHtml(message.html) };
    // DOMParser documents run nothing and load nothing.
    const doc = new DOMParser().parseFromString(message.html, "text/html");
    const styles = [...doc.head.querySelectorAll("style")].map((s) => s.outerHTML).join("\n");
    return { styles: sanitizeEmailHtml(styles), body: sanitizeEmailHtml(doc.body.innerHTML) };
  }
  // Wrapped: one long line must not widen the page (a PDF shrinks to fit it, a picture cuts it).
  if (message.text) return { styles: "", body: `<pre style="${PLAIN_TEXT_STYLE}">${escapeHtml(message.text)}</pre>` };
  return { styles: "", body: "" };
}

/** Header block + head styles + the cleaned body in div.email-body. */
export function emailViewHtml(message: EmailMessage): string {
  const { styles, body } = emailBodyHtml(message);
  return headerBlock(message) + styles + `<div class="email-body">${body}</div>`;
}

const IMAGE_TYPE = /^image\/[a-z0-9.+-]+$/i;

/** Replaces every cid: reference to an inline picture attachment by a data URL of it. */
export function inlineEmailImages(view: string, attachments: EmailAttachment[], log: Log): string {
  log(`Processing ${attachments.length} attachments for embedded images...`);
  let embedded = 0;
  attachments.forEach((a, index) => {
    log(`Attachment ${index}: ${a.filename || "(unnamed)"}, mimeType: ${a.mimeType || "(unknown)"}, contentId: ${a.contentId || "(none)"}`);
    const id = (a.contentId ?? "").replace(/[<>]/g, "").trim();
    // The type lands in an attribute: only a plain image type may.
    if (!id || !IMAGE_TYPE.test(a.mimeType ?? "")) return;
    const url = `data:${a.mimeType.toLowerCase()};base64,${toBase64(attachmentBytes(a.content))}`;
    const pattern = new RegExp("cid:" + id.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"), "gi");
    const count = view.match(pattern)?.length ?? 0;
    if (count > 0) {
      log(`Replacing ${count} occurrences of cid:${id}`);
      view = view.replace(pattern, () => url);
    }
    embedded++;
  });
  log(`Embedded ${embedded} inline image attachment(s)`);
  return view;
}

// Attributes that load a picture, a frame or a style: in the render frame
// only the message's own parts (data: addresses) may stay, because the
// canvas renderer loads pictures in the program's window, where another file
// the window was given is in reach through its own address.
const LOADING_ATTRIBUTES = ["src", "srcset", "poster", "background", "lowsrc", "dynsrc", "data", "href", "xlink:href"] as const;
const CSS_URL = /url\(\s*(['"]?)(.*?)\1\s*\)/gi;
const ownPart = (value: string) => /^data:/i.test(value.trim());

function ownCss(css: string): string {
  return css.replace(/@import[^;]*;?/gi, "").replace(CSS_URL, (all, _quote: string, address: string) => (ownPart(address) ? all : "url()"));
}

/** Drops from the render document every address that is not one of the message's own parts; answers how many went. */
export function keepOwnParts(doc: Document): number {
  let dropped = 0;
  for (const element of [...doc.querySelectorAll("link, base, object, embed, iframe, frame, meta[http-equiv=refresh]")]) {
    element.remove();
    dropped++;
  }
  for (const element of [...doc.querySelectorAll("*")]) {
    for (const name of LOADING_ATTRIBUTES) {
      const value = element.getAttribute(name);
      // A link's own address loads nothing; a picture's or a use's does.
      if (value === null || (name === "href" && element.localName === "a")) continue;
      if (!ownPart(value) || name === "srcset") {
        element.removeAttribute(name);
        dropped++;
      }
    }
    const style = element.getAttribute("style");
    if (style !== null && ownCss(style) !== style) {
      element.setAttribute("style", ownCss(style));
      dropped++;
    }
    if (element.localName === "style" && element.textContent && ownCss(element.textContent) !== element.textContent) {
      element.textContent = ownCss(element.textContent);
      dropped++;
    }
  }
  return dropped;
}
