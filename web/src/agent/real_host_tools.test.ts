// The agent's tools against a real browser host: files in the chat's own
// folder, bash runs and background tasks, git on a real repository, the
// code runner with its cancel, and the fetch guard.
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { execFileSync } from "node:child_process";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { browserHostAvailable, installHostShell, startBrowserHost, type BrowserHost } from "../testing/browser_host";
import { runRetiredTool } from "./retired_tools";
import { createRunContext } from "./run_context";
import { shellExecute } from "./shell_tool";
import { getToolRegistry } from "./tool_layer";
import { runToolCalls } from "./tool_turn";
import { usePermissionStore } from "./permission_store";
import { isWorkspaceRefusal, WORKSPACE_REFUSAL_USER_TEXT, precheckOutsideWorkspace } from "./tool_hints";
import type { RunContext } from "./types";
import { runCode } from "./plan_and_code_tools";
import { webFetch } from "./web_tools";

vi.setConfig({ testTimeout: 60_000, hookTimeout: 60_000 });

const RUN = browserHostAvailable() || process.env.CI === "true";
const hasPytest = (() => {
  try {
    execFileSync("python3", ["-c", "import pytest"], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
})();

describe.skipIf(!RUN)("agent tools on the real host", () => {
  let host: BrowserHost;
  let outside: string;
  const ctx = (fields: Partial<RunContext> = {}): RunContext => ({ ...createRunContext({ chatId: "tools-abc123", conversationId: "conv-real" }), ...fields });
  const registry = () => getToolRegistry();

  beforeAll(async () => {
    host = await startBrowserHost();
    await installHostShell(host);
    usePermissionStore.getState().setGlobalPermission("filesystem", "auto");
    usePermissionStore.getState().setGlobalPermission("terminal", "auto");
    outside = mkdtempSync(join(tmpdir(), "agent-outside-"));
  });
  afterAll(async () => {
    await host?.stop();
    if (outside) rmSync(outside, { recursive: true, force: true });
  });

  async function run(name: string, args: Record<string, unknown>, fields: Partial<RunContext> = {}) {
    const [result] = await runToolCalls([{ id: `${name}-${Math.random()}`, name, args }], { registry: registry(), ctx: ctx(fields) });
    return result;
  }

  it("edits a CR LF file on disk and refuses a path outside the chat's folder", async () => {
    expect((await run("shell_execute", { command: "printf 'one\\r\\ntwo\\r\\n' > crlf.txt" })).status).toBe("completed");
    const edit = await run("file_edit", { path: "crlf.txt", old_string: "two\n", new_string: "2\nthree\n" });
    expect(edit.result).toBe("Edited crlf.txt (1 replacement(s)).");
    const bytes = await run("shell_execute", { command: "od -An -c crlf.txt | tr -s ' '" });
    expect(bytes.result?.replace(/\s+/g, " ").trim()).toBe("o n e \\r \\n 2 \\r \\n t h r e e \\r \\n");
    const read = await run("file_read", { path: "crlf.txt", offset: 2, limit: 1 });
    expect(read.result).toBe("[lines 2-2 of 3]\n2\r\n[1 more line(s) — call file_read again with offset: 3]");

    const refused = await run("file_read", { path: join(outside, "x.txt") });
    expect(refused.status).toBe("failed");
    expect(isWorkspaceRefusal(refused.error ?? "")).toBe(true);
    expect(refused.errorHint).toMatch(/^Outside this chat's working folder\./);
    expect(await precheckOutsideWorkspace("file_read", { path: join(outside, "x.txt") }, ctx())).toBe(true);
    expect(WORKSPACE_REFUSAL_USER_TEXT).toContain('"Pick a folder…"');

    await run("shell_execute", { command: "head -c 300 /dev/urandom > blob.bin; printf '\\0' >> blob.bin" });
    expect((await run("file_read", { path: "blob.bin" })).result).toMatch(/^\[binary file — 301\.0 B, not shown\./);
  });

  it("runs bash once and in the background", async () => {
    expect(await shellExecute({ command: "echo $0 >/dev/null; printf hi" }, ctx())).toBe("hi");
    expect(await shellExecute({ command: "exit 3" }, ctx())).toBe("Error (3):\n");
    const started = await shellExecute({ command: "sleep 30", background: true }, ctx());
    const id = /^Task started: (\S+)\./.exec(started)![1];
    expect(await shellExecute({ task: "status", task_id: id }, ctx())).toMatch(/\] running \(\d+s\), sleep 30$/);
    expect(await shellExecute({ task: "list" }, ctx())).toContain("sleep 30");
    expect(await shellExecute({ task: "kill", task_id: id }, ctx())).toBe(`Cancelled ${id}.`);
    expect(await shellExecute({ command: "rm -rf x" }, ctx({ readOnlyShellTurn: true }))).toMatch(/^Refused: this turn is read-only/);
  });

  it.skipIf(!hasPytest)("reads a real pytest run's summary", async () => {
    await shellExecute({ command: "mkdir -p pt && printf 'def test_a():\\n    pass\\ndef test_b():\\n    assert 1 == 2\\n' > pt/test_t.py" }, ctx());
    const answer = await shellExecute({ command: "python3 -m pytest -p no:cacheprovider pt" }, ctx());
    expect(answer).toMatch(/^FAILED \(pytest\): 1\/2 passed, 1 failed\.\nFailing tests:\n- pt\/test_t\.py::test_b/);
  });

  it("runs the retired git tools on a real repository, with option-like refs kept as names", async () => {
    const git = "git -c user.email=a@example.org -c user.name=Agent";
    await shellExecute({ command: `rm -rf repo && mkdir repo && cd repo && git init -q -b main && ${git} commit -q --allow-empty -m first && echo x > new.txt` }, ctx());
    const repo = join((await shellExecute({ command: "pwd" }, ctx())).trim(), "repo");
    expect(await runRetiredTool("git_status", { cwd: repo }, ctx())).toBe(
      "On branch main.\n  ?? new.txt\n\n(Note: git_status is retired, next time use shell_execute with command \"git status --porcelain=2 --branch\".)",
    );
    const trap = join(outside, "diff-output.txt");
    const diff = await runRetiredTool("git_diff", { cwd: repo, ref: `--output=${trap}` }, ctx());
    expect(diff).toMatch(/^git_diff failed: fatal: /);
    expect(existsSync(trap)).toBe(false);
    await shellExecute({ command: "git config user.email a@example.org && git config user.name Agent", cwd: repo }, ctx());
    const committed = await shellExecute({ command: 'git add new.txt && git commit -m "add new"', cwd: repo }, ctx());
    expect(committed).toMatch(/^Committed on main as [0-9a-f]{7,40}\.\n/);
    expect(await runRetiredTool("git_log", { cwd: repo, limit: 500 }, ctx())).toMatch(/^[0-9a-f]{7,} add new\n[0-9a-f]{7,} first\n\n\(Note: git_log is retired/);
  });

  it("answers pr_resume without gh installed", async () => {
    const [result] = await runToolCalls([{ id: "p", name: "pr_resume", args: { url: "https://github.com/o/r/pull/1" } }], { registry: registry(), ctx: ctx() });
    expect(result.result).toMatch(/^pr_resume: gh pr view failed \(exit 127\): .*gh.*not found/);
    expect(result.status).toBe("failed");
  });

  it("cancels running code through its call id", async () => {
    expect(await runCode("print(6*7)", ctx())).toBe("42\n");
    const controller = new AbortController();
    const pending = runCode("import time\ntime.sleep(30)", ctx(), controller.signal);
    await new Promise((resolve) => setTimeout(resolve, 500));
    controller.abort();
    expect(await pending).toBe("Cancelled: the user stopped the run.");
  });

  it("refuses local addresses for fetches", async () => {
    expect(await webFetch({ url: "http://localhost/" })).toBe("Error: Blocked: localhost access not allowed for external fetch");
  });
});
