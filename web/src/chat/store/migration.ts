// Migration of stored conversations (on load and on import) and the merge of
// the stored state over the live one at hydration.
import type { AgentBlock, AgentToolCall, Conversation, Message, PersistedChat } from "./types";

const WORKFLOW_NAME = /Running workflow: \*\*(.+?)\*\*/;

function stoppedLabel(content: string): string {
  const match = WORKFLOW_NAME.exec(content);
  return match ? `Workflow: ${match[1]} (stopped before finishing)` : "Workflow stopped before finishing";
}

function isWorkflowStep(message: Message, call: AgentToolCall): boolean {
  if (call.status !== "running") return false;
  return message.content.includes("Running workflow:") || (typeof call.toolName === "string" && call.toolName.startsWith("Workflow"));
}

function migrateBlock(message: Message, block: AgentBlock): AgentBlock {
  let next = block;
  if (block.toolCall && !Array.isArray(block.toolCalls)) next = { ...next, toolCalls: [block.toolCall] };
  const calls = next.toolCalls;
  if (Array.isArray(calls) && calls.some((call) => call && isWorkflowStep(message, call))) {
    const label = stoppedLabel(message.content);
    const stop = (call: AgentToolCall): AgentToolCall =>
      call && isWorkflowStep(message, call) ? { ...call, status: "stopped", toolName: label } : call;
    next = { ...next, toolCalls: calls.map(stop) };
    if (next.toolCall) next.toolCall = stop(next.toolCall);
  }
  return next;
}

function migrateMessage(raw: Message): Message {
  const message: Message = typeof raw.content === "string" ? raw : { ...raw, content: String(raw.content ?? "") };
  if (!Array.isArray(message.agentBlocks)) return message;
  let changed = false;
  const blocks = message.agentBlocks.map((block) => {
    if (!block || typeof block !== "object") return block;
    const next = migrateBlock(message, block);
    if (next !== block) changed = true;
    return next;
  });
  return changed ? { ...message, agentBlocks: blocks } : message;
}

// Brings stored conversations to the current shape; entries that are not
// conversations are dropped. Unchanged entries stay the same objects.
export function migratePersistedChat(conversations: unknown): Conversation[] {
  if (!Array.isArray(conversations)) return [];
  const out: Conversation[] = [];
  for (const entry of conversations) {
    if (!entry || typeof entry !== "object" || typeof (entry as Conversation).id !== "string") continue;
    const conversation = entry as Conversation;
    const rawMessages: unknown = conversation.messages;
    const list = Array.isArray(rawMessages) ? (rawMessages as unknown[]) : [];
    let changed = !Array.isArray(rawMessages);
    const messages: Message[] = [];
    for (const item of list) {
      if (!item || typeof item !== "object") {
        changed = true;
        continue;
      }
      const next = migrateMessage(item as Message);
      if (next !== item) changed = true;
      messages.push(next);
    }
    out.push(changed ? { ...conversation, messages } : conversation);
  }
  return out;
}

// The active conversation after a load: kept when it is a chat ("kh")
// conversation, else the most recently updated chat conversation, else none.
export function activeAfterLoad(conversations: readonly Conversation[], storedActive: unknown): string | null {
  const chats = conversations.filter((conversation) => conversation.mode === "kh");
  if (typeof storedActive === "string" && chats.some((conversation) => conversation.id === storedActive)) return storedActive;
  let newest: Conversation | null = null;
  for (const conversation of chats) {
    if (!newest || (conversation.updatedAt ?? 0) > (newest.updatedAt ?? 0)) newest = conversation;
  }
  return newest?.id ?? null;
}

export function mergePersistedChat<S extends PersistedChat>(persisted: unknown, current: S): S {
  if (!persisted || typeof persisted !== "object") return current;
  const stored = persisted as Partial<PersistedChat>;
  const conversations = migratePersistedChat(stored.conversations);
  return { ...current, conversations, activeConversationId: activeAfterLoad(conversations, stored.activeConversationId) };
}
