// Runs bench/pdf_word.run.ts under Node with pdf.js's legacy build, from web/:
// cd web && npx vitest run --dir ../bench --config ../bench/pdf_word.config.mjs
export default {
  test: {
    environment: "node",
    globals: true,
    include: ["**/pdf_word.run.ts"],
    testTimeout: 1_800_000,
    pool: "forks",
    poolOptions: { forks: { execArgv: ["--expose-gc"], singleFork: true } },
  },
};
