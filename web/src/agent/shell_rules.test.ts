import { describe, expect, it } from "vitest";
import { renderApprovalPreview } from "./code_agent_policy";
import { buildGitCommitCommand, parseGitStatus, renderGitStatus, shellQuote } from "./git_tools";
import { parsePrUrl, normalisePrJson, renderPrResume } from "./pr_resume";
import { findRecipe, renderInitPlan } from "./project_init";
import { commandKind, commandTimeoutMs, isReadOnlyCommand, NO_VERIFY_REFUSAL, rejectShellCommand } from "./shell_command_classify";
import { renderBgStatusOneLine } from "./shell_runs";
import { renderShellReply } from "./shell_tool";
import { detectRunnerFromFiles, parseForRunner, renderResult } from "./test_runner";

describe("shell command rules", () => {
  it.each([
    ["git status", true],
    ["git status; rm -rf x", false],
    ["ls > out.txt", false],
    ["cat $(echo /etc/passwd)", false],
    ["git branch -D x", false],
    ["git branch --list 'feat*'", true],
    ["git branch -a -vv --sort=-committerdate", true],
    ["git branch --contains abc123", true],
    ["git diff --output=/tmp/x", false],
    ["git log --oneline", true],
    ["lsblk", false],
    ["pwd", true],
    ["", false],
  ])("%j read-only: %s", (command, readOnly) => expect(isReadOnlyCommand(command)).toBe(readOnly));

  it.each([
    ['git commit -m "do not use --no-verify"', null],
    ["git add . && git commit --no-verify -m x", NO_VERIFY_REFUSAL],
    ["git commit -m 'x' --no-verify", NO_VERIFY_REFUSAL],
    ['git commit -m "unbalanced --no-verify', NO_VERIFY_REFUSAL],
    ["echo --no-verify", null],
  ])("%j refusal", (command, refusal) => expect(rejectShellCommand(command)).toBe(refusal));

  it.each([
    ["npm run test", "test-run"],
    ["pnpm vitest", "test-run"],
    ["cargo test", "test-run"],
    ["python -m pytest", "test-run"],
    ["npm test -- --watch", "test-run"],
    ["git add -A && git commit -m x", "git-commit"],
    ["git show HEAD", "git-diff"],
    ["cat a", "read"],
    ["make", "generic"],
  ])("%j is %s", (command, kind) => {
    expect(commandKind(command)).toBe(kind);
    if (kind === "test-run") expect(commandTimeoutMs(command, 120000)).toBe(300000);
  });
});

describe("git, test and pull-request output", () => {
  it("renders porcelain status", () => {
    const status = parseGitStatus("# branch.oid abc\n# branch.head main\n# branch.ab +2 -0\n? new.txt\n1 .M N... 100644 100644 100644 a b src/my file.ts\n");
    expect(renderGitStatus(status)).toBe("On branch main (ahead 2, behind 0).\n  ?? new.txt\n  .M src/my file.ts");
    expect(status.entries[1].staged).toBe(false);
    expect(renderGitStatus(parseGitStatus("# branch.head (detached)\n"))).toBe("Detached HEAD.");
  });

  it("quotes for bash", () => {
    expect(shellQuote("it's")).toBe("'it'\\''s'");
    expect(buildGitCommitCommand({ message: "fix", files: ["a b"] })).toBe("git add -- 'a b' && git commit -m 'fix'");
    expect(buildGitCommitCommand({ message: " " })).toBe("");
  });

  it("summarises pytest output", () => {
    const out = "tests/t.py::test_x FAILED\nFAILED tests/t.py::test_x - assert 1 == 2\n==== 1 failed, 3 passed in 0.1s ====";
    const result = parseForRunner("pytest", out);
    expect(renderResult(result).split("\n---\n")[0]).toBe("FAILED (pytest): 3/4 passed, 1 failed.\nFailing tests:\n- tests/t.py::test_x");
    expect(renderShellReply("python3 -m pytest", { stdout: out, stderr: "", exitCode: 1, timedOut: false, cancelled: false })).toMatch(
      /^FAILED \(pytest\): 3\/4 passed, 1 failed\./,
    );
    expect(detectRunnerFromFiles(["Cargo.toml", "package.json"])).toBe("cargo");
    expect(detectRunnerFromFiles(["README"])).toBe("unknown");
  });

  it("answers runs by their outcome", () => {
    const reply = (fields: object) => ({ stdout: "", stderr: "", exitCode: 0, timedOut: false, cancelled: false, ...fields });
    expect(renderShellReply("false", reply({ exitCode: 1, stdout: "out" }))).toBe("Error (1):\nout");
    expect(renderShellReply("sleep 9", reply({ timedOut: true, stderr: "late" }))).toBe("Timed out.\nlate");
    expect(renderShellReply("true", reply({}))).toBe("Done.");
    expect(renderShellReply("x", reply({ stderr: "warn" }))).toBe("stderr: warn");
    expect(renderShellReply("git commit -m x", reply({ stdout: "[main (root-commit) 1a2b3c4] x\n 1 file changed" }))).toBe(
      "Committed on main as 1a2b3c4.\n[main (root-commit) 1a2b3c4] x\n 1 file changed",
    );
    expect(renderBgStatusOneLine({ id: "abcdefghij", command: "sleep 5", running: false, cancelled: false, exit_code: 2, started_at: 10, finished_at: 13, output_tail: "" })).toBe(
      "[abcdefgh] exit 2 (3s), sleep 5",
    );
  });

  it.each([
    ["https://github.com/o-1/r.x/pull/12#issuecomment", 12],
    ["http://github.com/o/r/pull/3/files", 3],
    ["https://github.com/-o/r/pull/3", null],
    ["https://github.com/o/r/pull/0", null],
    ["https://gitlab.com/o/r/pull/3", null],
  ])("parses %s", (url, number) => expect(parsePrUrl(url)?.number ?? null).toBe(number));

  it("renders a pull request summary", () => {
    const pr = normalisePrJson({ title: "T", body: "", author: { login: "ann" }, comments: [{ author: { login: "bo" }, body: "a\nb", createdAt: "d" }] }, "u", "+x");
    expect(renderPrResume(pr)).toBe(
      "# PR u\n**State:** UNKNOWN  **Branch:**  →   **Author:** @ann\n\n## Title\nT\n\n## Description\n(empty)\n\n## Latest comments\n- **@bo** (d):\n  a\n  b\n\n## Diff\n```diff\n+x\n```",
    );
    expect(renderInitPlan(findRecipe(" Rust-Axum ")!)).toContain("### 1. Create the binary crate in this folder\n\n```sh\ncargo init --bin .\n```");
    expect(renderApprovalPreview("git_commit", { message: "m", files: ["a"] })).toBe('message: m\n\nfiles: ["a"]');
  });
});
