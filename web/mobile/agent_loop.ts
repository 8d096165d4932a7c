// The phone's agent: asks the model through "/api/chat" in native tool
// calling form, runs each call on the desktop (or, for the plan, in the
// page), feeds the observations back and repeats until a final answer or a
// limit ends the run.
import { postJson } from "./api";
import { type Brevity, CAVEMAN_REMINDERS, stripNonCanonicalTags, thinkFlag } from "./chat_rules";
import {
  applyTodoWrite,
  decayToolResults,
  extractToolCallsFromContent,
  isSystemPromptEcho,
  type JsonObject,
  type PlanItem,
  repairToolCallArgs,
  type ToolCall,
  toolObservation,
} from "./agent_rules";
import { type ApiMessage, compactApiMessages, RESTORE_RESULT_CHARS, stopTooEarlyNudge } from "./agent_history";
import { capToolResult } from "./agent_rules";
import { toolDefinitions } from "./agent_prompts";
import type { Message, StepCard } from "./store";

export const MAX_ITERATIONS = 50;
export const ECHO_RETRIES = 3;
export const MAX_TOOL_ERRORS = 5;
export const STOP_NUDGES = 8;
const TRUNCATION_MARKER = "…[truncated ";
const MARKER_SLACK = 64;
const ECHO_CONTINUE =
  "Continue the task. Do not introduce yourself again. Resume from the last successful step using the appropriate tool call.";
const NO_TOOLS_TEXT = "This model does not support tool calling. Pick a tool-capable model (Qwen 3, Llama 3.1+, Gemma 4).";

export class Unauthorized extends Error {}

export interface AgentRun {
  model: string;
  chatId: string;
  brevity: Brevity;
  label: string;
  tools: string[];
  systemPrompt: string;
  // The chat's messages before the new (empty) assistant message.
  earlier: Message[];
  // The visible assistant message: its cards show the run.
  assistant: Message;
  stopped(): boolean;
  render(): void;
  onUnauthorized(): void;
  onPermission(): void;
  setPlan(plan: PlanItem[]): void;
}

export interface AgentOutcome {
  answer: string | null;
  // The run's own history, stored hidden so the next turn continues it.
  hidden: ApiMessage[];
}

// The history a run starts from: restored tool results are cut once to the
// restore rung (a result already cut at the decay rung keeps its bytes).
export function initialHistory(systemPrompt: string, earlier: Message[], brevity: Brevity): ApiMessage[] {
  const history: ApiMessage[] = [];
  if (systemPrompt) history.push({ role: "system", content: systemPrompt });
  for (const message of earlier) {
    let content = message.content;
    if (message.role === "user" && brevity !== "off") content = CAVEMAN_REMINDERS[brevity] + "\n" + content;
    if (message.role === "tool") {
      const alreadyCut = content.length <= 4000 + MARKER_SLACK && content.includes(TRUNCATION_MARKER);
      if (!alreadyCut) content = capToolResult(content, RESTORE_RESULT_CHARS);
    }
    const entry: ApiMessage = { role: message.role, content };
    if (message.tool_calls) entry.tool_calls = message.tool_calls;
    if (message.images?.length) entry.images = message.images.map((image) => image.data);
    history.push(entry);
  }
  return history;
}

interface ModelAnswer {
  content: string;
  calls: ToolCall[];
}

export async function nativeToolChat(model: string, messages: ApiMessage[], tools: string[]): Promise<ModelAnswer> {
  const body: Record<string, unknown> = {
    model,
    messages,
    tools: toolDefinitions(tools),
    stream: false,
    options: { num_predict: 16384 },
  };
  const think = thinkFlag(model);
  if (think !== undefined) body.think = think;
  let response = await postJson("/api/chat", body);
  if (response.status === 401) throw new Unauthorized();
  if (response.status === 400 && "think" in body) {
    delete body.think;
    response = await postJson("/api/chat", body);
    if (response.status === 401) throw new Unauthorized();
    if (!response.ok) throw new Error("HTTP " + response.status + ": " + (await response.text()));
  }
  if (!response.ok) {
    const text = await response.text();
    throw new Error(text.includes("does not support tool") ? "TOOLS_NOT_SUPPORTED" : "HTTP " + response.status + ": " + text);
  }
  const answer = (await response.json()) as { message?: { content?: unknown; tool_calls?: unknown } };
  const message = answer?.message ?? {};
  const calls: ToolCall[] = [];
  if (Array.isArray(message.tool_calls)) {
    for (const call of message.tool_calls as { function?: { name?: unknown; arguments?: unknown } }[]) {
      const name = call?.function?.name;
      if (typeof name === "string") calls.push({ name, arguments: repairToolCallArgs(call.function?.arguments) });
    }
  }
  return { content: typeof message.content === "string" ? message.content : "", calls };
}

export async function runAgentTool(
  name: string,
  args: JsonObject,
  chatId: string,
  hooks: Pick<AgentRun, "onUnauthorized" | "onPermission" | "setPlan">,
): Promise<string> {
  if (name === "todo_write") {
    const { plan, observation } = applyTodoWrite(args.todos);
    hooks.setPlan(plan);
    return observation;
  }
  try {
    const response = await postJson("/remote-api/agent-tool", { tool: name, args: args ?? {}, chatId });
    if (response.status === 401) {
      hooks.onUnauthorized();
      return "Auth required";
    }
    return toolObservation(name, args, response.status, await response.text(), hooks.onPermission);
  } catch (error) {
    return "Network error: " + (error instanceof Error ? error.message : String(error));
  }
}

const isFailure = (observation: string): boolean => /^(error|permission denied|network error)/i.test(observation);

export async function runToolLoop(run: AgentRun): Promise<AgentOutcome> {
  let history = initialHistory(run.systemPrompt, run.earlier, run.brevity);
  const own = new Set<ApiMessage>();
  const append = (message: ApiMessage) => {
    history.push(message);
    own.add(message);
  };
  const cards = run.assistant.agentSteps;
  const addCard = (card: Omit<StepCard, "ts" | "open" | "live"> & { live?: boolean }): StepCard => {
    for (const other of cards) other.open = false;
    const full: StepCard = { ts: Date.now(), open: false, live: false, ...card };
    cards.push(full);
    run.render();
    return full;
  };
  const outcome = (answer: string | null): AgentOutcome => ({ answer, hidden: history.filter((m) => own.has(m)) });
  const firstUser = history.find((m) => m.role === "user")?.content ?? "";

  let thinking: StepCard | null = addCard({ type: "thought", content: run.label + " is thinking...", live: true });
  const dropThinking = () => {
    if (!thinking) return;
    const at = cards.indexOf(thinking);
    if (at >= 0) cards.splice(at, 1);
    thinking = null;
  };
  let iteration = 0;
  let echoRetries = ECHO_RETRIES;
  let nudges = STOP_NUDGES;
  let errorsInRow = 0;

  for (;;) {
    if (run.stopped()) {
      dropThinking();
      addCard({ type: "error", content: run.label + " stopped by user." });
      return outcome(null);
    }
    if (iteration >= MAX_ITERATIONS) {
      addCard({ type: "error", content: run.label + " stopped: max iterations reached." });
      return outcome(null);
    }
    iteration++;
    decayToolResults(history, iteration);
    history = compactApiMessages(history);

    let answer: ModelAnswer;
    try {
      answer = await nativeToolChat(run.model, history, run.tools);
    } catch (error) {
      dropThinking();
      if (error instanceof Unauthorized) {
        run.onUnauthorized();
        return outcome(null);
      }
      const text = error instanceof Error ? error.message : String(error);
      addCard({ type: "error", content: text === "TOOLS_NOT_SUPPORTED" ? NO_TOOLS_TEXT : run.label + " error: " + text });
      return outcome(null);
    }
    dropThinking();

    let text = stripNonCanonicalTags(answer.content.replace(/<think>[\s\S]*?<\/think>/g, "")).trim();
    let calls = answer.calls;
    if (calls.length === 0 && text) {
      const found = extractToolCallsFromContent(text, run.tools);
      if (found.calls.length) {
        calls = found.calls;
        text = found.rest;
      }
    }
    if (calls.length === 0 && isSystemPromptEcho(text)) {
      if (echoRetries > 0) {
        echoRetries--;
        append({ role: "user", content: ECHO_CONTINUE });
        continue;
      }
      text = "";
    }
    if (calls.length === 0) {
      const actionCards = cards.filter((c) => c.type === "action");
      const nudge =
        nudges > 0
          ? stopTooEarlyNudge({
              text,
              actions: actionCards.length,
              toolsUsed: actionCards.map((c) => c.toolName ?? ""),
              firstUserText: firstUser,
            })
          : null;
      if (nudge) {
        nudges--;
        append({ role: "user", content: nudge });
        continue;
      }
      return outcome(text || null);
    }

    append({
      role: "assistant",
      content: text,
      tool_calls: calls.map((call) => ({ function: { name: call.name, arguments: call.arguments } })),
    });
    for (const call of calls) {
      if (run.stopped()) {
        addCard({ type: "error", content: run.label + " stopped by user." });
        return outcome(null);
      }
      const action = addCard({
        type: "action",
        content: "`" + call.name + "` " + JSON.stringify(call.arguments),
        toolName: call.name,
        args: call.arguments,
        live: true,
      });
      const observation = await runAgentTool(call.name, call.arguments, run.chatId, run);
      action.live = false;
      addCard({ type: "observation", content: observation });
      append({ role: "tool", content: observation, iter: iteration });
      errorsInRow = isFailure(observation) ? errorsInRow + 1 : 0;
      if (errorsInRow >= MAX_TOOL_ERRORS) {
        addCard({
          type: "error",
          content:
            run.label + " stopped: " + MAX_TOOL_ERRORS +
            " consecutive tool errors. Try rephrasing the task or fixing the tool arguments.",
        });
        return outcome(null);
      }
    }
  }
}
