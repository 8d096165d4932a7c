import { defineConfig } from "@playwright/test";

// Browser tests against the real `velto --browser`, driven through Debian's
// chromium. Files that start real engines run in one worker.
export default defineConfig({
  testDir: "./e2e",
  timeout: 60_000,
  expect: { timeout: 10_000 },
  fullyParallel: false,
  workers: process.env.CI ? 2 : 4,
  retries: 0,
  reporter: [["list"]],
  outputDir: "../build/e2e-results",
});
