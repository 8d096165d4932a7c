// The context of one agent run (which chat, which workspace, which mode) and
// the workspace arguments every file and process command carries.
import type { RunContext } from "./types";

let runCounter = 0;

export function newRunToken(now = Date.now()): string {
  runCounter += 1;
  return `run-${now.toString(36)}-${runCounter}`;
}

export function createRunContext(fields: Omit<Partial<RunContext>, "token" | "artifacts"> = {}): RunContext {
  return { ...fields, token: newRunToken(), artifacts: [] };
}

type AgentGlobal = typeof globalThis & { __KH_AGENT_CTX?: RunContext | null };

/** The interface-wide current run, also on the global name the page's other scripts read. */
export function setCurrentRunContext(ctx: RunContext | null): void {
  (globalThis as AgentGlobal).__KH_AGENT_CTX = ctx;
}

export function currentRunContext(): RunContext | null {
  return (globalThis as AgentGlobal).__KH_AGENT_CTX ?? null;
}

export interface WorkspaceArgs {
  chatId?: string;
  workingDirectory?: string;
}

/** {chatId} plus the bound folder; nothing at all when the run has no chat id. */
export function workspaceArgs(ctx: Pick<RunContext, "chatId" | "workspace">): WorkspaceArgs {
  if (!ctx.chatId) return {};
  const out: WorkspaceArgs = { chatId: ctx.chatId };
  if (ctx.workspace?.kind === "folder" && ctx.workspace.path) out.workingDirectory = ctx.workspace.path;
  return out;
}
