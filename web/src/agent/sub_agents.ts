// Sub-agents: delegate_task runs a second, budgeted tool loop in the
// foreground or as a background task; check_tasks and message_agent look
// after the background ones.
import { isLinux, isMacOS, isWindows } from "../bridge/backend";
import { isErrorText } from "../chat/guard";
import type { ChatClient, ChatMessage } from "../chat/clients/types";
import { getProviderForModel } from "../chat/clients/registry";
import { laneOfModel, runInLane } from "../chat/lane";
import { stripThinkingForHistory } from "../chat/texttools";
import { useChatStore } from "../chat/store";
import { useModelStore } from "../models/model_store";
import { isFinishedTask, newTaskId, useAgentTaskStore, type AgentTask } from "../runs/agent_task_store";
import { clearConversationStopped, isConversationStopped, markConversationStopped, type RunLane } from "../runs/run_store";
import { useSettingsStore } from "../stores/settings_store";
import { resolveRequestedModel, type ModelNames } from "./agent_fanout";
import { getToolRegistry, provideBuiltinExecutor } from "./tool_layer";
import type { ToolRegistry } from "./tool_registry";
import { errorMessage } from "./tool_text";
import { runToolCalls, toolResultText, type ConfirmHook } from "./tool_turn";
import type { RunContext, ToolArgs, ToolCallResult } from "./types";

export interface SubAgentEnvironment {
  registry: () => ToolRegistry;
  activeModel: () => string | null;
  installedModels: () => ModelNames[];
  clientFor: (modelKey: string) => { provider: ChatClient; modelId: string };
  laneOf: (modelKey: string) => RunLane;
  notify: (conversationId: string, text: string, level: "info" | "warn") => void;
  limits: () => { maxToolCalls: number; maxIterations: number };
  now: () => Date;
  providerId?: () => string | undefined;
  confirm?: ConfirmHook;
}

/** A cap from the settings: a positive number's whole part, 0 for none, else the default. */
export function capFromSetting(value: unknown, fallback: number): number {
  if (value === 0) return 0;
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? Math.floor(value) : fallback;
}

const defaultEnvironment: SubAgentEnvironment = {
  registry: () => getToolRegistry(),
  activeModel: () => useModelStore.getState().activeModel,
  installedModels: () => useModelStore.getState().models.map((m) => ({ name: m.name, model: m.model, displayName: (m as { displayName?: string }).displayName })),
  clientFor: (key) => getProviderForModel(key),
  laneOf: (key) => laneOfModel(key),
  notify: (conversationId, text, level) =>
    useChatStore.getState().addMessage(conversationId, {
      id: `notice-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 8)}`,
      role: "system",
      content: text,
      notice: level,
      timestamp: Date.now(),
    }),
  limits: () => {
    const s = useSettingsStore.getState().settings;
    return { maxToolCalls: capFromSetting(s.subAgentMaxToolCalls, 10), maxIterations: capFromSetting(s.subAgentMaxIterations, 5) };
  },
  now: () => new Date(),
};

let environment: SubAgentEnvironment = defaultEnvironment;

export function configureSubAgents(overrides: Partial<SubAgentEnvironment> | null): void {
  environment = overrides ? { ...defaultEnvironment, ...overrides } : defaultEnvironment;
}

// ---- budget -------------------------------------------------------------

export type BudgetScope = "sub-agent" | "main";

export class BudgetTracker {
  toolCalls = 0;
  iterations = 0;
  constructor(
    readonly maxToolCalls: number,
    readonly maxIterations: number,
    readonly scope: BudgetScope = "sub-agent",
  ) {}

  countIteration(): void {
    this.iterations += 1;
  }

  countToolCalls(n: number): void {
    this.toolCalls += n;
  }

  /** The halt text when a cap is passed (iterations first), else null. */
  haltText(): string | null {
    const where = this.scope === "sub-agent" ? "Settings → Agent → Sub-agents" : "Settings → General → Generation";
    if (this.maxIterations > 0 && this.iterations > this.maxIterations) {
      return `[Agent halted: ReAct loop iteration cap reached (${this.iterations - 1} / ${this.maxIterations}). Either the task is too broad or the model is looping — narrow it and retry, or raise the cap under ${where}.]`;
    }
    if (this.maxToolCalls > 0 && this.toolCalls >= this.maxToolCalls) {
      return `[Agent halted: tool-call budget reached (${this.toolCalls} / ${this.maxToolCalls}). Narrow the task, or raise the cap under ${where}.]`;
    }
    return null;
  }
}

// ---- texts --------------------------------------------------------------

export const SUB_AGENT_SYSTEM =
  "You are a focused sub-agent. Work autonomously toward the goal. Be concise, return a direct final answer without filler. Do NOT attempt to call delegate_task; it is not available to you.";

export const PLAN_NUDGE =
  "That is a plan, not an answer, and nobody sees it — you are a sub-agent, your reply IS the deliverable. You have not called a single tool yet. Do the work now: call the tool you just described, then answer with what it returned.";

export function platformLine(): string {
  if (isWindows()) {
    return 'This machine runs Windows and shell_execute runs PowerShell. Open a file or folder with `Invoke-Item <path>`, reveal it in Explorer with `explorer "/select,<path>"` (one argument, the comma matters), start an application with `Start-Process "<App Name>"`.';
  }
  if (isMacOS()) {
    return 'This machine runs macOS and shell_execute runs zsh. Open a file or folder with `open <path>`, reveal it in Finder with `open -R <path>`, start an application with `open -a "<App Name>"`.';
  }
  if (isLinux()) {
    return "This machine runs Linux and shell_execute runs bash. Open a file or folder with `xdg-open <path>`, start an application by its command name.";
  }
  return "The operating system is unknown: probe it with `uname -s` through shell_execute first; if that fails, assume Windows and PowerShell.";
}

/** The date line of prompts (the clock line): the run's start in British English. */
export function dateLine(now: Date): string {
  const date = new Intl.DateTimeFormat("en-GB", { dateStyle: "full", timeStyle: "short" }).format(now);
  const zone = Intl.DateTimeFormat().resolvedOptions().timeZone || "local time";
  return `Date and time at the start of this run: ${date} (${zone}). Trust this line; there is no clock tool.`;
}

const ANNOUNCEMENTS = [
  /ich (werde|recherchiere|suche|schaue|pruefe|prüfe|beginne|starte|fange|lese|hole)(?![\p{L}\d_])/iu,
  /lass(en)? (sie )?mich(?![\p{L}\d_])/iu,
  /(beginne|starte|fange) (ich )?(jetzt |zunaechst |zunächst |erst )?mit(?![\p{L}\d_])/iu,
  /als (erstes|naechstes|nächstes)(?![\p{L}\d_])/iu,
  /zunaechst (werde|suche|schaue|pruefe)/iu,
  /i('| a)?m going to\b/i,
  /i(')?ll\b/i,
  /i will\b/i,
  /let me\b/i,
  /let's (start|begin)\b/i,
  /(i am|i'm) (now )?(searching|looking|checking|starting|researching)\b/i,
  /(first|to start|starting)[, ]+(i|let)\b/i,
];

export function announcesPlan(text: string): boolean {
  const trimmed = text.trim();
  return trimmed.length > 0 && trimmed.length <= 400 && ANNOUNCEMENTS.some((pattern) => pattern.test(trimmed));
}

export function cutSubAgentResult(text: string, limit = 8000): string {
  if (text.length <= limit) return text;
  const head = Math.floor(limit * 0.66);
  const tail = limit - head;
  return `${text.slice(0, head)}\n\n…[truncated ${text.length - limit} chars]…\n\n${text.slice(text.length - tail)}`;
}

export function rawMaterial(results: readonly ToolCallResult[]): string {
  const header = "Raw material gathered before the stop (not an answer, verify before using):";
  const failed = results.filter((r) => r.status === "failed" || r.status === "rejected").length;
  const failedNote = failed > 0 ? ` ${failed} tool call(s) failed and produced nothing.` : "";
  const kept: string[] = [];
  let total = 0;
  for (const r of results) {
    const text = r.status === "completed" || r.status === "cached" ? (r.result ?? "").trim() : "";
    if (!text || isErrorText(text)) continue;
    const piece = text.length > 700 ? `${text.slice(0, 700)}…` : text;
    if (total + piece.length > 3000) break;
    total += piece.length;
    kept.push(piece);
  }
  if (kept.length === 0) return `${header}${failedNote}`;
  return `${header}${failedNote}\n\n${kept.join("\n\n---\n\n")}`;
}

function activityOf(names: readonly string[]): string {
  const distinct = [...new Set(names)];
  if (distinct.length === 0) return "working";
  return distinct.length > 3 ? `${distinct.slice(0, 3).join(", ")} +${distinct.length - 3}` : distinct.join(", ");
}

// ---- the loop -----------------------------------------------------------

export interface SubAgentRun {
  goal: string;
  context?: string;
  budget: BudgetTracker;
  ctx: RunContext;
  signal?: AbortSignal;
  taskId?: string;
  model?: string;
}

export function resolveSubAgentModel(requested: string | undefined): { key: string } | { error: string } {
  const env = environment;
  if (requested && requested.trim()) {
    const installed = env.installedModels();
    const found = resolveRequestedModel(requested, installed);
    if (found) return { key: found.name };
    const names = installed.slice(0, 6).map((m) => m.name);
    return { error: `Error: the model "${requested}" is not installed here, so this sub-agent did not run.${names.length > 0 ? ` Installed: ${names.join(", ")}.` : ""}` };
  }
  const active = env.activeModel();
  return active ? { key: active } : { error: "Error: No active model configured." };
}

export async function runSubAgent(run: SubAgentRun): Promise<string> {
  const env = environment;
  const resolved = resolveSubAgentModel(run.model);
  if ("error" in resolved) return resolved.error;
  const { provider, modelId } = env.clientFor(resolved.key);
  const registry = env.registry();
  const tools = registry.toOpenAITools(registry.getAll().filter((t) => t.name !== "delegate_task"));
  const tasks = useAgentTaskStore.getState();
  const messages: ChatMessage[] = [
    { role: "system", content: `${SUB_AGENT_SYSTEM}\n\n${platformLine()}\n\n${dateLine(env.now())}` },
    { role: "user", content: run.context ? `Goal: ${run.goal}\n\nContext:\n${run.context}` : `Goal: ${run.goal}` },
  ];
  const allResults: ToolCallResult[] = [];
  let lastText = "";
  let nudged = false;
  let toolsCalled = 0;
  for (;;) {
    if (run.signal?.aborted) return lastText || "(sub-agent stopped by the user)";
    if (run.taskId) {
      for (const message of tasks.drainInbox(run.taskId)) messages.push({ role: "user", content: `Message from the main agent:\n${message}` });
    }
    run.budget.countIteration();
    if (run.taskId) tasks.update(run.taskId, { iterations: run.budget.iterations, activity: "thinking" });
    const halt = run.budget.haltText();
    if (halt) return `${halt} ${lastText || (allResults.length > 0 ? rawMaterial(allResults) : "(no partial answer)")}`;
    const answer = await provider.chatWithTools(modelId, messages, tools, { signal: run.signal });
    const text = stripThinkingForHistory(answer.content ?? "").trim();
    if (text) lastText = text;
    const calls = answer.toolCalls ?? [];
    if (calls.length === 0) {
      if (toolsCalled === 0 && !nudged && announcesPlan(text)) {
        nudged = true;
        messages.push({ role: "assistant", content: answer.content ?? "" }, { role: "user", content: PLAN_NUDGE });
        continue;
      }
      break;
    }
    run.budget.countToolCalls(calls.length);
    toolsCalled += calls.length;
    const names = calls.map((c) => c.function.name);
    if (run.taskId) tasks.update(run.taskId, { toolCalls: run.budget.toolCalls, activity: activityOf(names) });
    const stamp = Date.now();
    const requests = calls.map((c, index) => ({ id: c.id ?? `sub-${stamp}-${index}`, name: c.function.name, args: c.function.arguments }));
    const ids = calls.map((_c, index) => `sub-${stamp}-${index}`);
    const results = await runToolCalls(
      requests.map((r, i) => ({ ...r, id: ids[i] })),
      { registry, ctx: run.ctx, signal: run.signal, parentToolCallId: "sub-agent", subAgent: true, providerId: env.providerId?.(), confirm: env.confirm },
    );
    allResults.push(...results);
    messages.push({
      role: "assistant",
      content: answer.content ?? "",
      tool_calls: calls.map((c, i) => ({ ...c, id: ids[i] })),
    } as ChatMessage);
    results.forEach((result, i) => messages.push({ role: "tool", content: cutSubAgentResult(toolResultText(result)), tool_call_id: ids[i] } as ChatMessage));
    if (run.taskId) tasks.update(run.taskId, { messages: [...messages] });
  }
  return lastText || "(sub-agent produced no final answer)";
}

// ---- concurrency --------------------------------------------------------

let runningSubAgents = 0;
const limitByConversation = new Map<string, number>();

export function setConcurrencyLimit(conversationId: string, count: number | null): void {
  if (count === null) limitByConversation.delete(conversationId);
  else limitByConversation.set(conversationId, count);
}

export function concurrencyLimit(conversationId: string | undefined): number {
  const wanted = conversationId ? limitByConversation.get(conversationId) : undefined;
  return Math.min(12, Math.max(4, wanted ?? 4));
}

export function runningSubAgentCount(): number {
  return runningSubAgents;
}

export function resetSubAgentsForTests(): void {
  runningSubAgents = 0;
  limitByConversation.clear();
}

/** The chat's Stop marks the conversation until its next run starts; the
 *  mark is the run registry's, so the chat's Stop and this layer share it. */
export function markStopPressed(conversationId: string, pressed: boolean): void {
  if (pressed) markConversationStopped(conversationId);
  else clearConversationStopped(conversationId);
}

// ---- the three tools ------------------------------------------------------

const text = (value: unknown) => (typeof value === "string" ? value : "");

export async function delegateTask(args: ToolArgs, ctx: RunContext, signal?: AbortSignal): Promise<string> {
  const env = environment;
  const convId = ctx.conversationId;
  const limit = concurrencyLimit(convId);
  if (runningSubAgents >= limit) {
    return `Error: Maximum sub-agent concurrency (${limit}) reached. Wait for a running sub-agent to finish, or continue the task yourself.`;
  }
  const goal = text(args.goal).trim();
  if (!goal) return 'Error: delegate_task requires a "goal" argument.';
  const context = text(args.context).trim() || undefined;
  const model = text(args.model).trim() || undefined;
  const limits = env.limits();
  const budget = new BudgetTracker(limits.maxToolCalls, limits.maxIterations);
  const resolved = resolveSubAgentModel(model);
  const lane: RunLane = "key" in resolved ? env.laneOf(resolved.key) : "cloud";

  if (args.background !== true) {
    runningSubAgents += 1;
    try {
      let answer = "";
      await runInLane({ conversationId: convId, lane, abort: undefined }, async () => {
        answer = await runSubAgent({ goal, context, budget, ctx, signal, model });
      });
      return answer;
    } catch (error) {
      return `Error: ${errorMessage(error)}`;
    } finally {
      runningSubAgents -= 1;
    }
  }

  if (!convId) {
    return "Error: background delegation needs a conversation to report back to. Run this one in the foreground instead (omit background).";
  }
  const tasks = useAgentTaskStore.getState();
  const controller = new AbortController();
  const id = newTaskId();
  tasks.start({ id, convId, goal, context, background: true, status: "queued" }, controller, "queued");
  if (isConversationStopped(convId)) {
    tasks.finish(id, { status: "cancelled", output: "Cancelled before it could start: the user pressed Stop while this task was still being scheduled." });
    return `Task ${id} was cancelled before it started (Stop was pressed).`;
  }
  runningSubAgents += 1;
  const taskCtx: RunContext = { ...ctx, artifacts: [] };
  void (async () => {
    let status: AgentTask["status"] = "done";
    let output = "";
    let error: string | undefined;
    try {
      const outcome = await runInLane({ conversationId: convId, lane, abort: () => controller.abort() }, async () => {
        if (controller.signal.aborted) {
          status = "cancelled";
          output = "Cancelled before it could start: Stop was pressed while it was waiting for the local lane.";
          return;
        }
        useAgentTaskStore.getState().update(id, { status: "running", runStartedAt: Date.now() });
        output = await runSubAgent({ goal, context, budget, ctx: taskCtx, signal: controller.signal, taskId: id, model });
        if (controller.signal.aborted) status = "cancelled";
      });
      if (outcome === "cancelled-while-queued") {
        status = "cancelled";
        output = "Cancelled before it could start: Stop was pressed while it was waiting for the local lane.";
      }
    } catch (thrown) {
      status = controller.signal.aborted ? "cancelled" : "failed";
      error = errorMessage(thrown);
    } finally {
      runningSubAgents -= 1;
    }
    useAgentTaskStore.getState().finish(id, { status, output, error });
    const word = status === "done" ? "finished" : status;
    const body = output || error || "";
    env.notify(convId, `Background agent [${id}] ${word}: ${goal}${body ? `\n${body}` : ""}`, status === "failed" ? "warn" : "info");
  })();
  return `Started background task ${id}. It runs on its own; its answer will reach you on a later turn. Use check_tasks to look it up, or message_agent to send it more instructions. Carry on with something else in the meantime.`;
}

export function taskBlock(task: AgentTask, now = Date.now()): string {
  const state = task.status === "running" ? "running" : task.status === "done" ? "ok" : task.status;
  const from = task.runStartedAt ?? task.startedAt ?? now;
  const seconds = task.status === "queued" ? 0 : Math.max(0, Math.round(((task.endedAt ?? now) - from) / 1000));
  const line = `[${task.id}] ${state} (${seconds}s), ${task.goal ?? ""}`;
  if (!isFinishedTask(task)) return line;
  const second = task.status === "done" ? task.output || "(no answer)" : task.error || task.output || `(${task.status})`;
  return `${line}\n${second}`;
}

export async function checkTasks(_args: ToolArgs, ctx: RunContext): Promise<string> {
  if (!ctx.conversationId) return "No conversation, so there are no background tasks to list.";
  const tasks = useAgentTaskStore.getState().forConv(ctx.conversationId);
  if (tasks.length === 0) return "No background tasks in this conversation.";
  return tasks.map((t) => taskBlock(t)).join("\n\n");
}

export async function messageAgent(args: ToolArgs, ctx: RunContext): Promise<string> {
  const id = text(args.task_id).trim();
  const message = text(args.message).trim();
  if (!id) return 'Error: message_agent requires a "task_id".';
  if (!message) return 'Error: message_agent requires a "message".';
  const store = useAgentTaskStore.getState();
  const task = store.get(id);
  if (!task) {
    return `Error: no background task ${id} in this conversation. It may have finished long ago and been dropped. Start a new one if you still need the work.`;
  }
  if (task.convId !== ctx.conversationId) return `Error: task ${id} belongs to another conversation.`;
  if (isFinishedTask(task)) {
    const word = task.status === "done" ? "finished" : task.status;
    return `Task ${id} is already ${word}; it cannot take new instructions. Its answer: ${task.output || task.error || "(none)"}`;
  }
  return store.post(id, message) ? `Delivered to ${id}. It will read this at the start of its next step.` : `Error: task ${id} could not take the message.`;
}

/** Finished background tasks for the main agent, once each. */
export function backgroundReport(conversationId: string): string | null {
  const taken = useAgentTaskStore.getState().takeUnreported(conversationId);
  if (taken.length === 0) return null;
  const word = taken.length === 1 ? "task" : "tasks";
  return `[background-${word}]\n${taken.map((t) => taskBlock(t)).join("\n\n")}\n[/background-${word}]`;
}

provideBuiltinExecutor("delegate_task", delegateTask);
provideBuiltinExecutor("check_tasks", checkTasks);
provideBuiltinExecutor("message_agent", messageAgent);
