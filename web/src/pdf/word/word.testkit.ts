// Test helpers: pdf.js (legacy build, no eval) under Node, and the real tools
// that make fixture PDFs and read our DOCX back.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { PDF_TO_DOCX_DOCUMENT_OPTIONS, pdfDocumentToDocx } from "./index";

export async function loadPdfjs() {
  return import("pdfjs-dist/legacy/build/pdf.mjs");
}

export function hasTool(name: string): boolean {
  return spawnSync("sh", ["-c", `command -v ${name}`]).status === 0;
}

export function scratchDir(): { dir: string; remove: () => void } {
  const dir = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), "pdfword-"));
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

/** Markdown -> DOCX (pandoc) -> PDF (LibreOffice), in dir. */
export function libreOfficePdf(dir: string, name: string, markdown: string, tagged = false): string {
  writeFileSync(join(dir, `${name}.md`), markdown);
  execFileSync("pandoc", [join(dir, `${name}.md`), "-o", join(dir, `${name}.docx`)]);
  const filter = tagged ? 'pdf:writer_pdf_Export:{"UseTaggedPDF":{"type":"boolean","value":"true"}}' : "pdf";
  execFileSync("soffice", [`-env:UserInstallation=file://${join(dir, "lo-profile")}`, "--headless", "--convert-to", filter, "--outdir", dir, join(dir, `${name}.docx`)],
    { stdio: "ignore", timeout: 120_000, env: { ...process.env, HOME: dir } });
  return join(dir, `${name}.pdf`);
}

export function latexPdf(dir: string, name: string, tex: string): string {
  writeFileSync(join(dir, `${name}.tex`), tex);
  execFileSync("pdflatex", ["-interaction=nonstopmode", "-halt-on-error", `-output-directory=${dir}`, join(dir, `${name}.tex`)], { stdio: "ignore", cwd: dir, timeout: 120_000 });
  return join(dir, `${name}.pdf`);
}

type PdfjsDocument = import("pdfjs-dist/types/src/display/api").PDFDocumentProxy;
type PdfjsPage = import("pdfjs-dist/types/src/display/api").PDFPageProxy;

export async function withLoadedPdf<T>(bytes: Uint8Array, fn: (doc: PdfjsDocument, pdfjs: unknown) => Promise<T>): Promise<T> {
  const pdfjs = await loadPdfjs();
  const task = pdfjs.getDocument({ data: bytes, isEvalSupported: false, useSystemFonts: false, ...PDF_TO_DOCX_DOCUMENT_OPTIONS });
  const doc = await task.promise;
  try {
    return await fn(doc, pdfjs);
  } finally {
    await doc.destroy();
  }
}

/** Typed with pdf.js's own document and page types, as the page's engine passes them. */
export const withPage = async <T>(doc: PdfjsDocument, n: number, fn: (page: PdfjsPage) => Promise<T>): Promise<T> => {
  const page = await doc.getPage(n);
  try {
    return await fn(page);
  } finally {
    page.cleanup();
  }
};

export async function pdfFileToDocx(path: string, log?: (m: string) => void): Promise<Uint8Array> {
  const bytes = new Uint8Array(readFileSync(path));
  return withLoadedPdf(bytes, (doc, pdfjs) => pdfDocumentToDocx(doc, pdfjs, { withPage, log }));
}

export function pandocPlain(docxPath: string): string {
  return execFileSync("pandoc", ["-f", "docx", "-t", "plain", "--wrap=none", docxPath], { encoding: "utf8" });
}
