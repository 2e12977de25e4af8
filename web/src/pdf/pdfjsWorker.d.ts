// pdf.js's worker side, loaded into the conversion worker's own thread.
declare module "pdfjs-dist/build/pdf.worker.mjs" {
  export const WorkerMessageHandler: unknown;
}
