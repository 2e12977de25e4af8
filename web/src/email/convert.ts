// E-mail to HTML, PDF, PNG, JPEG and text, and Outlook messages to Internet
// messages. Pictures and PDFs are drawn from a short-lived same-origin frame
// (the canvas renderer cannot work in a sandboxed one) whose document starts
// with EMAIL_RENDER_CSP before any byte of the message: nothing in it runs,
// loads from the network or navigates.
import html2canvas from "html2canvas-pro";
import html2pdf from "html2pdf.js";
import { hasNativeChannel } from "../bridge";
import { toBase64 } from "../bridge/bytes";
import { fetchUrl } from "../bridge/http";
import { type ConversionInput, isFileReference, readBytes, type InputFile } from "../converter/files";
import { host } from "../converter/host";
import { checkpoint, conversionSignal, throwIfCancelled } from "../converter/session";
import { buildEml } from "./eml";
import { escapeHtml } from "./escape";
import { type EmailAddress, type EmailMessage, parseEmailFile, parseMsg } from "./message";
import { EMAIL_RENDER_CSP, type EmailRenderOptions } from "./options";
import { emailViewHtml, inlineEmailImages, keepOwnParts, localDateText } from "./view";

type Log = (line: string) => void;

export interface EmailOutput {
  filename: string;
  url: string;
  blob: Blob;
  mimeType: string;
}

const cspMeta = `<meta http-equiv="Content-Security-Policy" content="${EMAIL_RENDER_CSP}">`;

async function inputBytes(file: ConversionInput): Promise<Uint8Array> {
  return isFileReference(file) ? host().readFile(file.path) : readBytes(file as InputFile);
}

const renamed = (name: string, extension: string) => (/\.(eml|msg)$/i.test(name) ? name.replace(/\.(eml|msg)$/i, extension) : name + extension);

function output(blob: Blob, name: string, extension: string): EmailOutput {
  return { filename: renamed(name, extension), url: URL.createObjectURL(blob), blob, mimeType: blob.type };
}

async function parsed(file: ConversionInput, log: Log): Promise<EmailMessage> {
  log("Parsing email file...");
  const message = await parseEmailFile(file.name, await inputBytes(file));
  await checkpoint();
  return message;
}

export async function convertEmailToHtml(file: ConversionInput, log: Log): Promise<EmailOutput> {
  const message = await parsed(file, log);
  log("Generating HTML...");
  const view = inlineEmailImages(emailViewHtml(message), message.attachments, log);
  // The saved page keeps the render policy: opened in a browser it runs and fetches nothing.
  const page =
    `<!DOCTYPE html><html><head>${cspMeta}<meta charset="UTF-8"><title>${escapeHtml(message.subject || "Email")}</title>` +
    `<style>body { font-family: Arial, sans-serif; margin: 20px; }</style></head><body>${view}</body></html>`;
  const blob = new Blob([page], { type: "text/html" });
  throwIfCancelled();
  log("Email to HTML conversion complete");
  return output(blob, file.name, ".html");
}

const person = ({ name, address }: EmailAddress) => (address ? `${name} <${address}>` : name);

export async function convertEmailToText(file: ConversionInput, log: Log): Promise<EmailOutput> {
  const message = await parsed(file, log);
  log("Extracting text content...");
  const lines: string[] = [];
  if (message.subject) lines.push(`Subject: ${message.subject}`);
  const from = message.from.address ? `${message.from.name} <${message.from.address}>` : message.from.name || message.from.address;
  lines.push(`From: ${from}`);
  if (message.to.length) lines.push(`To: ${message.to.map(person).join(", ")}`);
  if (message.cc.length) lines.push(`Cc: ${message.cc.map(person).join(", ")}`);
  if (message.date) lines.push(`Date: ${localDateText(message.date)}`);
  lines.push("", "---", "", message.text);
  const blob = new Blob([lines.join("\n")], { type: "text/plain" });
  throwIfCancelled();
  log("Email to TXT conversion complete");
  return output(blob, file.name, ".txt");
}

export async function convertMsgToEml(file: ConversionInput, log: Log): Promise<EmailOutput> {
  log("Parsing MSG file...");
  const message = parseMsg(await inputBytes(file));
  log("Generating EML format...");
  const blob = new Blob([buildEml(message, "msg-export")], { type: "message/rfc822" });
  throwIfCancelled();
  log("MSG to EML conversion complete");
  return output(blob, file.name, ".eml");
}

export const EML_TO_MSG_REFUSAL =
  "Converting EML to MSG is not supported: MSG is Outlook's own storage format and cannot be written faithfully here. Convert the EML to PDF or HTML instead.";

export async function convertEmlToMsg(_file: ConversionInput, _log: Log): Promise<never> {
  throw new Error(EML_TO_MSG_REFUSAL);
}

// ---- rendering ----

const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** Sniffs the picture types a mail carries when the server's type says nothing. */
function imageType(bytes: Uint8Array, declared: string | null): string {
  const type = (declared ?? "").split(";")[0]!.trim().toLowerCase();
  if (/^image\/[a-z0-9.+-]+$/.test(type)) return type;
  const starts = (...b: number[]) => b.every((v, i) => bytes[i] === v);
  if (starts(0x89, 0x50, 0x4e, 0x47)) return "image/png";
  if (starts(0xff, 0xd8, 0xff)) return "image/jpeg";
  if (starts(0x47, 0x49, 0x46, 0x38)) return "image/gif";
  if (starts(0x52, 0x49, 0x46, 0x46) && bytes[8] === 0x57) return "image/webp";
  return "application/octet-stream";
}

/** A promise that rejects when the conversion is cancelled. */
function untilAborted<T>(work: Promise<T>): Promise<T> {
  const signal = conversionSignal();
  if (!signal) return work;
  if (signal.aborted) return Promise.reject(new Error("Conversion cancelled"));
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(new Error("Conversion cancelled"));
    signal.addEventListener("abort", onAbort, { once: true });
    work.then(resolve, reject).finally(() => signal.removeEventListener("abort", onAbort));
  });
}

/**
 * Replaces the remote pictures of the render document by data URLs fetched
 * through the shell's HTTP client (which refuses this machine and private
 * networks). Only in the program and only when asked; a failed picture stays.
 */
export async function downloadEmailImages(doc: Document, options: EmailRenderOptions, log: Log, fetcher: typeof fetchUrl = fetchUrl): Promise<void> {
  if (!options.downloadImages || !hasNativeChannel()) return;
  log("Downloading external images using Vessa HTTP...");
  const images = [...doc.querySelectorAll("img")].filter((img) => /^https?:\/\//i.test(img.getAttribute("src") ?? ""));
  log(`Found ${images.length} external images to download`);
  for (let i = 1; i <= images.length; i++) {
    await checkpoint();
    const img = images[i - 1]!;
    const url = img.getAttribute("src")!;
    log(`Fetching image ${i}/${images.length}: ${url.slice(0, 80)}...`);
    try {
      const response = await untilAborted(fetcher(url));
      if (!response.ok) {
        log(`Failed to fetch image ${i}: HTTP ${response.status}`);
        continue;
      }
      const bytes = new Uint8Array(await response.arrayBuffer());
      log(`Downloaded ${bytes.length} bytes`);
      img.setAttribute("src", `data:${imageType(bytes, response.headers.get("content-type"))};base64,${toBase64(bytes)}`);
      log(`Image ${i} replaced in DOM`);
    } catch (error) {
      throwIfCancelled();
      log(`Failed to load image ${i}: ${error instanceof Error ? error.message : String(error)}`);
    }
  }
  log("Finished downloading images");
  await Promise.all(
    [...doc.images].map((img) =>
      img.complete
        ? null
        : Promise.race([new Promise((resolve) => img.addEventListener("load", resolve, { once: true })), new Promise((resolve) => img.addEventListener("error", resolve, { once: true })), wait(1000)]),
    ),
  );
  log("All images loaded and ready");
}

// A <pre> of the message's own HTML wraps too: the render is as wide as the page, never wider.
const WRAPPED_PRE = " pre { white-space: pre-wrap !important; overflow-wrap: anywhere; }";

const PDF_STYLE = "body { font-family: Arial, sans-serif; background-color: #ffffff; margin: 0; padding: 20px; }" + WRAPPED_PRE;

const pictureStyle = (width: number) =>
  "* { color: #000000 !important; background-color: transparent !important; border-color: #808080 !important; }" +
  ` html, body { margin: 0 !important; width: ${width}px !important; min-width: ${width}px; max-width: ${width}px; }` +
  " body { box-sizing: border-box; font-family: Arial, sans-serif; background-color: #ffffff !important; padding: 20px; overflow-wrap: anywhere; word-break: break-word; }" +
  " img { max-width: 100%; height: auto; }" +
  WRAPPED_PRE;

/** Writes the view into a hidden same-origin frame, runs `work` on its document and always removes the frame. */
export async function withRenderDocument<T>(view: string, style: string, options: EmailRenderOptions, log: Log, work: (doc: Document) => Promise<T>): Promise<T> {
  const frame = document.createElement("iframe");
  frame.setAttribute("aria-hidden", "true");
  frame.setAttribute("data-email-render", "");
  frame.style.cssText = `position: fixed; left: -9999px; top: 0; width: ${options.width}px; height: 1000px; border: 0;`;
  document.body.appendChild(frame);
  try {
    const doc = frame.contentDocument;
    if (!doc) throw new Error("Failed to create isolated email render document");
    doc.open();
    // The policy comes first, so it already holds for the first byte of the message.
    doc.write(`<!DOCTYPE html><html><head>${cspMeta}<style>${style}</style></head><body>${view}</body></html>`);
    doc.close();
    await checkpoint();
    await downloadEmailImages(doc, options, log);
    keepOwnParts(doc);
    await wait(100);
    throwIfCancelled();
    return await work(doc);
  } finally {
    frame.remove();
  }
}

const canvasOptions = (options: EmailRenderOptions) => ({
  scale: options.scale,
  logging: false,
  windowWidth: options.width,
  useCORS: true,
  allowTaint: false,
  foreignObjectRendering: false,
});

async function renderedView(file: ConversionInput, log: Log): Promise<string> {
  const message = await parsed(file, log);
  log("Generating HTML representation...");
  return inlineEmailImages(emailViewHtml(message), message.attachments, log);
}

export async function convertEmailToPdf(file: ConversionInput, log: Log, options: EmailRenderOptions): Promise<EmailOutput> {
  const view = await renderedView(file, log);
  const blob = await withRenderDocument(view, PDF_STYLE, options, log, async (doc) => {
    log("Converting to PDF...");
    try {
      // The canvas is drawn here, inside the locked frame; html2pdf.js only lays it out on A4 pages.
      const canvas = await html2canvas(doc.body, canvasOptions(options));
      const worker = html2pdf().set({
        margin: 10,
        image: { type: "jpeg", quality: 0.98 },
        jsPDF: { unit: "mm", format: "a4", orientation: "portrait" },
      }) as unknown as { from(src: HTMLCanvasElement, type: "canvas"): { outputPdf(type: "blob"): Promise<Blob> } };
      return await worker.from(canvas, "canvas").outputPdf("blob");
    } catch (error) {
      log(`Error during PDF conversion: ${error instanceof Error ? error.message : String(error)}`);
      throw error;
    }
  });
  throwIfCancelled();
  log("Email to PDF conversion complete");
  return output(new Blob([blob], { type: "application/pdf" }), file.name, ".pdf");
}

async function convertEmailToPicture(file: ConversionInput, log: Log, options: EmailRenderOptions, kind: "PNG" | "JPEG"): Promise<EmailOutput> {
  const view = await renderedView(file, log);
  const type = kind === "PNG" ? "image/png" : "image/jpeg";
  const blob = await withRenderDocument(view, pictureStyle(options.width), options, log, async (doc) => {
    log("Rendering to canvas...");
    let canvas: HTMLCanvasElement;
    try {
      canvas = await html2canvas(doc.body, { backgroundColor: "#ffffff", width: options.width, ...canvasOptions(options) });
    } catch (error) {
      log(`Error during ${kind} conversion: ${error instanceof Error ? error.message : String(error)}`);
      throw error;
    }
    log(`Converting canvas to ${kind}...`);
    const made = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, type, kind === "JPEG" ? 0.95 : undefined));
    if (!made) throw new Error(`Failed to create ${kind} blob`);
    return made;
  });
  throwIfCancelled();
  log(`Email to ${kind} conversion complete`);
  return output(blob, file.name, kind === "PNG" ? ".png" : ".jpeg");
}

export const convertEmailToPng = (file: ConversionInput, log: Log, options: EmailRenderOptions) => convertEmailToPicture(file, log, options, "PNG");
export const convertEmailToJpeg = (file: ConversionInput, log: Log, options: EmailRenderOptions) => convertEmailToPicture(file, log, options, "JPEG");
