// Where the build puts the PDF engine's worker and data files (vite.config.ts
// copies them there under these fixed names; the embedded page serves them).
// Kept apart so the conversion worker can name them without the engine.
export const PDF_ASSET_BASE = "/pdfjs/";
export const PDF_CMAP_URL = `${PDF_ASSET_BASE}cmaps/`;
export const PDF_STANDARD_FONT_URL = `${PDF_ASSET_BASE}standard_fonts/`;

/** The worker script's address: the shipped asset, keyed by the engine's version so a stale copy is never reused. */
export const pdfWorkerUrl = (version: string): string => `${PDF_ASSET_BASE}pdf.worker.mjs?pdfjs=${encodeURIComponent(version)}`;
