// Test runners: which one a project uses, how to start it, and a short
// summary of its output.

export type TestRunner = "vitest" | "jest" | "cargo" | "pytest" | "unknown";

export interface TestResult {
  runner: TestRunner;
  passed: boolean;
  total: number;
  passedCount: number;
  failedCount: number;
  failedTests: string[];
  outputTail: string;
}

export function detectRunnerFromFiles(files: readonly string[]): TestRunner {
  const names = new Set(files.map((f) => f.toLowerCase()));
  if (names.has("vitest.config.ts") || names.has("vitest.config.js")) return "vitest";
  if (names.has("cargo.toml")) return "cargo";
  if (names.has("jest.config.js") || names.has("jest.config.ts")) return "jest";
  if (names.has("pyproject.toml") || names.has("pytest.ini") || names.has("setup.cfg")) return "pytest";
  if (names.has("package.json")) return "vitest";
  return "unknown";
}

export function commandForRunner(runner: TestRunner): string | null {
  switch (runner) {
    case "vitest":
      return "pnpm exec vitest run --reporter=verbose --no-color";
    case "jest":
      return "npx jest --colors=false";
    case "cargo":
      return "cargo test --color never";
    case "pytest":
      return "pytest -v --color=no";
    default:
      return null;
  }
}

/** The runner a command line starts, by name. */
export function runnerOfCommand(command: string): TestRunner {
  for (const runner of ["vitest", "jest", "cargo", "pytest"] as const) if (command.includes(runner)) return runner;
  return "unknown";
}

export function parseForRunner(runner: TestRunner, output: string): TestResult {
  const lines = output.split(/\r?\n/);
  let passedCount = 0;
  let failedCount = 0;
  const failedTests: string[] = [];
  if (runner === "vitest" || runner === "jest") {
    const summary = lines.map((l) => /Tests\s+(?:(\d+)\s+failed\s*\|\s*)?(\d+)\s+passed/i.exec(l)).find(Boolean);
    if (summary) {
      failedCount = Number(summary[1] ?? 0);
      passedCount = Number(summary[2]);
    }
    for (const line of lines) {
      const m = /^\s*(?:×|✗|FAIL)\s+(.+?)(?:\s+\d+ms)?$/.exec(line);
      if (m) failedTests.push(m[1]);
    }
  } else if (runner === "cargo") {
    const summary = /test result:\s+\w+\.\s+(\d+)\s+passed;\s+(\d+)\s+failed/.exec(output);
    if (summary) {
      passedCount = Number(summary[1]);
      failedCount = Number(summary[2]);
    }
    for (const line of lines) {
      const m = /^test\s+(\S+)\s+\.\.\.\s+FAILED/.exec(line);
      if (m) failedTests.push(m[1]);
    }
  } else if (runner === "pytest") {
    const summary = lines.find((l) => /\d+ passed|\d+ failed/.test(l));
    if (summary) {
      passedCount = Number(/(\d+) passed/.exec(summary)?.[1] ?? 0);
      failedCount = Number(/(\d+) failed/.exec(summary)?.[1] ?? 0);
    }
    for (const line of lines) {
      const m = /^FAILED\s+(\S+?)(?:\s+-.*)?$/.exec(line);
      if (m) failedTests.push(m[1]);
    }
  }
  const total = passedCount + failedCount;
  return {
    runner,
    passed: failedCount === 0 && total > 0,
    total,
    passedCount,
    failedCount,
    failedTests,
    outputTail: lines.slice(-40).join("\n"),
  };
}

export function renderResult(result: TestResult): string {
  const verdict = result.total === 0 ? "NO TESTS / UNPARSEABLE" : result.passed ? "PASSED" : "FAILED";
  let text = `${verdict} (${result.runner}): ${result.passedCount}/${result.total} passed, ${result.failedCount} failed.`;
  if (result.failedTests.length > 0) text += `\nFailing tests:\n${result.failedTests.map((t) => `- ${t}`).join("\n")}`;
  return `${text}\n---\n${result.outputTail}`;
}
