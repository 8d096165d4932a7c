// The shell_execute tool: background task actions, read-only and refusal
// rules, one-shot runs and background starts, and the answer for the model.
import { commitSummary, parseGitStatus, renderGitStatus } from "./git_tools";
import { commandKind, commandTimeoutMs, DEFAULT_COMMAND_TIMEOUT_MS, isReadOnlyCommand, isTestRun, READ_ONLY_SHELL_HINT, rejectShellCommand } from "./shell_command_classify";
import { bgKill, bgList, bgStart, bgStatus, renderBgStatusOneLine, runShell, type ShellReply } from "./shell_runs";
import { parseForRunner, renderResult, runnerOfCommand } from "./test_runner";
import type { RunContext, ToolArgs } from "./types";

export const READ_ONLY_KILL_REFUSAL = "Refused: this turn is read-only (/review, Code-Review Mode or Plan mode); killing a task changes state.";
export const READ_ONLY_REFUSAL = `Refused: this turn is read-only (/review, Code-Review Mode or Plan mode). ${READ_ONLY_SHELL_HINT}`;

const text = (value: unknown) => (typeof value === "string" ? value : undefined);

export async function renderTaskAction(task: string, id: string, readOnly: boolean): Promise<string> {
  if (task === "kill") {
    if (readOnly) return READ_ONLY_KILL_REFUSAL;
    const reply = await bgKill(id);
    return reply.cancelled ? `Cancelled ${id}.` : `${id}: already finished.`;
  }
  const status = await bgStatus(id);
  const line = renderBgStatusOneLine(status);
  return status.output_tail ? `${line}\n---\n${status.output_tail}` : line;
}

export async function renderTaskList(): Promise<string> {
  const tasks = await bgList();
  return tasks.length > 0 ? tasks.map((t) => renderBgStatusOneLine(t)).join("\n") : "(no background tasks)";
}

/** The answer for one finished run of a command. */
export function renderShellReply(command: string, reply: ShellReply): string {
  if (reply.cancelled) return "Cancelled: the user stopped the run.";
  if (reply.timedOut) return `Timed out.\n${reply.stderr}`;
  if (isTestRun(command)) {
    const combined = [reply.stdout, reply.stderr].filter(Boolean).join("\n");
    const summary = renderResult(parseForRunner(runnerOfCommand(command), combined));
    const tail = combined.length > 4000 ? `…${combined.slice(-4000)}` : combined;
    return `${summary}\n---\n${tail}`;
  }
  if (reply.exitCode !== 0 && reply.exitCode !== null) return `Error (${reply.exitCode}):\n${reply.stderr || reply.stdout}`;
  const kind = commandKind(command);
  if (kind === "git-status" && /--porcelain=2/.test(command)) return renderGitStatus(parseGitStatus(reply.stdout));
  if (kind === "git-commit") return commitSummary(reply.stdout) ?? (reply.stdout || "Done.");
  if (reply.stdout) return reply.stdout;
  if (reply.stderr) return `stderr: ${reply.stderr}`;
  return "Done.";
}

export async function shellExecute(args: ToolArgs, ctx: RunContext, signal?: AbortSignal): Promise<string> {
  if (signal?.aborted) return "Cancelled: the user stopped the run before this command started.";
  const command = text(args.command)?.trim() ? (args.command as string) : undefined;
  const task = text(args.task);
  const readOnly = ctx.readOnlyShellTurn === true;
  if (task === "list" && !command) return renderTaskList();
  if ((task === "status" || task === "kill") && !command) {
    const id = text(args.task_id) ?? text(args.id);
    if (!id) {
      return `shell_execute: task "${task}" needs a task_id (it comes from a background start). To run a command instead, drop \`task\` and pass \`command\`.`;
    }
    return renderTaskAction(task, id, readOnly);
  }
  if (!command) return 'shell_execute: `command` is required (or pass task: "status" | "list" | "kill").';
  if (readOnly && (args.background === true || !isReadOnlyCommand(command))) return READ_ONLY_REFUSAL;
  const refusal = rejectShellCommand(command);
  if (refusal) return refusal;
  const cwd = text(args.cwd);
  const shell = text(args.shell);
  if (args.background === true) {
    const id = await bgStart(command, { cwd, shell }, ctx);
    if (signal?.aborted) {
      await bgKill(id).catch(() => undefined);
      return `Task ${id} was started and immediately cancelled — the user stopped the run.`;
    }
    signal?.addEventListener("abort", () => void bgKill(id).catch(() => undefined), { once: true });
    return `Task started: ${id}. Use shell_task_status to poll, shell_task_kill to cancel.`;
  }
  const timeout = typeof args.timeout === "number" ? args.timeout : commandTimeoutMs(command, DEFAULT_COMMAND_TIMEOUT_MS);
  const reply = await runShell(command, { cwd, timeout, shell, stdin: text(args.stdin) }, ctx, signal);
  return renderShellReply(command, reply);
}
