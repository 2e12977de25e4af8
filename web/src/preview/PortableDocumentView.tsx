// One side of the preview for PDFs and documents: a PDF's first page, a Word
// document as pages, a comic's cover, or the text of other formats, each
// read under its byte cap. A new source abandons the previous attempt.
import "./preview.css";
import { useEffect, useRef, useState } from "react";
import { comicPreview } from "../comics/preview";
import { readBytes, type InputFile } from "../converter/files";
import { useLanguage } from "../i18n/LanguageProvider";
import { getMaxInMemoryFileSizeBytes } from "../preferences/desktopMemoryLimit";
import { documentReadLimit, readUrlWithinLimit, textDocumentBlocks, type DocumentBlock, type PreviewResource } from "./documentBlocks";
import { drawFirstPdfPage, pdfPreviewPoster, viewScale, VIEW_CANVAS_AREA } from "./pdfPreview";
import { isAbort } from "./readLimited";
import { renderWordPreview } from "./wordPreview";

export interface PortableDocumentViewProps {
  src: string;
  format: string;
  label: string;
  onReady?: () => void;
  file?: (InputFile & Blob) | null;
  resources?: readonly PreviewResource[];
}

type Shown = { src: string } | null;
const NO_RESOURCES: readonly PreviewResource[] = [];
const COMICS = new Set(["cbz", "cbt"]);


async function decodeImages(urls: string[]): Promise<void> {
  await Promise.all(
    urls.map(async (url) => {
      const image = new Image();
      image.src = url;
      await image.decode?.().catch(() => {});
    }),
  );
}

function copyCanvas(from: HTMLCanvasElement, to: HTMLCanvasElement): void {
  to.width = from.width;
  to.height = from.height;
  to.getContext("2d")?.drawImage(from, 0, 0);
}

async function drawBlob(blob: Blob, to: HTMLCanvasElement): Promise<void> {
  const bitmap = await createImageBitmap(blob);
  try {
    to.width = bitmap.width;
    to.height = bitmap.height;
    to.getContext("2d")?.drawImage(bitmap, 0, 0);
  } finally {
    bitmap.close();
  }
}

export function PortableDocumentView({ src, format, label, onReady, file, resources = NO_RESOURCES }: PortableDocumentViewProps) {
  const { t } = useLanguage();
  const key = format.toLowerCase();
  const canvas = useRef<HTMLCanvasElement>(null);
  const word = useRef<HTMLDivElement>(null);
  const [blocks, setBlocks] = useState<DocumentBlock[]>([]);
  const [shown, setShown] = useState<Shown>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const readyRef = useRef(onReady);
  readyRef.current = onReady;

  useEffect(() => {
    const controller = new AbortController();
    const { signal } = controller;
    const addresses: string[] = [];
    let observer: ResizeObserver | null = null;
    setLoading(true);
    setError(null);
    const ready = () => {
      if (signal.aborted) return;
      setShown({ src });
      readyRef.current?.();
    };
    void (async () => {
      const limit = await getMaxInMemoryFileSizeBytes();
      if (signal.aborted) return;
      if (key === "pdf") {
        if (file && canvas.current) {
          try {
            const poster = await pdfPreviewPoster(file);
            if (signal.aborted) return;
            await drawBlob(poster.blob, canvas.current);
            setLoading(false);
            ready();
          } catch {
            // The engine's page follows; a failed poster is retried next time.
          }
        }
        const bytes = await readBytes(await readUrlWithinLimit(src, limit, signal));
        const work = document.createElement("canvas");
        await drawFirstPdfPage(bytes, work, { canvasArea: VIEW_CANVAS_AREA, scaleFor: viewScale, signal });
        if (signal.aborted || !canvas.current) return;
        copyCanvas(work, canvas.current);
      } else if (key === "docx") {
        const cap = documentReadLimit(key, limit);
        const preview = await renderWordPreview(await readUrlWithinLimit(src, cap, signal), cap);
        const container = word.current;
        if (signal.aborted || !container) return;
        container.replaceChildren(preview.host);
        const fit = () => preview.fit(container.clientWidth || 200, container.clientHeight);
        fit();
        if (typeof ResizeObserver === "function") {
          observer = new ResizeObserver(fit);
          observer.observe(container);
        }
      } else {
        const cap = documentReadLimit(key, limit);
        const bytes = await readBytes(await readUrlWithinLimit(src, cap, signal));
        let made: DocumentBlock[];
        if (COMICS.has(key)) {
          const comic = await comicPreview(bytes, key, cap);
          const cover = URL.createObjectURL(comic.blob);
          addresses.push(cover);
          made = [{ image: cover, alt: "", widthPercent: 100 }, { text: `${comic.pages} pages` }];
        } else {
          made = textDocumentBlocks(bytes, key, resources);
        }
        await decodeImages(made.flatMap((b) => ("image" in b ? [b.image] : [])));
        if (signal.aborted) return;
        setBlocks(made);
      }
      if (signal.aborted) return;
      setLoading(false);
      ready();
    })().catch((failure) => {
      if (signal.aborted || isAbort(failure)) return;
      setLoading(false);
      setError(failure instanceof Error ? failure.message : String(failure));
    });
    return () => {
      controller.abort();
      observer?.disconnect();
      addresses.forEach((a) => URL.revokeObjectURL(a));
    };
  }, [src, key, file, resources]);

  const state = error ? "error" : loading || shown?.src !== src ? "loading" : "ready";
  return (
    <div
      className={`portable-document${loading ? " updating" : ""}`}
      role="group"
      aria-label={label}
      aria-busy={loading}
      data-render-state={state}
    >
      {key === "pdf" ? (
        <canvas ref={canvas} />
      ) : key === "docx" ? (
        <div ref={word} className="portable-word-container" />
      ) : (
        <div className="portable-document-content">
          {blocks.map((block, i) =>
            "image" in block ? (
              <img key={i} src={block.image} alt={block.alt || t("Document image")} style={{ width: `${block.widthPercent}%` }} />
            ) : "notice" in block ? (
              <p key={i} role="status">{t(block.notice)}</p>
            ) : (
              <pre key={i}>{block.text}</pre>
            ),
          )}
        </div>
      )}
      {error ? <p className="portable-document-status" role="status">{t(error)}</p> : null}
      <p className="portable-document-caption">
        {key === "pdf" ? t("First page") : key === "docx" ? t("Document preview") : COMICS.has(key) ? t("Cover preview") : t("Text preview")}
      </p>
    </div>
  );
}
