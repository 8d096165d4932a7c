// The phone agent's pure rules: repairing a model's tool arguments, fenced
// tool calls in plain text, spotting a model that recites its own prompt,
// shaping tool answers into observations, the plan list and the cuts that
// keep old tool results small.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type JsonObject = { [key: string]: Json };

function isObject(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null;
}

// Arguments as an object, also when the model encoded them as JSON text
// (even twice).
export function repairToolCallArgs(args: unknown): JsonObject {
  if (args === undefined || args === null) return {};
  if (isObject(args)) return args;
  if (typeof args !== "string") return {};
  let text = args.trim();
  for (let round = 0; round < 4; round++) {
    if (!text) return {};
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch {
      return {};
    }
    if (isObject(parsed)) return parsed;
    if (typeof parsed !== "string") return {};
    text = parsed.trim();
  }
  return {};
}

export interface ToolCall {
  name: string;
  arguments: JsonObject;
}

const FENCE = /```(?:json)?([\s\S]*?)```/g;

// Tool calls a model wrote as fenced JSON blocks, for declared names only;
// `rest` is the text without those blocks.
export function extractToolCallsFromContent(text: string, names: string[]): { calls: ToolCall[]; rest: string } {
  const calls: ToolCall[] = [];
  const rest = text.replace(FENCE, (whole, body: string) => {
    let parsed: unknown;
    try {
      parsed = JSON.parse(body.trim());
    } catch {
      return whole;
    }
    if (!isObject(parsed) || Array.isArray(parsed)) return whole;
    const fn = isObject(parsed.function) ? parsed.function : {};
    const name = [parsed.name, parsed.tool, fn.name].find((v) => typeof v === "string") as string | undefined;
    if (!name || !names.includes(name)) return whole;
    const args = parsed.arguments ?? parsed.args ?? fn.arguments ?? {};
    calls.push({ name, arguments: repairToolCallArgs(args) });
    return "";
  });
  return { calls, rest: calls.length ? rest.replace(/\n{3,}/g, "\n\n").trim() : text };
}

const GREETING = "(?:(?:hello|hi|hey)[!,.]?\\s+)?";
const ECHO_PATTERNS = [
  new RegExp(`^${GREETING}(?:i'm|im|i’m|i am|you are)\\s+(?:(?:the )?coding agent|an autonomous|the agent|a ai|an ai)`),
  /^(?:i am|i'm|i’m)\s+ready to\s+(?:receive|assist|help)/,
  /^(?:hello|hi|hey)[!,.]?\s+(?:i'm|im|i’m)\s+ready/,
];

export function isSystemPromptEcho(text: string): boolean {
  const head = text.trim().slice(0, 240).toLowerCase();
  return ECHO_PATTERNS.some((pattern) => pattern.test(head));
}

export function capToolResult(text: string, limit: number): string {
  if (text.length <= limit) return text;
  if (text.length <= limit + 64 && text.includes("…[truncated ")) return text;
  const head = Math.floor(limit * 0.66);
  const tail = limit - head;
  return (
    text.slice(0, head) + "\n\n…[truncated " + (text.length - head - tail) + " chars]…\n\n" + text.slice(text.length - tail)
  );
}

export interface HistoryMessage {
  role: string;
  content: string;
  iter?: number;
}

// Cuts every tool result older than the previous iteration to 4000
// characters, in place.
export function decayToolResults(history: HistoryMessage[], iteration: number): void {
  for (const message of history) {
    if (message.role !== "tool") continue;
    const iter = message.iter ?? Number.NEGATIVE_INFINITY;
    if (iter <= iteration - 2) message.content = capToolResult(message.content, 4000);
  }
}

export interface PlanItem {
  content: string;
  status: "pending" | "in_progress" | "completed";
}

export function applyTodoWrite(todos: unknown): { plan: PlanItem[]; observation: string } {
  const plan: PlanItem[] = [];
  if (Array.isArray(todos)) {
    for (const entry of todos) {
      if (plan.length >= 40) break;
      if (!isObject(entry) || typeof entry.content !== "string" || !entry.content.trim()) continue;
      const status = entry.status === "completed" || entry.status === "in_progress" ? entry.status : "pending";
      plan.push({ content: entry.content.slice(0, 200), status });
    }
  }
  if (plan.length === 0) return { plan, observation: "Plan cleared." };
  const done = plan.filter((item) => item.status === "completed").length;
  const now = plan.find((item) => item.status === "in_progress");
  const lines = plan.map(
    (item) => (item.status === "completed" ? "[x] " : item.status === "in_progress" ? "[>] " : "[ ] ") + item.content,
  );
  return {
    plan,
    observation: "Plan updated (" + done + "/" + plan.length + " done" + (now ? ", now: " + now.content : "") + ").\n" +
      lines.join("\n"),
  };
}

// The observation the model reads for one tool answer (status, body text).
// `onPermission` is told when the desktop refused for a switch.
export function toolObservation(
  tool: string,
  args: JsonObject,
  status: number,
  text: string,
  onPermission: () => void = () => {},
): string {
  let answer: unknown;
  try {
    answer = JSON.parse(text);
  } catch {
    if (status < 200 || status >= 300) return "Error " + status + ": " + text;
    return text || "Done.";
  }
  if (typeof answer === "string") return answer;
  if (!isObject(answer)) return JSON.stringify(answer);
  if (answer.needs_permission === true) {
    onPermission();
    return "Permission denied: " + String(answer.error ?? "");
  }
  if (typeof answer.error === "string") return "Error: " + answer.error;
  if (tool === "web_search" && Array.isArray(answer.results)) {
    if (answer.results.length === 0) return "No results.";
    return answer.results
      .map((hit, i) => {
        const h = isObject(hit) ? hit : {};
        return `${i + 1}. ${h.title ?? ""}\n   ${h.url ?? ""}\n   ${h.snippet ?? ""}`;
      })
      .join("\n\n");
  }
  if (typeof answer.text === "string" && (answer.url !== undefined || answer.status !== undefined)) {
    const lines: string[] = [];
    if (answer.title !== undefined) lines.push("Title: " + answer.title);
    if (answer.url !== undefined) lines.push("URL: " + answer.url);
    if (answer.status !== undefined) lines.push("Status: " + answer.status);
    lines.push("", answer.text || "(empty body)");
    if (answer.truncated === true) lines.push("", "…(truncated to 24 000 chars)");
    return lines.join("\n");
  }
  if (typeof answer.content === "string") return answer.content;
  if (answer.status === "saved") {
    const path = typeof answer.path === "string" ? answer.path : typeof args.path === "string" ? args.path : "";
    return "File saved: " + path;
  }
  if (answer.stdout !== undefined || answer.exitCode !== undefined) {
    if (answer.timedOut === true) return "Execution timed out.";
    const stdout = typeof answer.stdout === "string" ? answer.stdout : "";
    const stderr = typeof answer.stderr === "string" ? answer.stderr : "";
    if (answer.exitCode !== undefined && answer.exitCode !== 0) {
      return "Error (" + answer.exitCode + "):\n" + (stderr || stdout);
    }
    return stdout || (stderr ? "stderr: " + stderr : "Done.");
  }
  return JSON.stringify(answer);
}
