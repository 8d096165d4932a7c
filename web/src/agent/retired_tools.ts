// Tool names no longer offered to the model that older conversations still
// call: each still runs, and its answer says what to use instead.
import { backendCall } from "../bridge/backend";
import { buildGhPrCreateCommand, buildGitCommitCommand, commitSummary, parseGitLog, parseGitStatus, renderGitStatus, shellQuote } from "./git_tools";
import { runCode } from "./plan_and_code_tools";
import { findRecipe, renderInitPlan, renderRecipeList } from "./project_init";
import { workspaceArgs } from "./run_context";
import { runShell, type ShellReply } from "./shell_runs";
import { shellExecute } from "./shell_tool";
import { commandForRunner, detectRunnerFromFiles, parseForRunner, renderResult, runnerOfCommand, type TestRunner } from "./test_runner";
import { RETIRED_STATE_CHANGING } from "./tool_registry";
import { errorMessage, formatSize } from "./tool_text";
import type { RunContext, ToolArgs } from "./types";

const REPLACEMENTS: Record<string, string> = {
  git_status: 'shell_execute with command "git status --porcelain=2 --branch"',
  git_log: 'shell_execute with command "git log --oneline -n 20"',
  git_diff: 'shell_execute with command "git diff"',
  git_commit: 'shell_execute with command "git add -A && git commit -m \'<message>\'"',
  git_push: 'shell_execute with command "git push"',
  run_tests: "shell_execute with the project's test command (npm test, npx vitest run, cargo test, pytest)",
  gh_pr_create: "shell_execute with command \"gh pr create --title '<title>' --body '<body>'\"",
  project_init: "shell_execute with the scaffold commands directly",
  code_execute: 'shell_execute with command "python3 -" and the source in stdin',
  system_info: 'the facts in your system prompt, or shell_execute with command "uname -a"',
  process_list: 'shell_execute with command "ps aux"',
  get_current_time: "the date line in your system prompt",
  shell_execute_background: "shell_execute with background: true",
  shell_task_status: 'shell_execute with task: "status" and task_id',
  shell_task_kill: 'shell_execute with task: "kill" and task_id',
  shell_task_list: 'shell_execute with task: "list"',
};

const text = (value: unknown) => (typeof value === "string" ? value : "");
const output = (reply: ShellReply) => [reply.stdout, reply.stderr].filter(Boolean).join("\n").trim();
const failure = (reply: ShellReply) => reply.stderr.trim() || reply.stdout.trim() || `exit ${reply.exitCode ?? "?"}`;

type Run = (args: ToolArgs, ctx: RunContext, signal?: AbortSignal) => Promise<string>;

function shellRun(command: string, args: ToolArgs, ctx: RunContext, signal: AbortSignal | undefined, timeout = 60000) {
  return runShell(command, { cwd: text(args.cwd) || undefined, timeout }, ctx, signal);
}

const TOOLS: Record<string, Run> = {
  git_status: async (args, ctx, signal) => {
    const reply = await shellRun("git status --porcelain=2 --branch", args, ctx, signal);
    if (reply.exitCode !== 0) return `git_status failed: ${failure(reply)}`;
    return renderGitStatus(parseGitStatus(reply.stdout));
  },
  git_log: async (args, ctx, signal) => {
    const wanted = typeof args.limit === "number" && Number.isFinite(args.limit) ? Math.floor(args.limit) : 20;
    const limit = Math.min(200, Math.max(1, wanted));
    const reply = await shellRun(`git log --oneline -n ${limit}`, args, ctx, signal);
    if (reply.exitCode !== 0) return `git_log failed: ${failure(reply)}`;
    const entries = parseGitLog(reply.stdout);
    return entries.length > 0 ? entries.map((e) => `${e.sha} ${e.subject}`).join("\n") : "(no commits)";
  },
  git_diff: async (args, ctx, signal) => {
    // --end-of-options keeps a ref such as "--output=<file>" a name, never an option.
    let command = "git diff";
    if (args.staged === true) command += " --cached";
    if (text(args.ref)) command += ` --end-of-options ${shellQuote(text(args.ref))}`;
    if (text(args.path)) command += ` -- ${shellQuote(text(args.path))}`;
    const reply = await shellRun(command, args, ctx, signal, 120000);
    if (reply.exitCode !== 0 && reply.exitCode !== 1) return `git_diff failed: ${reply.stderr.trim() || `exit ${reply.exitCode ?? "?"}`}`;
    if (!reply.stdout.trim()) return "(no diff)";
    return reply.stdout.length > 16000 ? `${reply.stdout.slice(0, 16000)}\n…(truncated)` : reply.stdout;
  },
  git_commit: async (args, ctx, signal) => {
    const files = Array.isArray(args.files) ? args.files.filter((f): f is string => typeof f === "string") : [];
    const command = buildGitCommitCommand({ message: text(args.message), files, allTracked: args.allTracked === true });
    if (!command) return "git_commit: a non-empty `message` is required.";
    const reply = await shellRun(command, args, ctx, signal);
    if (reply.exitCode !== 0) return `git_commit failed (exit ${reply.exitCode ?? "?"}):\n${output(reply)}`;
    return commitSummary(reply.stdout) ?? (reply.stdout || "Done.");
  },
  git_push: async (args, ctx, signal) => {
    // --end-of-options keeps remote and branch names from being read as options such as --receive-pack=.
    const names = [text(args.remote), text(args.branch)].filter(Boolean).map((n) => shellQuote(n));
    const command = `git push${args.setUpstream === true ? " -u" : ""}${names.length > 0 ? ` --end-of-options ${names.join(" ")}` : ""}`;
    const reply = await shellRun(command, args, ctx, signal, 120000);
    if (reply.exitCode !== 0) return `git_push failed (exit ${reply.exitCode ?? "?"}):\n${output(reply)}`;
    return output(reply) || "git push: ok.";
  },
  gh_pr_create: async (args, ctx, signal) => {
    const command = buildGhPrCreateCommand({ title: text(args.title), body: text(args.body), base: text(args.base) || undefined });
    if (!command) return "gh_pr_create: a non-empty `title` is required.";
    const reply = await shellRun(command, args, ctx, signal);
    if (reply.exitCode !== 0) return `gh_pr_create failed (exit ${reply.exitCode ?? "?"}):\n${output(reply)}`;
    const address = /https:\/\/github\.com\/[^\s/]+\/[^\s/]+\/pull\/\d+/.exec(output(reply))?.[0] ?? "";
    return `Opened PR: ${address}\n${output(reply)}`;
  },
  run_tests: async (args, ctx, signal) => {
    const known: TestRunner[] = ["vitest", "jest", "cargo", "pytest"];
    let runner: TestRunner = known.includes(args.runner as TestRunner) ? (args.runner as TestRunner) : "unknown";
    let command = text(args.command);
    if (!command && typeof args.runner !== "string") {
      const listing = await backendCall("fs_list", { path: text(args.cwd) || ".", recursive: false, pattern: null, ...workspaceArgs(ctx) }).catch(() => []);
      const entries = Array.isArray(listing) ? listing : ((listing as { entries?: unknown[] })?.entries ?? []);
      runner = detectRunnerFromFiles(entries.map((e) => String((e as { name?: unknown })?.name ?? "")));
    }
    if (!command) command = commandForRunner(runner) ?? "";
    if (!command) return "run_tests: could not detect a test runner. Pass `command` or `runner` explicitly.";
    if (runner === "unknown") runner = runnerOfCommand(command);
    const timeout = typeof args.timeout === "number" ? args.timeout : 300000;
    const reply = await shellRun(command, args, ctx, signal, timeout);
    if (reply.timedOut) return `Test run timed out after ${Math.round(timeout / 1000)}s. Partial output:\n${reply.stdout.slice(-2000)}`;
    return renderResult(parseForRunner(runner, output(reply)));
  },
  project_init: async (args) => {
    if (!text(args.recipe).trim()) return renderRecipeList();
    const recipe = findRecipe(text(args.recipe));
    return recipe ? renderInitPlan(recipe) : `project_init: unknown recipe "${text(args.recipe)}". Call without args to see the list.`;
  },
  code_execute: (args, ctx, signal) => runCode(text(args.code), ctx, signal),
  system_info: async () => {
    const facts = await backendCall("system_info");
    return Object.entries(facts)
      .map(([key, value]) => `${key}: ${typeof value === "string" ? value : JSON.stringify(value)}`)
      .join("\n");
  },
  process_list: async () => {
    const reply = (await backendCall("process_list")) as { processes?: Record<string, unknown>[] };
    return (reply.processes ?? [])
      .slice(0, 30)
      .map((p) => `${String(p.name)} (PID: ${String(p.pid)}) — ${formatSize(Number(p.memory) || 0)} RAM, ${(Number(p.cpu) || 0).toFixed(1)}% CPU`)
      .join("\n");
  },
  get_current_time: async () => {
    const t = await backendCall("get_current_time");
    return `Local: ${String(t.iso_local)} ${String(t.timezone)}\nUTC:   ${String(t.iso_utc)}\nUnix:  ${String(t.unix)}`;
  },
  shell_execute_background: (args, ctx, signal) => shellExecute({ ...args, background: true, task: undefined }, ctx, signal),
  shell_task_status: (args, ctx, signal) => shellExecute({ task: "status", task_id: args.task_id ?? args.id }, ctx, signal),
  shell_task_kill: (args, ctx, signal) => shellExecute({ task: "kill", task_id: args.task_id ?? args.id }, ctx, signal),
  shell_task_list: (_args, ctx, signal) => shellExecute({ task: "list" }, ctx, signal),
};

export async function runRetiredTool(name: string, args: ToolArgs, ctx: RunContext, signal?: AbortSignal): Promise<string> {
  if (ctx.readOnlyShellTurn && RETIRED_STATE_CHANGING.has(name)) {
    return `Refused: this turn is read-only (/review, Code-Review Mode or Plan mode); ${name} changes state.`;
  }
  const run = TOOLS[name];
  if (!run) return `Error: Unknown tool "${name}"`;
  let answer: string;
  try {
    answer = await run(args, ctx, signal);
  } catch (error) {
    answer = `Error: ${errorMessage(error)}`;
  }
  return `${answer}\n\n(Note: ${name} is retired, next time use ${REPLACEMENTS[name]}.)`;
}
