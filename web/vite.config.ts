import { readdirSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import { fileURLToPath } from "node:url";
import { noticesPlugin } from "./scripts/notices";

// The PDF engine's worker, character maps and standard fonts, under fixed
// names in dist/pdfjs/ (src/pdf/engine.ts addresses them there): the worker
// is started by its own address and the data files are fetched by name.
function pdfEngineAssets(): Plugin {
  const root = dirname(createRequire(import.meta.url).resolve("pdfjs-dist/package.json"));
  return {
    name: "morvane-pdf-engine-assets",
    apply: "build",
    generateBundle() {
      this.emitFile({ type: "asset", fileName: "pdfjs/pdf.worker.mjs", source: readFileSync(join(root, "build/pdf.worker.min.mjs")) });
      for (const folder of ["cmaps", "standard_fonts"]) {
        for (const name of readdirSync(join(root, folder))) {
          this.emitFile({ type: "asset", fileName: `pdfjs/${folder}/${name}`, source: readFileSync(join(root, folder, name)) });
        }
      }
    },
  };
}

// The libarchive worker and its WebAssembly at the root, where the comic
// reader starts it and the worker finds the .wasm beside itself.
function libarchiveWorkerAssets(): Plugin {
  const root = dirname(createRequire(import.meta.url).resolve("libarchive.js/package.json"));
  return {
    name: "morvane-libarchive-worker",
    apply: "build",
    generateBundle() {
      this.emitFile({ type: "asset", fileName: "libarchive-worker-bundle.js", source: readFileSync(join(root, "dist/worker-bundle.js")) });
      this.emitFile({ type: "asset", fileName: "libarchive.wasm", source: readFileSync(join(root, "dist/libarchive.wasm")) });
    },
  };
}

// The page's FFmpeg core at the root, where the engine downloads it from; the
// worker that runs it is bundled from @ffmpeg/ffmpeg like any other worker.
function ffmpegCoreAssets(): Plugin {
  // The package exports no package.json; its CommonJS entry is dist/umd/ffmpeg-core.js.
  const root = join(dirname(createRequire(import.meta.url).resolve("@ffmpeg/core")), "../..");
  return {
    name: "morvane-ffmpeg-core",
    apply: "build",
    generateBundle() {
      this.emitFile({ type: "asset", fileName: "ffmpeg-core.js", source: readFileSync(join(root, "dist/esm/ffmpeg-core.js")) });
      this.emitFile({ type: "asset", fileName: "ffmpeg-core.wasm", source: readFileSync(join(root, "dist/esm/ffmpeg-core.wasm")) });
    },
  };
}

// The page is served from the executable's own scheme, so every asset is
// addressed from the root and nothing is inlined as a data: URL.
export default defineConfig({
  plugins: [react(), pdfEngineAssets(), libarchiveWorkerAssets(), ffmpegCoreAssets(), noticesPlugin(fileURLToPath(new URL(".", import.meta.url)))],
  base: "/",
  resolve: {
    // pdf2md (CommonJS) and our code must share one unpdf, the ES build, so
    // the pdf.js handed to it is the one pdf2md uses; unpdf's own pdf.js build stays out.
    alias: [
      { find: /^unpdf$/, replacement: fileURLToPath(new URL("./node_modules/unpdf/dist/index.mjs", import.meta.url)) },
      { find: /^unpdf\/pdfjs$/, replacement: fileURLToPath(new URL("./src/pdf/noBundledPdfjs.ts", import.meta.url)) },
      // html2pdf.js and jspdf ask for html2canvas; they get the same renderer
      // our e-mail pictures use (it reads the colour functions pages use now).
      { find: /^html2canvas$/, replacement: "html2canvas-pro" },
    ],
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    target: "es2022",
    modulePreload: { polyfill: false },
    rollupOptions: {
      // The FFmpeg engine is its own entry, loaded on demand by the preview:
      // its chunk keeps its export names and pulls nothing into the first load.
      input: {
        main: fileURLToPath(new URL("./index.html", import.meta.url)),
        ffmpegEngine: fileURLToPath(new URL("./src/ffmpegEngine/index.ts", import.meta.url)),
      },
      preserveEntrySignatures: "exports-only",
    },
  },
  worker: { format: "es" },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    setupFiles: ["src/nodeGlobals.testsetup.ts"],
    // Real conversions run in these tests; on a busy machine they take longer.
    testTimeout: 30000,
    // Through Vite, so the tests see the renderer alias above as the bundle does.
    server: { deps: { inline: ["html2pdf.js"] } },
  },
});
