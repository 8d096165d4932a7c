// Message shaping for servers whose chat templates are strict: one leading
// system message, a user turn first, tool turns as text when asked, merged
// neighbours and strictly alternating roles when asked.
import { clientHooks } from "./hooks";
import type { ChatMessage } from "./types";

export interface ShapeOptions {
  /** Tool calls and results become text in the text tool protocol. */
  textToolRole?: boolean;
  /** After the system message, user and assistant must alternate. */
  alternate?: boolean;
}

const CONTINUE = "Continue.";
const UNDERSTOOD = "Understood.";

function isPlainText(message: ChatMessage): boolean {
  return (
    (message.role === "user" || message.role === "assistant") &&
    typeof message.content === "string" &&
    !message.tool_calls?.length &&
    message.tool_call_id === undefined
  );
}

function joinSystems(messages: ChatMessage[]): ChatMessage[] {
  const systems = messages.filter((m) => m.role === "system");
  if (systems.length === 0 || (systems.length === 1 && messages[0].role === "system")) return messages;
  const text = systems
    .map((m) => (m.content ?? "").trim())
    .filter(Boolean)
    .join("\n\n");
  return [{ ...systems[0], content: text }, ...messages.filter((m) => m.role !== "system")];
}

function userFirst(messages: ChatMessage[]): ChatMessage[] {
  const at = messages.findIndex((m) => m.role !== "system");
  if (at === -1 || messages[at].role !== "assistant") return messages;
  return [...messages.slice(0, at), { role: "user", content: CONTINUE }, ...messages.slice(at)];
}

function toolsAsText(messages: ChatMessage[]): ChatMessage[] {
  const hooks = clientHooks();
  const namesById = new Map<string, string>();
  let queue: string[] = [];
  return messages.map((message) => {
    if (message.role === "assistant" && message.tool_calls?.length) {
      queue = [];
      for (const call of message.tool_calls) {
        if (call.id) namesById.set(call.id, call.function.name);
        queue.push(call.function.name);
      }
      const calls = message.tool_calls.map((call) => hooks.wrapToolCall(call.function.name, call.function.arguments)).join("\n");
      const content = message.content ? message.content + "\n" + calls : calls;
      const { tool_calls: _calls, ...rest } = message;
      return { ...rest, content };
    }
    if (message.role === "tool") {
      let name = message.tool_call_id !== undefined ? namesById.get(message.tool_call_id) : undefined;
      if (name !== undefined) {
        const at = queue.indexOf(name);
        if (at !== -1) queue.splice(at, 1);
      } else {
        name = queue.shift() ?? "tool";
      }
      const { tool_call_id: _id, ...rest } = message;
      return { ...rest, role: "user", content: hooks.wrapToolResult(name, message.content) };
    }
    return message;
  });
}

function merged(a: ChatMessage, b: ChatMessage): ChatMessage {
  const images = [...(a.images ?? []), ...(b.images ?? [])];
  const result: ChatMessage = { ...a, content: a.content + "\n\n" + b.content };
  if (images.length) result.images = images;
  return result;
}

function mergeNeighbours(messages: ChatMessage[]): ChatMessage[] {
  const out: ChatMessage[] = [];
  for (const message of messages) {
    const last = out[out.length - 1];
    if (last && last.role === message.role && isPlainText(last) && isPlainText(message)) out[out.length - 1] = merged(last, message);
    else out.push(message);
  }
  return out;
}

function hasOnlyText(message: ChatMessage): boolean {
  return isPlainText(message) && !message.images?.length;
}

function alternate(messages: ChatMessage[]): ChatMessage[] {
  const out: ChatMessage[] = [];
  let rest = messages;
  if (messages[0]?.role === "system") {
    out.push(messages[0]);
    rest = messages.slice(1);
  }
  const start = out.length;
  for (const message of rest) {
    const last = out.length > start ? out[out.length - 1] : undefined;
    if (!last) {
      if (message.role === "assistant") out.push({ role: "user", content: CONTINUE });
      out.push(message);
      continue;
    }
    if (last.role !== message.role) {
      out.push(message);
      continue;
    }
    if (hasOnlyText(last) && hasOnlyText(message)) {
      out[out.length - 1] = merged(last, message);
      continue;
    }
    if (message.role === "user") out.push({ role: "assistant", content: UNDERSTOOD });
    else if (message.role === "assistant") out.push({ role: "user", content: CONTINUE });
    out.push(message);
  }
  return out;
}

/** Applies the shaping steps in order; the input list is not changed. */
export function shapeMessages(messages: readonly ChatMessage[], options: ShapeOptions = {}): ChatMessage[] {
  let shaped = joinSystems([...messages]);
  shaped = userFirst(shaped);
  if (options.textToolRole) shaped = toolsAsText(shaped);
  shaped = mergeNeighbours(shaped);
  if (options.alternate) shaped = alternate(shaped);
  return shaped;
}
