// Runs the tool calls of one model turn: orders calls that touch the same
// thing, checks and repairs arguments, answers repeats from the cache, asks
// for approval, executes, and turns every outcome into one result record.
import { argsHash, cachedResultFor, newAuditId, useToolAuditStore } from "../chat/guard";
import { runToolWithLimit, toolTimeLimitMs } from "../create/modes/budgets";
import { useSettingsStore } from "../stores/settings_store";
import { enqueueApproval, removeApproval, type ApprovalRequest } from "./approval_queue";
import { renderApprovalPreview } from "./code_agent_policy";
import { normalisePath } from "./dev_fs_jail";
import { decideToolCall, runFlags } from "./permission_decision";
import { usePermissionStore } from "./permission_store";
import { requiredFieldsHint, validateToolArgs } from "./schema_validate";
import { hintFor } from "./tool_hints";
import { repairToolName } from "./tool_name_repair";
import type { ToolRegistry } from "./tool_registry";
import { STATE_CHANGING_TOOLS, type RunContext, type ToolArgs, type ToolCallResult } from "./types";

export interface ToolCallRequest {
  id: string;
  name: string;
  args: unknown;
}

export type ConfirmHook = (toolName: string, args: ToolArgs, preview: string) => Promise<boolean>;

export interface TurnOptions {
  registry: ToolRegistry;
  ctx: RunContext;
  signal?: AbortSignal;
  /** Only results recorded from then on are reused. */
  turnStartedAt?: number;
  providerId?: string;
  /** The code agent's confirmation store. */
  confirm?: ConfirmHook;
  /** Set for the calls of a sub-agent: the audit records name their parent. */
  parentToolCallId?: string;
  retries?: number;
  /** The calls of a sub-agent: refusals answer with the delegated-run texts. */
  subAgent?: boolean;
}

const GENERIC_NAMES = new Set(["function", "functions", "tool", "tools", "tool_call", "call", "function_call", "invoke", "use_tool"]);
const EXEC_TOOLS = new Set(["shell_execute", "code_execute", "shell_execute_background", "run_tests", "git_commit", "git_push", "gh_pr_create"]);
const MEDIA_TOOLS = new Set(["image_generate", "video_generate", "run_workflow"]);

export function sideEffectKey(toolName: string, args: ToolArgs): string | null {
  if (toolName === "file_write" || toolName === "file_edit") {
    const path = typeof args.path === "string" ? args.path.trim() : "";
    return path ? `file_write:${normalisePath(path)}` : "file_write:unknown";
  }
  if (EXEC_TOOLS.has(toolName)) return "exec";
  if (MEDIA_TOOLS.has(toolName)) return "comfyui";
  return null;
}

/** A completed text that reports a failure: its first line (at most 300 characters), else nothing. */
export function errorOfResultText(text: string): string | null {
  const reads =
    /^\s*Error\s*[:(]/.test(text) ||
    /^\s*Refused:/.test(text) ||
    /^\s*[^\n]{0,40}?failed\s?[:(]/.test(text) ||
    /^\s*\w+:\s*(could not|unparseable)/.test(text);
  if (!reads) return null;
  return text.trimStart().split("\n", 1)[0].slice(0, 300);
}

function argsRecord(args: unknown): ToolArgs {
  if (typeof args === "string") {
    try {
      const parsed: unknown = JSON.parse(args);
      if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) return parsed as ToolArgs;
    } catch {
      return {};
    }
  }
  return args && typeof args === "object" && !Array.isArray(args) ? (args as ToolArgs) : {};
}

/** Waits in the conversation's approval queue; an abort removes the request and answers false. */
export function waitForApproval(conversationId: string, call: ToolCallRequest, args: ToolArgs, signal?: AbortSignal): Promise<boolean> {
  return new Promise((resolve) => {
    if (signal?.aborted) return resolve(false);
    let settled = false;
    const finish = (answer: boolean) => {
      if (settled) return;
      settled = true;
      signal?.removeEventListener("abort", onAbort);
      resolve(answer);
    };
    const request: ApprovalRequest = {
      toolCall: { id: call.id, toolName: call.name, args, status: "pending_approval", timestamp: Date.now() },
      resolve: finish,
      owner: signal,
    };
    const onAbort = () => {
      removeApproval(conversationId, request);
      finish(false);
    };
    signal?.addEventListener("abort", onAbort, { once: true });
    enqueueApproval(conversationId, request);
  });
}

async function runOne(call: ToolCallRequest, options: TurnOptions, turnStartedAt: number): Promise<ToolCallResult> {
  const { registry, ctx, signal } = options;
  const startedAt = Date.now();
  const rawArgs = argsRecord(call.args);
  const name = repairToolName(call.name, registry.getAll().map((tool) => tool.name));
  const key = sideEffectKey(name, rawArgs);
  const base = { id: call.id, toolName: name, startedAt, sideEffectKey: key, dispatchedArgs: rawArgs, argsHash: argsHash(rawArgs) };
  const convId = ctx.conversationId;
  let auditId: string | null = null;
  const finish = (fields: Omit<ToolCallResult, "id" | "toolName" | "startedAt" | "completedAt" | "durationMs">): ToolCallResult => {
    const completedAt = Date.now();
    const result: ToolCallResult = { ...base, ...fields, completedAt, durationMs: completedAt - startedAt };
    if (auditId) {
      useToolAuditStore.getState().complete(auditId, {
        status: result.status,
        result: result.result,
        error: result.error,
        errorHint: result.errorHint,
        cacheHit: result.cacheHit,
        completedAt,
      });
    }
    return result;
  };

  const sub = options.subAgent === true;
  if (signal?.aborted) {
    return finish({ status: "rejected", error: sub ? "Aborted: the user stopped the run before this delegated tool call ran." : "Aborted before dispatch" });
  }
  const executable = registry.resolveExecutable(name);
  if (!executable) {
    const generic = GENERIC_NAMES.has(name.toLowerCase())
      ? `. "${name}" is not a tool name. Send the call again with the tool's own name, for example file_list or file_read, in the name field.`
      : "";
    return finish({ status: "failed", error: `Unknown tool: ${name}${generic}` });
  }
  const validation = validateToolArgs(executable.inputSchema, rawArgs);
  const args = validation.value;
  base.dispatchedArgs = args;
  base.argsHash = argsHash(args);
  if (!validation.ok) {
    return finish({
      status: "failed",
      error: `Invalid arguments: ${validation.errors.join("; ")}`,
      errorHint: requiredFieldsHint(name, executable.inputSchema, rawArgs),
      schemaValidated: false,
    });
  }
  const external = registry.getToolByName(name)?.source === "external";
  if (convId) {
    const cached = cachedResultFor({ convId, toolName: name, args, turnStartedAt, external, writingTools: STATE_CHANGING_TOOLS });
    auditId = useToolAuditStore.getState().record({
      convId,
      toolCallId: call.id,
      toolName: name,
      args,
      argsHash: base.argsHash,
      startedAt,
      parentToolCallId: options.parentToolCallId,
      cacheHit: cached !== undefined,
    });
    if (cached !== undefined) return finish({ status: "cached", result: cached, cacheHit: true, schemaValidated: true });
  }

  const permissions = usePermissionStore.getState();
  const settings = useSettingsStore.getState().settings;
  const flags = runFlags(ctx.mode, settings, options.providerId, ctx.readOnlyShellTurn === true);
  const decision = decideToolCall({
    toolName: name,
    level: registry.getPermissionLevel(name, permissions.getEffectivePermissions(convId)),
    override: permissions.perToolOverrides[name],
    mode: ctx.mode,
    confirmExec: flags.confirmExec,
    readOnly: flags.readOnly,
  });
  if (decision === "blocked") {
    let error = `Tool "${name}" is blocked by the permission settings.`;
    if (sub) {
      error =
        flags.readOnly && STATE_CHANGING_TOOLS.has(name)
          ? `Blocked: this run is read-only, so ${name} was not run. Report what you found instead.`
          : `Blocked: ${name} is not permitted in this conversation.`;
    }
    return finish({ status: "rejected", error, schemaValidated: true });
  }
  if (decision === "confirm") {
    let approved = false;
    if (ctx.mode && options.confirm) approved = await options.confirm(name, args, renderApprovalPreview(name, args));
    else if (convId) approved = await waitForApproval(convId, { ...call, name }, args, signal);
    else if (sub) {
      return finish({ status: "rejected", error: `Blocked: ${name} needs confirmation and this delegated run has no conversation to ask in.`, schemaValidated: true });
    }
    if (!approved) {
      if (signal?.aborted) {
        const error = sub ? "Aborted: the user stopped the run while this tool call awaited approval." : "Aborted before dispatch";
        return finish({ status: "rejected", error, schemaValidated: true });
      }
      return finish({ status: "rejected", error: "User rejected tool call", schemaValidated: true });
    }
  }

  let text: string;
  try {
    // Every call runs under its tool's time limit, and a stop of the turn reaches it through the limit's signal.
    const limitMs = toolTimeLimitMs(name, args, settings);
    text = await runToolWithLimit(
      name,
      limitMs,
      (runSignal) => registry.execute(name, args, options.retries ?? 1, { ...ctx, callId: call.id }, runSignal),
      signal,
    );
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    if (signal?.aborted) return finish({ status: "rejected", error: "Aborted while running", schemaValidated: true });
    return finish({ status: "failed", error: message, errorHint: hintFor(name, message), schemaValidated: true });
  }
  if (signal?.aborted) return finish({ status: "rejected", error: "Aborted while running", result: text, schemaValidated: true });
  const failure = errorOfResultText(text);
  if (failure) return finish({ status: "failed", result: text, error: failure, errorHint: hintFor(name, text), schemaValidated: true });
  return finish({ status: "completed", result: text, schemaValidated: true });
}

/** Runs one turn's calls; the results come back in the order of the calls. */
export async function runToolCalls(calls: readonly ToolCallRequest[], options: TurnOptions): Promise<ToolCallResult[]> {
  const turnStartedAt = options.turnStartedAt ?? Date.now();
  const results: ToolCallResult[] = new Array(calls.length);
  const groups = new Map<string, number[]>();
  const loose: number[] = [];
  calls.forEach((call, index) => {
    const name = repairToolName(call.name, options.registry.getAll().map((tool) => tool.name));
    const key = sideEffectKey(name, argsRecord(call.args));
    if (!key) loose.push(index);
    else groups.set(key, [...(groups.get(key) ?? []), index]);
  });
  const runIndex = async (index: number) => {
    results[index] = await runOne(calls[index], options, turnStartedAt);
  };
  await Promise.all([
    ...loose.map(runIndex),
    ...[...groups.values()].map(async (indices) => {
      for (const index of indices) await runIndex(index);
    }),
  ]);
  return results;
}

export function newToolCallId(): string {
  return newAuditId();
}

/** The text the model gets back for one call. */
export function toolResultText(result: ToolCallResult): string {
  if (result.status === "completed" || result.status === "cached") return result.result ?? "";
  if (result.status === "failed" && result.result) return result.result;
  const error = result.error ?? "Tool call failed";
  const text = result.status === "failed" && !/^Error\b/.test(error) ? `Error: ${error}` : error;
  return result.errorHint ? `${text}\n${result.errorHint}` : text;
}
