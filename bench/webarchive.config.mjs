// Runs bench/webarchive.run.ts with the page's own test set-up (jsdom) from web/:
//   cd web && npx vitest run --dir ../bench --config ../bench/webarchive.config.mjs
export default {
  test: {
    environment: "jsdom",
    globals: true,
    include: ["**/webarchive.run.ts"],
    testTimeout: 600_000,
    pool: "forks",
    poolOptions: { forks: { execArgv: ["--expose-gc", "--max-old-space-size=4096"], singleFork: true } },
  },
};
