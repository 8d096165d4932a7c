// Executors of todo_write (the chat's plan) and of the code runner.
import { backendCall } from "../bridge/backend";
import { workspaceArgs } from "./run_context";
import { planMessage, useTodoStore } from "./todo_store";
import { errorMessage, newCallId } from "./tool_text";
import type { RunContext, ToolArgs } from "./types";

export async function todoWrite(args: ToolArgs, ctx: RunContext): Promise<string> {
  if (!ctx.conversationId) return "Error: no active conversation to attach a plan to.";
  const raw = Array.isArray(args.todos) ? args.todos : [];
  const contentOf = (item: unknown) => (item && typeof item === "object" ? (item as Record<string, unknown>).content : undefined);
  if (raw.some((item) => typeof contentOf(item) !== "string" || !(contentOf(item) as string).trim())) {
    return "Error: every item needs a non-empty `content` string. Nothing was written.";
  }
  const items = useTodoStore.getState().setTodos(ctx.conversationId, raw);
  return planMessage(items);
}

function record(value: unknown): Record<string, unknown> {
  return value && typeof value === "object" ? (value as Record<string, unknown>) : {};
}

/** One code run's reply as the answer for the model. */
export function renderCodeReply(reply: unknown): string {
  const r = record(reply);
  const stdout = typeof r.stdout === "string" ? r.stdout : "";
  const stderr = typeof r.stderr === "string" ? r.stderr : "";
  if (r.cancelled === true) return "Cancelled: the user stopped the run.";
  if (r.timedOut === true) return `Timed out.\n${stderr}`;
  const code = typeof r.exitCode === "number" ? r.exitCode : 0;
  if (code !== 0) return `Error (${code}):\n${stderr || stdout}`;
  if (stdout) return stdout;
  if (stderr) return `stderr: ${stderr}`;
  return "Done.";
}

/** Runs a Python snippet in the chat's workspace; an abort cancels it in the backend. */
export async function runCode(code: string, ctx: RunContext, signal?: AbortSignal): Promise<string> {
  if (signal?.aborted) return "Cancelled: the user stopped the run before this code ran.";
  const callId = signal ? newCallId("code") : undefined;
  const onAbort = () => {
    if (callId) void backendCall("execute_code_cancel", { callId }).catch(() => undefined);
  };
  signal?.addEventListener("abort", onAbort, { once: true });
  try {
    const reply = await backendCall("execute_code", { code, timeout: 30000, ...workspaceArgs(ctx), ...(callId ? { callId } : {}) });
    if (signal?.aborted) return "Cancelled: the user stopped the run.";
    return renderCodeReply(reply);
  } catch (error) {
    if (signal?.aborted) return "Cancelled: the user stopped the run.";
    return `Error: ${errorMessage(error)}`;
  } finally {
    signal?.removeEventListener("abort", onAbort);
  }
}
