// Runs bench/size_estimate.run.ts with the page's preview code, the real
// tools and the page's stand-in for the native side, from web/:
//   cd web && npx vitest run --dir ../bench --config ../bench/size_estimate.config.mjs
export default {
  test: {
    environment: "jsdom",
    globals: true,
    include: ["**/size_estimate.run.ts"],
    setupFiles: ["src/nodeGlobals.testsetup.ts"],
    testTimeout: 1_800_000,
    pool: "forks",
    poolOptions: { forks: { singleFork: true } },
  },
};
