// Mutation testing, run by hand on one folder at a time, e.g.
//   npm run mutation -- --mutate "src/catalogue/**/*.ts,!src/**/*.test.ts"
// Survivors are changes to the code that no page test notices.
/** @type {import("@stryker-mutator/api/core").PartialStrykerOptions} */
export default {
  testRunner: "vitest",
  vitest: { configFile: "vite.config.ts" },
  coverageAnalysis: "perTest",
  concurrency: 3,
  mutate: [
    "src/**/*.ts",
    "!src/**/*.test.ts",
    "!src/**/*.testkit.ts",
    "!src/**/testStore.ts",
  ],
  reporters: ["clear-text", "progress", "json"],
  jsonReporter: { fileName: "reports/mutation/mutation.json" },
  clearTextReporter: { allowColor: false, logTests: false, reportMutants: false },
  tempDirName: ".stryker-tmp",
  cleanTempDir: "always",
  timeoutMS: 10000,
  // Module-level tables re-run every test per mutant; left out to keep a
  // folder within minutes. Their rows are checked by the tables' own tests.
  ignoreStatic: true,
};
