// The conversation store ("chat-conversations"): every conversation, newest
// first, and the active one. It persists through the coalesced database
// writer, whose prepare step moves inline images into attachment storage.
import { create } from "zustand";
import { persist } from "zustand/middleware";
import { createConversationsWriter } from "../../attachments/conversation_writer";
import { hasInlineImages, type ConversationsState } from "../../attachments/migration";
import { logger } from "../../bridge/logger";
import type { CoalescedStorage } from "../../stores/coalesced_storage";
import { useAgentTaskStore } from "../../runs/agent_task_store";
import { useRunStore } from "../../runs/run_store";
import {
  copyOfConversation,
  createConversationRecord,
  editedUserMessage,
  importInto,
  matchesSearch,
  normalizeMemoryScope,
  selectGreetingIn,
  titleFromFirstMessage,
  withGroupModels,
  withGroupPersona,
  type CreateOptions,
  type ImportMode,
} from "./conversation_ops";
import { forkFrom, forksAfterDeleting, restoreEmptyFork, switchFork } from "./forks";
import { mergePersistedChat } from "./migration";
import { personaPrompt, type PersonaLike } from "./persona";
import { sanitizeSampling } from "./sampling";
import { copyConversationSideState, dropConversationSideState, DROP_FAILURE_LOG, remoteDispatchHooks } from "./side_state";
import type {
  AgentBlock,
  CompactionRecord,
  Conversation,
  ConversationMode,
  ConversationSampling,
  Message,
  MessageArtifact,
  MessageUsage,
  PersistedChat,
} from "./types";

export const CHAT_STORE_KEY = "chat-conversations";

export interface ChatState extends PersistedChat {
  createConversation: (model: string, systemPrompt: string, mode: ConversationMode, options?: CreateOptions) => string;
  /** Settles once the side state of the deleted chat is dropped. */
  deleteConversation: (id: string) => Promise<void>;
  renameConversation: (id: string, title: string) => void;
  setActiveConversation: (id: string | null) => void;
  setConversationMemoryScope: (id: string, scope: string | null) => void;
  selectGreeting: (conversationId: string, messageId: string, index: number) => void;
  setConversationPersonaEnabled: (id: string, enabled: boolean) => void;
  setConversationPersona: (id: string, persona: PersonaLike | null) => void;
  setConversationSampling: (id: string, patch: { [K in keyof ConversationSampling]?: number | null }) => void;
  resetConversationSampling: (id: string) => void;
  setGroupModels: (id: string, models: string[]) => void;
  setGroupPersona: (id: string, model: string, personaId: string | null) => void;
  /** Notes the model on the open conversation. */
  setActiveConversationModel: (model: string) => void;
  recordCompaction: (id: string, record: CompactionRecord) => void;
  addMessage: (conversationId: string, message: Message) => void;
  insertMessageBefore: (conversationId: string, beforeId: string, message: Message) => void;
  insertMessagesBefore: (conversationId: string, beforeId: string, messages: Message[]) => void;
  updateMessageContent: (conversationId: string, messageId: string, content: string) => void;
  updateMessageThinking: (conversationId: string, messageId: string, thinking: string) => void;
  updateMessageUsage: (conversationId: string, messageId: string, usage: MessageUsage) => void;
  updateMessageFinishReason: (conversationId: string, messageId: string, finishReason: string) => void;
  updateMessageUnbackedLinks: (conversationId: string, messageId: string, links: string[]) => void;
  updateMessageAgentBlocks: (conversationId: string, messageId: string, blocks: AgentBlock[]) => void;
  updateMessageArtifacts: (conversationId: string, messageId: string, artifacts: MessageArtifact[]) => void;
  updateMessageSources: (conversationId: string, messageId: string, sources: string[]) => void;
  /** Removes every message after `messageId`. */
  deleteMessagesAfter: (conversationId: string, messageId: string) => void;
  deleteMessage: (conversationId: string, messageId: string) => void;
  /** Stores the tail starting at the message as a version; answers the anchor. */
  forkFrom: (conversationId: string, messageId: string) => string | null;
  switchFork: (conversationId: string, anchor: string, index: number) => void;
  restoreEmptyFork: (conversationId: string, anchor: string) => void;
  saveUserEdit: (conversationId: string, messageId: string, text: string) => void;
  /** A copy (or with `endAt` a branch) that becomes active; null when `endAt` is unknown. */
  duplicateConversation: (id: string, options?: { endAt?: string }) => string | null;
  getActiveConversation: () => Conversation | undefined;
  searchConversations: (text: string) => Conversation[];
  importConversations: (list: unknown, mode: ImportMode) => { added: number; skipped: number };
}

// The live store takes the image lists the writer's migration stored, for
// messages whose images are still the ones that were written.
function swapInMigratedImages(unprepared: PersistedChat, written: PersistedChat): void {
  const replacements = new Map<object, Message["images"]>();
  written.conversations.forEach((conversation, index) => {
    const before = unprepared.conversations[index];
    if (!before || before === conversation) return;
    conversation.messages.forEach((message, at) => {
      const old = before.messages[at];
      if (old && old.images && message.images && old.images !== message.images) replacements.set(old.images, message.images);
    });
  });
  if (replacements.size === 0) return;
  const state = useChatStore.getState();
  let changedAny = false;
  const conversations = state.conversations.map((conversation) => {
    let changed = false;
    const messages = conversation.messages.map((message) => {
      const next = message.images && replacements.get(message.images);
      if (!next) return message;
      changed = true;
      return { ...message, images: next };
    });
    if (!changed) return conversation;
    changedAny = true;
    return { ...conversation, messages };
  });
  if (changedAny) useChatStore.setState({ conversations });
}

// The writer works on loosely typed records; the store's records fit them.
export const chatWriter = createConversationsWriter<ConversationsState>(
  swapInMigratedImages as unknown as (unprepared: ConversationsState, written: ConversationsState) => void,
) as unknown as CoalescedStorage<PersistedChat>;

// Nothing is written before the stored conversations were read: an early
// write would replace them with the empty start state.
const hydratedWriter: CoalescedStorage<PersistedChat> = {
  getItem: (key) => chatWriter.getItem(key),
  setItem: (key, value) => {
    if (!useChatStore.persist.hasHydrated()) return;
    return chatWriter.setItem(key, value);
  },
  removeItem: (key) => chatWriter.removeItem(key),
  flush: () => chatWriter.flush(),
};

type Setter = (partial: Partial<ChatState>) => void;

export const useChatStore = create<ChatState>()(
  persist(
    (set, get) => {
      const update = (id: string, change: (conversation: Conversation) => Conversation | null, touch = true) => {
        let found = false;
        const conversations = get().conversations.map((conversation) => {
          if (conversation.id !== id) return conversation;
          const next = change(conversation);
          if (!next || next === conversation) return conversation;
          found = true;
          return touch ? { ...next, updatedAt: Date.now() } : next;
        });
        if (found) (set as Setter)({ conversations });
      };
      const updateMessage = (conversationId: string, messageId: string, change: (message: Message) => Message) =>
        update(conversationId, (conversation) => {
          const at = conversation.messages.findIndex((message) => message.id === messageId);
          if (at < 0) return null;
          const messages = [...conversation.messages];
          messages[at] = change(messages[at]);
          return { ...conversation, messages };
        });
      const insertBefore = (conversationId: string, beforeId: string, added: Message[]) =>
        update(conversationId, (conversation) => {
          const at = conversation.messages.findIndex((message) => message.id === beforeId);
          const messages = [...conversation.messages];
          messages.splice(at < 0 ? messages.length : at, 0, ...added);
          return { ...conversation, messages };
        });

      return {
        conversations: [],
        activeConversationId: null,

        createConversation: (model, systemPrompt, mode, options = {}) => {
          const conversation = createConversationRecord(model, systemPrompt, mode, options, get().conversations);
          set({ conversations: [conversation, ...get().conversations], activeConversationId: conversation.id });
          return conversation.id;
        },

        deleteConversation: async (id) => {
          useRunStore.getState().abortConversation(id);
          const remote = remoteDispatchHooks();
          let undispatched: Promise<unknown> = Promise.resolve();
          try {
            if (remote && remote.dispatchedConversationId() === id) undispatched = Promise.resolve(remote.undispatch());
          } catch (error) {
            undispatched = Promise.reject(error);
          }
          const tasks = (async () => {
            try {
              useAgentTaskStore.getState().cancelAll(id);
              const byConv = { ...useAgentTaskStore.getState().byConv };
              if (id in byConv) {
                delete byConv[id];
                useAgentTaskStore.setState({ byConv });
              }
            } catch (error) {
              logger.warn(DROP_FAILURE_LOG, { store: "agentTasks", error });
            }
          })();
          const sides = dropConversationSideState(id);
          set({
            conversations: get().conversations.filter((conversation) => conversation.id !== id),
            activeConversationId: get().activeConversationId === id ? null : get().activeConversationId,
          });
          await Promise.all([
            undispatched.catch((error: unknown) => logger.warn("[chatStore] could not undispatch a deleted chat", { error })),
            tasks,
            sides,
          ]);
        },

        renameConversation: (id, title) => update(id, (conversation) => ({ ...conversation, title })),

        setActiveConversation: (id) => set({ activeConversationId: id }),

        setConversationMemoryScope: (id, scope) =>
          update(id, (conversation) => {
            const memoryScope = normalizeMemoryScope(scope);
            if (memoryScope === conversation.memoryScope) return null;
            const next = { ...conversation };
            if (memoryScope) next.memoryScope = memoryScope;
            else delete next.memoryScope;
            return next;
          }),

        selectGreeting: (conversationId, messageId, index) =>
          update(conversationId, (conversation) => {
            const messages = selectGreetingIn(conversation.messages, messageId, index);
            return messages ? { ...conversation, messages } : null;
          }),

        setConversationPersonaEnabled: (id, enabled) =>
          update(id, (conversation) => (conversation.personaEnabled === enabled ? null : { ...conversation, personaEnabled: enabled })),

        setConversationPersona: (id, persona) =>
          update(id, (conversation) => {
            const next: Conversation = { ...conversation };
            if (persona) {
              next.personaId = persona.id;
              next.systemPrompt = personaPrompt(persona);
              next.personaEnabled = true;
            } else {
              delete next.personaId;
              next.systemPrompt = "";
              next.personaEnabled = false;
            }
            return next;
          }),

        setConversationSampling: (id, patch) =>
          update(id, (conversation) => {
            const merged: Record<string, unknown> = { ...(conversation.sampling ?? {}), ...patch };
            for (const key of Object.keys(merged)) if (merged[key] === null || merged[key] === undefined) delete merged[key];
            const sampling = sanitizeSampling(merged);
            const next = { ...conversation };
            if (Object.keys(sampling).length > 0) next.sampling = sampling;
            else delete next.sampling;
            return next;
          }),

        resetConversationSampling: (id) =>
          update(id, (conversation) => {
            if (!conversation.sampling) return null;
            const next = { ...conversation };
            delete next.sampling;
            return next;
          }),

        setGroupModels: (id, models) => update(id, (conversation) => withGroupModels(conversation, models)),

        setGroupPersona: (id, model, personaId) => update(id, (conversation) => withGroupPersona(conversation, model, personaId)),

        setActiveConversationModel: (model) => {
          const id = get().activeConversationId;
          if (!id || !model) return;
          update(id, (conversation) => (conversation.model === model ? null : { ...conversation, model }));
        },

        recordCompaction: (id, record) =>
          update(id, (conversation) => ({ ...conversation, compactions: [...(conversation.compactions ?? []), record] }), false),

        addMessage: (conversationId, message) =>
          update(conversationId, (conversation) => {
            const title = titleFromFirstMessage(conversation, message);
            return { ...conversation, title: title ?? conversation.title, messages: [...conversation.messages, message] };
          }),

        insertMessageBefore: (conversationId, beforeId, message) => insertBefore(conversationId, beforeId, [message]),
        insertMessagesBefore: (conversationId, beforeId, messages) => insertBefore(conversationId, beforeId, messages),

        updateMessageContent: (c, m, content) => updateMessage(c, m, (message) => ({ ...message, content })),
        updateMessageThinking: (c, m, thinking) => updateMessage(c, m, (message) => ({ ...message, thinking })),
        updateMessageUsage: (c, m, usage) => updateMessage(c, m, (message) => ({ ...message, usage })),
        updateMessageFinishReason: (c, m, finishReason) => updateMessage(c, m, (message) => ({ ...message, finishReason })),
        updateMessageUnbackedLinks: (c, m, unbackedLinks) => updateMessage(c, m, (message) => ({ ...message, unbackedLinks })),
        updateMessageAgentBlocks: (c, m, agentBlocks) => updateMessage(c, m, (message) => ({ ...message, agentBlocks })),
        updateMessageArtifacts: (c, m, artifacts) => updateMessage(c, m, (message) => ({ ...message, artifacts })),
        updateMessageSources: (c, m, sources) => updateMessage(c, m, (message) => ({ ...message, sources })),

        deleteMessagesAfter: (conversationId, messageId) =>
          update(conversationId, (conversation) => {
            const at = conversation.messages.findIndex((message) => message.id === messageId);
            if (at < 0 || at === conversation.messages.length - 1) return null;
            return { ...conversation, messages: conversation.messages.slice(0, at + 1) };
          }),

        deleteMessage: (conversationId, messageId) =>
          update(conversationId, (conversation) => {
            if (!conversation.messages.some((message) => message.id === messageId)) return null;
            const forks = forksAfterDeleting(conversation.messages, conversation.forks, messageId);
            const next: Conversation = { ...conversation, messages: conversation.messages.filter((message) => message.id !== messageId) };
            if (forks) next.forks = forks;
            else delete next.forks;
            return next;
          }),

        forkFrom: (conversationId, messageId) => {
          let anchor: string | null = null;
          update(conversationId, (conversation) => {
            const forked = forkFrom(conversation, messageId);
            if (!forked) return null;
            anchor = forked.anchor;
            return forked.conversation;
          });
          return anchor;
        },

        switchFork: (conversationId, anchor, index) => update(conversationId, (conversation) => switchFork(conversation, anchor, index)),

        restoreEmptyFork: (conversationId, anchor) => update(conversationId, (conversation) => restoreEmptyFork(conversation, anchor)),

        saveUserEdit: (conversationId, messageId, text) => updateMessage(conversationId, messageId, (message) => editedUserMessage(message, text)),

        duplicateConversation: (id, options = {}) => {
          const source = get().conversations.find((conversation) => conversation.id === id);
          if (!source) return null;
          const copy = copyOfConversation(source, options.endAt);
          if (!copy) return null;
          set({ conversations: [copy, ...get().conversations], activeConversationId: copy.id });
          void copyConversationSideState(id, copy.id, { full: options.endAt === undefined });
          return copy.id;
        },

        getActiveConversation: () => {
          const id = get().activeConversationId;
          return id ? get().conversations.find((conversation) => conversation.id === id) : undefined;
        },

        searchConversations: (text) => get().conversations.filter((conversation) => matchesSearch(conversation, text)),

        importConversations: (list, mode) => {
          const result = importInto(get().conversations, list, mode);
          const active = get().activeConversationId;
          set({
            conversations: result.conversations,
            activeConversationId: active && result.conversations.some((conversation) => conversation.id === active) ? active : null,
          });
          return { added: result.added, skipped: result.skipped };
        },
      };
    },
    {
      name: CHAT_STORE_KEY,
      version: 0,
      storage: hydratedWriter,
      partialize: (state): PersistedChat => ({
        conversations: state.conversations,
        activeConversationId: state.activeConversationId,
      }),
      merge: (persisted, current) => mergePersistedChat(persisted, current),
    },
  ),
);

// Stored messages that still hold inline images get one write, so that the
// writer's migration moves them out.
useChatStore.persist.onFinishHydration((state) => {
  if (hasInlineImages(state as unknown as ConversationsState)) useChatStore.setState({ conversations: state.conversations });
});
