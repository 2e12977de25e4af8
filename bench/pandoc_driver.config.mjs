// Runs bench/pandoc_driver.run.ts with the page's own test set-up (jsdom, the
// stand-in channel) from web/: cd web && npx vitest run --dir ../bench --config ../bench/pandoc_driver.config.mjs
export default {
  test: {
    environment: "jsdom",
    globals: true,
    include: ["**/pandoc_driver.run.ts"],
    testTimeout: 1_800_000,
    pool: "forks",
    poolOptions: { forks: { execArgv: ["--expose-gc"], singleFork: true } },
  },
};
