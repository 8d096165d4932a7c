// The conversation store: conversations with their messages, versions,
// group chats, personas and sampling, and their persistence.
export * from "./types";
export { useChatStore, CHAT_STORE_KEY, type ChatState } from "./chat_store";
export { flushChatPersist, waitForChatFlush, persistConversationMemoryScope, CHAT_FLUSH_DEADLINE_MS } from "./persistence";
export { migratePersistedChat, activeAfterLoad, mergePersistedChat } from "./migration";
export {
  registerConversationSideState,
  dropConversationSideState,
  copyConversationSideState,
  setRemoteDispatchHooks,
  DROP_FAILURE_LOG,
  COPY_FAILURE_LOG,
  DOCUMENTS_COPY_FAILURE_LOG,
  type ConversationSideState,
  type RemoteDispatchHooks,
} from "./side_state";
export { forkSwitchers, forkSwitcherLabel, type ForkSwitcher } from "./forks";
export {
  SAMPLING_LIMITS,
  DEFAULT_TEMPERATURE,
  DEFAULT_TOP_P,
  DEFAULT_MAX_TOKENS,
  sanitizeSampling,
  resolveRequestSampling,
  personaPresetFor,
  type RequestSampling,
  type SamplingSettings,
} from "./sampling";
export { conversationPersona, personaPrompt, type ConversationPersona, type PersonaLike } from "./persona";
export {
  MAX_GROUP_MODELS,
  FORMER_GROUP_TEXT,
  isGroupChat,
  isFormerGroupChat,
  groupParticipants,
  speakerIdentity,
  speakerOf,
  groupHistoryFor,
  groupSystemText,
  cutGroupReply,
  groupMembers,
  activeGroupModels,
  type Participant,
  type GroupHistoryMessage,
  type GroupMember,
  type Speaker,
} from "./group_chat";
export {
  NEW_CHAT_TITLE,
  CODING_AGENT_TITLE,
  MAX_MEMORY_SCOPE,
  titleFromFirstMessage,
  type CreateOptions,
  type ImportMode,
} from "./conversation_ops";
