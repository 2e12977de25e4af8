import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { fileURLToPath } from "node:url";

// The page is served from the executable's own scheme, so every asset is
// addressed from the root and nothing is inlined as a data: URL.
export default defineConfig({
  plugins: [react()],
  base: "/",
  resolve: {
    // pdf2md (CommonJS) and our code must share one unpdf, the ES build, so
    // the pdf.js handed to it is the one pdf2md uses; unpdf's own pdf.js build stays out.
    alias: [
      { find: /^unpdf$/, replacement: fileURLToPath(new URL("./node_modules/unpdf/dist/index.mjs", import.meta.url)) },
      { find: /^unpdf\/pdfjs$/, replacement: fileURLToPath(new URL("./src/pdf/noBundledPdfjs.ts", import.meta.url)) },
    ],
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    target: "es2022",
    modulePreload: { polyfill: false },
  },
  worker: { format: "es" },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
  },
});
