import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The page is served from the executable's own scheme, so every asset is
// addressed from the root and nothing is inlined as a data: URL.
export default defineConfig({
  plugins: [react()],
  base: "/",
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
