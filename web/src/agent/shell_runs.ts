// One-shot shell runs and background tasks through the backend, with the
// chat's workspace and cancellation on abort.
import { backendCall } from "../bridge/backend";
import { workspaceArgs } from "./run_context";
import { newCallId } from "./tool_text";
import type { RunContext } from "./types";

export interface ShellReply {
  stdout: string;
  stderr: string;
  exitCode: number | null;
  timedOut: boolean;
  cancelled: boolean;
}

export interface ShellRunOptions {
  cwd?: string;
  timeout: number;
  shell?: string;
  stdin?: string;
  args?: string[];
}

export async function runShell(command: string, options: ShellRunOptions, ctx: RunContext, signal?: AbortSignal): Promise<ShellReply> {
  const callId = signal ? newCallId("shell") : undefined;
  const onAbort = () => {
    if (callId) void backendCall("shell_execute_cancel", { callId }).catch(() => undefined);
  };
  signal?.addEventListener("abort", onAbort, { once: true });
  try {
    const reply = (await backendCall("shell_execute", {
      command,
      args: options.args ?? null,
      cwd: options.cwd ?? null,
      timeout: options.timeout,
      shell: options.shell ?? null,
      stdin: options.stdin ?? null,
      ...workspaceArgs(ctx),
      ...(callId ? { callId } : {}),
    })) as Record<string, unknown>;
    return {
      stdout: typeof reply.stdout === "string" ? reply.stdout : "",
      stderr: typeof reply.stderr === "string" ? reply.stderr : "",
      exitCode: typeof reply.exitCode === "number" ? reply.exitCode : null,
      timedOut: reply.timedOut === true,
      cancelled: reply.cancelled === true || signal?.aborted === true,
    };
  } finally {
    signal?.removeEventListener("abort", onAbort);
  }
}

export interface BgTask {
  id: string;
  command: string;
  running: boolean;
  cancelled: boolean;
  exit_code: number | null;
  started_at: number;
  finished_at: number | null;
  output_tail: string;
}

function asTask(raw: unknown): BgTask {
  const r = (raw && typeof raw === "object" ? raw : {}) as Record<string, unknown>;
  return {
    id: String(r.id ?? ""),
    command: String(r.command ?? ""),
    running: r.running === true,
    cancelled: r.cancelled === true,
    exit_code: typeof r.exit_code === "number" ? r.exit_code : null,
    started_at: typeof r.started_at === "number" ? r.started_at : 0,
    finished_at: typeof r.finished_at === "number" ? r.finished_at : null,
    output_tail: typeof r.output_tail === "string" ? r.output_tail : "",
  };
}

export async function bgStart(command: string, options: { cwd?: string; shell?: string }, ctx: RunContext): Promise<string> {
  const ws = workspaceArgs(ctx);
  const reply = await backendCall("shell_task_start", {
    args: { command, cwd: options.cwd ?? null, shell: options.shell ?? null, chat_id: ws.chatId ?? null, working_directory: ws.workingDirectory ?? null },
  });
  return reply.id;
}

export async function bgStatus(id: string): Promise<BgTask> {
  return asTask(await backendCall("shell_task_status", { args: { id } }));
}

export async function bgKill(id: string): Promise<{ ok: boolean; cancelled: boolean }> {
  const reply = await backendCall("shell_task_kill", { args: { id } });
  return { ok: reply.ok === true, cancelled: reply.cancelled === true };
}

export async function bgList(): Promise<BgTask[]> {
  const reply = await backendCall("shell_task_list");
  return Array.isArray(reply.tasks) ? reply.tasks.map(asTask) : [];
}

export function renderBgStatusOneLine(task: BgTask, nowSeconds = Date.now() / 1000): string {
  const state = task.running ? "running" : task.cancelled ? "cancelled" : task.exit_code === 0 ? "ok" : `exit ${task.exit_code ?? "?"}`;
  const end = task.running || task.finished_at === null ? nowSeconds : task.finished_at;
  const seconds = Math.max(0, Math.round(end - task.started_at));
  return `[${task.id.slice(0, 8)}] ${state} (${seconds}s), ${task.command}`;
}
