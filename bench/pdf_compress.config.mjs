// Runs bench/pdf_compress.run.ts with the page's own code under Node (the
// codecs started from their wasm bytes) from web/:
//   cd web && npx vitest run --dir ../bench --config ../bench/pdf_compress.config.mjs
export default {
  test: {
    environment: "node",
    globals: true,
    include: ["**/pdf_compress.run.ts"],
    testTimeout: 3_600_000,
    pool: "forks",
    poolOptions: { forks: { execArgv: ["--expose-gc"], singleFork: true } },
  },
};
