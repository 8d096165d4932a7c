import { defineConfig } from "@playwright/test";
import { availableParallelism } from "node:os";

// Browser tests against the real `velto --browser`, driven through Debian's
// chromium. Files that start real engines (they hold fixed ports) form their
// own project, run by one worker.
const REAL_ENGINE_SPECS = ["**/chat_backends.spec.ts", "**/settings_engine.spec.ts"];

export default defineConfig({
  testDir: "./e2e",
  timeout: 60_000,
  expect: { timeout: 10_000 },
  fullyParallel: false,
  // Each worker drives a real program and a browser: half the cores, two to
  // four of them (CI once ran two everywhere, which left an 8-core machine
  // half idle).
  workers: Math.max(2, Math.min(4, Math.floor(availableParallelism() / 2))),
  retries: 0,
  reporter: [["list"]],
  outputDir: "../build/e2e-results",
  projects: [
    { name: "browser", testIgnore: REAL_ENGINE_SPECS },
    { name: "real-engine", testMatch: REAL_ENGINE_SPECS, workers: 1 },
  ],
});
