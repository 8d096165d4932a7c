// The records of the conversation store: conversations, their messages, the
// stored versions ("forks") of a conversation's tail, compaction entries and
// the per-conversation sampling values.
import type { FileAttachment } from "../../attachments/chat_files";

export type MessageRole = "user" | "assistant" | "system" | "tool";

// "kh" chat, "codex" coding agent, "remote" remote chats; views add others.
export type ConversationMode = "kh" | "codex" | "remote" | (string & {});

export interface MessageImage {
  /** Base64 text, or a chat attachment reference ("kh-attachment:v1:…"). */
  data: string;
  mimeType: string;
  name: string;
}

export interface MessageUsage {
  promptTokens?: number;
  completionTokens?: number;
  totalTokens?: number;
  [field: string]: unknown;
}

// Agent blocks and artifacts belong to the chat and agent views; the store
// keeps them and migrates the older single `toolCall` form.
export interface AgentToolCall {
  id?: string;
  toolName?: string;
  args?: unknown;
  status?: string;
  result?: unknown;
  [field: string]: unknown;
}

export interface AgentBlock {
  id?: string;
  phase?: string;
  content?: string;
  timestamp?: number;
  toolCall?: AgentToolCall;
  toolCalls?: AgentToolCall[];
  [field: string]: unknown;
}

export type MessageArtifact = Record<string, unknown>;

// System notices are system messages marked with their level.
export type MessageNotice = "info" | "warn";

export interface Message {
  id: string;
  role: MessageRole;
  content: string;
  /** What the user typed when `content` carries attached file text. */
  displayContent?: string;
  files?: FileAttachment[];
  images?: MessageImage[];
  /** Clips or sound attached for Create. */
  media?: unknown[];
  thinking?: string;
  usage?: MessageUsage;
  finishReason?: string;
  unbackedLinks?: string[];
  agentBlocks?: AgentBlock[];
  artifacts?: MessageArtifact[];
  /** Names of the conversation's documents whose passages went with the question. */
  sources?: string[];
  timestamp: number;
  /** A card persona's opening lines and the one shown. */
  greetings?: string[];
  greetingIndex?: number;
  modelId?: string;
  groupPersonaId?: string;
  groupSpeakerName?: string;
  noGroupPersona?: boolean;
  hidden?: boolean;
  notice?: MessageNotice;
}

export interface ConversationSampling {
  temperature?: number;
  topP?: number;
  maxTokens?: number;
  topK?: number;
  minP?: number;
  repeatPenalty?: number;
  presencePenalty?: number;
  frequencyPenalty?: number;
  dryMultiplier?: number;
}

export type CompactionTrigger = "manual" | "auto";

export interface CompactionRecord {
  id: string;
  /** The rendered summary. */
  summary: string;
  /** The last message the summary covers. */
  upToMessageId: string;
  replaced: number;
  atMessageCount: number;
  tokensBefore: number;
  tokensAfter: number;
  trigger: CompactionTrigger;
  at: number;
  merged?: boolean;
}

// The anchor of a fork at the very beginning of a conversation.
export const FORK_START = "@start";

// Stored versions of the tail after one anchor: exactly one slot is null, the
// live version, whose messages are the conversation's current tail.
export interface ForkSet {
  versions: (Message[] | null)[];
}

export type Forks = Record<string, ForkSet>;

export interface Conversation {
  id: string;
  title: string;
  messages: Message[];
  /** Model key. */
  model: string;
  systemPrompt: string;
  mode: ConversationMode;
  createdAt: number;
  updatedAt: number;
  personaEnabled: boolean;
  personaId?: string;
  /** Cloud bot. */
  veltiteId?: string;
  mcpServerIds?: string[];
  /** At most 128 characters. */
  memoryScope?: string;
  sampling?: ConversationSampling;
  /** Model keys, at most 4. */
  groupModels?: string[];
  /** Model key → persona id. */
  groupPersonas?: Record<string, string>;
  compactions?: CompactionRecord[];
  forks?: Forks;
  /** Set on chats brought in from another chat service's export. */
  importedFrom?: ImportedFrom;
}

export interface ImportedFrom {
  /** The messages as imported: count, ":" and their hash. */
  fingerprint: string;
  /** The export's update (else creation) time of the conversation; 0 when it had none. */
  version: number;
}

export interface PersistedChat {
  conversations: Conversation[];
  activeConversationId: string | null;
}
