import { defineConfig } from "@playwright/test";

// Browser benchmarks against the real `velto --browser` (not tests: the CI
// run never picks them up). `npm run bench:stream`.
export default defineConfig({
  testDir: ".",
  // Named *_bench.ts: Vitest's own benchmark run would take *.bench.ts files.
  testMatch: "**/*_bench.ts",
  timeout: 15 * 60_000,
  expect: { timeout: 60_000 },
  fullyParallel: false,
  workers: 1,
  retries: 0,
  reporter: [["list"]],
  outputDir: "../../../build/e2e-bench-results",
});
