// Runs bench/comics.run.ts with the page's test set-up from web/:
// cd web && npx vitest run --dir ../bench --config ../bench/comics.config.mjs
export default {
  test: {
    environment: "node",
    globals: true,
    include: ["**/comics.run.ts"],
    testTimeout: 1_800_000,
    pool: "forks",
    poolOptions: { forks: { singleFork: true } },
  },
};
