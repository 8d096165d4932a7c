// Pure operations on conversation records used by the store: creation,
// titles, greetings, edits, group stamps, copies and imports.
import { cardGreetings, type CharacterCard } from "../cards";
import { MAX_GROUP_MODELS } from "./group_chat";
import { migratePersistedChat } from "./migration";
import { personaPrompt, type PersonaLike } from "./persona";
import type { Conversation, ConversationMode, Message } from "./types";

export const NEW_CHAT_TITLE = "New Chat";
export const CODING_AGENT_TITLE = "Coding Agent";
export const TITLE_LENGTH = 50;
export const MAX_MEMORY_SCOPE = 128;

export function newId(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  return `${Date.now().toString(16)}-${Math.random().toString(16).slice(2)}-${Math.random().toString(16).slice(2)}`;
}

export function titleForNewConversation(mode: ConversationMode, existing: readonly Conversation[]): string {
  if (mode === "codex") return CODING_AGENT_TITLE;
  if (mode === "remote") return `Remote Chat ${existing.filter((conversation) => conversation.mode === "remote").length + 1}`;
  return NEW_CHAT_TITLE;
}

export interface CreateOptions {
  persona?: (PersonaLike & { card?: CharacterCard }) | null;
  veltiteId?: string;
  mcpServerIds?: string[];
}

export function createConversationRecord(
  model: string,
  systemPrompt: string,
  mode: ConversationMode,
  options: CreateOptions,
  existing: readonly Conversation[],
  now = Date.now(),
): Conversation {
  const persona = options.persona ?? undefined;
  const conversation: Conversation = {
    id: newId(),
    title: titleForNewConversation(mode, existing),
    messages: [],
    model,
    systemPrompt,
    mode,
    createdAt: now,
    updatedAt: now,
    personaEnabled: !!persona,
  };
  if (persona) conversation.personaId = persona.id;
  if (options.veltiteId) conversation.veltiteId = options.veltiteId;
  if (options.mcpServerIds) conversation.mcpServerIds = [...options.mcpServerIds];
  if (persona?.card && mode === "kh") {
    conversation.systemPrompt = personaPrompt(persona);
    conversation.personaEnabled = true;
    const greetings = cardGreetings(persona.card, persona.name);
    if (greetings.length > 0) {
      conversation.messages = [
        { id: newId(), role: "assistant", content: greetings[0], greetings, greetingIndex: 0, timestamp: now },
      ];
    }
  }
  return conversation;
}

// The title a first user message gives a conversation still titled "New
// Chat" or "Coding Agent"; null when the title stays.
export function titleFromFirstMessage(conversation: Conversation, message: Message): string | null {
  if (message.role !== "user") return null;
  if (conversation.title !== NEW_CHAT_TITLE && conversation.title !== CODING_AGENT_TITLE) return null;
  let source = message.content;
  if (message.files && message.files.length > 0) {
    const typed = message.displayContent ?? "";
    source = typed.trim() && typed !== "(file)" ? typed : message.files[0].name;
  }
  const title = source.trim().slice(0, TITLE_LENGTH);
  return title || null;
}

function isShown(message: Message): boolean {
  return !message.hidden && message.role !== "system";
}

// Picks greeting `index` while nothing visible but system messages follows.
export function selectGreetingIn(messages: readonly Message[], messageId: string, index: number): Message[] | null {
  const at = messages.findIndex((message) => message.id === messageId);
  if (at < 0) return null;
  const message = messages[at];
  const greeting = message.greetings?.[index];
  if (typeof greeting !== "string") return null;
  if (messages.slice(at + 1).some(isShown)) return null;
  const next = [...messages];
  next[at] = { ...message, content: greeting, greetingIndex: index };
  return next;
}

// A user edit: with files attached, the typed part that began the content
// is replaced and the attached part kept; otherwise the content is replaced
// and the typed text dropped.
export function editedUserMessage(message: Message, text: string): Message {
  const typed = message.displayContent;
  if (typed !== undefined && (message.files?.length ?? 0) > 0 && message.content.startsWith(typed)) {
    return { ...message, content: text + message.content.slice(typed.length), displayContent: text };
  }
  const { displayContent: _typed, ...rest } = message;
  return { ...rest, content: text };
}

// Earlier answers of `model` keep their speaker: unstamped ones get the
// persona the model had (or are marked to speak as the model).
function stampSpeaker(messages: readonly Message[], model: string, personaId: string | undefined): Message[] {
  let changed = false;
  const next = messages.map((message) => {
    if (message.role !== "assistant" || message.modelId !== model) return message;
    if (message.groupPersonaId !== undefined || message.noGroupPersona) return message;
    changed = true;
    return personaId ? { ...message, groupPersonaId: personaId } : { ...message, noGroupPersona: true };
  });
  return changed ? next : (messages as Message[]);
}

export function withGroupModels(conversation: Conversation, models: readonly string[]): Conversation {
  const kept = [...new Set(models.filter((model) => typeof model === "string" && model))].slice(0, MAX_GROUP_MODELS);
  const personas = { ...(conversation.groupPersonas ?? {}) };
  let messages = conversation.messages;
  for (const model of Object.keys(personas)) {
    if (kept.includes(model)) continue;
    messages = stampSpeaker(messages, model, personas[model]);
    delete personas[model];
  }
  const next: Conversation = { ...conversation, messages };
  if (kept.length > 0) next.groupModels = kept;
  else delete next.groupModels;
  if (Object.keys(personas).length > 0) next.groupPersonas = personas;
  else delete next.groupPersonas;
  return next;
}

export function withGroupPersona(conversation: Conversation, model: string, personaId: string | null | undefined): Conversation {
  const before = conversation.groupPersonas?.[model];
  const after = personaId || undefined;
  if (before === after) return conversation;
  const personas = { ...(conversation.groupPersonas ?? {}) };
  if (after) personas[model] = after;
  else delete personas[model];
  const next: Conversation = { ...conversation, messages: stampSpeaker(conversation.messages, model, before) };
  if (Object.keys(personas).length > 0) next.groupPersonas = personas;
  else delete next.groupPersonas;
  return next;
}

function deepCopy<T>(value: T): T {
  return typeof structuredClone === "function" ? structuredClone(value) : (JSON.parse(JSON.stringify(value)) as T);
}

// A copy with a new id, or a branch ending at `endAt` (inclusive) without
// forks and with the compactions whose covered message remains. Null when
// `endAt` is not in the conversation.
export function copyOfConversation(conversation: Conversation, endAt?: string, now = Date.now()): Conversation | null {
  const copy = deepCopy(conversation);
  copy.id = newId();
  copy.createdAt = now;
  copy.updatedAt = now;
  if (endAt === undefined) {
    copy.title = `${conversation.title} (copy)`;
    return copy;
  }
  const at = copy.messages.findIndex((message) => message.id === endAt);
  if (at < 0) return null;
  copy.title = `${conversation.title} (branch)`;
  copy.messages = copy.messages.slice(0, at + 1);
  delete copy.forks;
  if (copy.compactions) {
    const kept = new Set(copy.messages.map((message) => message.id));
    const compactions = copy.compactions.filter((record) => kept.has(record.upToMessageId));
    if (compactions.length > 0) copy.compactions = compactions;
    else delete copy.compactions;
  }
  return copy;
}

export type ImportMode = "merge" | "replace";

const newestFirst = (a: Conversation, b: Conversation) => (b.updatedAt ?? 0) - (a.updatedAt ?? 0);

export function importInto(
  existing: readonly Conversation[],
  list: unknown,
  mode: ImportMode,
): { conversations: Conversation[]; added: number; skipped: number } {
  const incoming = migratePersistedChat(list);
  if (mode === "replace") {
    return { conversations: [...incoming].sort(newestFirst), added: incoming.length, skipped: 0 };
  }
  const byId = new Map(existing.map((conversation) => [conversation.id, conversation]));
  let added = 0;
  let skipped = 0;
  for (const conversation of incoming) {
    const known = byId.get(conversation.id);
    if (!known || (conversation.updatedAt ?? 0) > (known.updatedAt ?? 0)) {
      byId.set(conversation.id, conversation);
      added += 1;
    } else {
      skipped += 1;
    }
  }
  return { conversations: [...byId.values()].sort(newestFirst), added, skipped };
}

export function normalizeMemoryScope(scope: string | null | undefined): string | undefined {
  const trimmed = typeof scope === "string" ? scope.trim().slice(0, MAX_MEMORY_SCOPE) : "";
  return trimmed || undefined;
}

export function matchesSearch(conversation: Conversation, text: string): boolean {
  const needle = text.trim().toLowerCase();
  if (!needle) return true;
  if (conversation.title.toLowerCase().includes(needle)) return true;
  return conversation.messages.some(
    (message) => !message.hidden && (message.displayContent ?? message.content).toLowerCase().includes(needle),
  );
}
