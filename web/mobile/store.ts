// The phone's chats in the browser's local storage: the record shapes, the
// upgrade of older records, titles, and reads and writes that survive a full
// or unavailable store (reads fall back to empty values, writes are dropped).
import type { Brevity } from "./chat_rules";

export const KEYS = {
  token: "kh-remote-token",
  draft: "kh-remote-draft",
  chats: "kh-mobile-chats",
  currentChat: "kh-mobile-current-chat",
  model: "kh-mobile-model",
} as const;

export type ChatMode = "kh" | "codex";

export interface StepCard {
  type: "thought" | "action" | "observation" | "error";
  content: string;
  ts: number;
  open: boolean;
  live: boolean;
  toolName?: string;
  args?: unknown;
}

export interface StoredImage {
  data: string;
  mimeType: string;
  name: string;
}

export interface ToolCallRecord {
  function: { name: string; arguments: unknown };
}

export interface Message {
  id: string;
  role: "user" | "assistant" | "tool";
  content: string;
  thinking: string;
  thinkingOpen: boolean;
  agentSteps: StepCard[];
  images?: StoredImage[];
  hidden?: boolean;
  tool_calls?: ToolCallRecord[];
}

export interface Chat {
  id: string;
  title: string;
  mode: ChatMode;
  caveman: Brevity;
  personaId: string;
  personaEnabled: boolean;
  agentEnabled: boolean;
  createdAt: number;
  msgs: Message[];
  model: string;
}

function randomPart(): string {
  let out = "";
  while (out.length < 5) out += Math.random().toString(36).slice(2);
  return out.slice(0, 5);
}

export const newChatId = (now = Date.now()): string => `c-${now}-${randomPart()}`;
export const newMessageId = (now = Date.now()): string => `m-${now}-${randomPart()}`;

export function readKey(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeKey(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // A full or unavailable store: the write is dropped.
  }
}

export function removeKey(key: string): void {
  try {
    localStorage.removeItem(key);
  } catch {
    // Nothing to do.
  }
}

export function makeChat(mode: ChatMode, model: string, now = Date.now()): Chat {
  return {
    id: newChatId(now),
    title: mode === "codex" ? "New Code" : "New Chat",
    mode,
    caveman: "off",
    personaId: "unrestricted",
    personaEnabled: false,
    agentEnabled: false,
    createdAt: now,
    msgs: [],
    model,
  };
}

export function makeMessage(role: Message["role"], content: string): Message {
  return { id: newMessageId(), role, content, thinking: "", thinkingOpen: false, agentSteps: [] };
}

const BREVITY = ["off", "lite", "full", "ultra"];

// Older records gain the fields added since; an unreadable or non-array
// value counts as no chats.
export function upgradeChats(raw: string | null, now = Date.now()): Chat[] {
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw ?? "");
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  const chats: Chat[] = [];
  for (const entry of parsed) {
    if (typeof entry !== "object" || entry === null) continue;
    const chat = entry as Partial<Chat> & Record<string, unknown>;
    if (!BREVITY.includes(chat.caveman as string)) chat.caveman = "off";
    if (typeof chat.personaId !== "string") chat.personaId = "unrestricted";
    if (typeof chat.personaEnabled !== "boolean") chat.personaEnabled = false;
    if (typeof chat.agentEnabled !== "boolean") chat.agentEnabled = false;
    if (chat.mode !== "codex") chat.mode = "kh";
    if (!Array.isArray(chat.msgs)) chat.msgs = [];
    chat.msgs = chat.msgs.map((message, index) => {
      const m = message as Partial<Message>;
      if (typeof m.id !== "string") m.id = `m-${now}-${randomPart()}-${index}`;
      if (typeof m.thinking !== "string") m.thinking = "";
      if (!Array.isArray(m.agentSteps)) m.agentSteps = [];
      if (typeof m.thinkingOpen !== "boolean") m.thinkingOpen = false;
      if (typeof m.content !== "string") m.content = "";
      return m as Message;
    });
    chats.push(chat as Chat);
  }
  return chats;
}

// The title a chat takes from its first user message while it still has the
// default one.
export function derivedTitle(chat: Chat): string {
  if (chat.title && chat.title !== "New Chat" && chat.title !== "New Code") return chat.title;
  const first = chat.msgs.find((m) => m.role === "user" && !m.hidden);
  if (!first) return chat.title;
  const title = first.content.replace(/\s+/g, " ").trim().slice(0, 32);
  return title || chat.title;
}

export function loadChats(): Chat[] {
  return upgradeChats(readKey(KEYS.chats));
}

export function saveChats(chats: Chat[]): void {
  writeKey(KEYS.chats, JSON.stringify(chats));
}
