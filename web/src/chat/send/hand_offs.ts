// Where a send leaves the plain chat path for parts of the chat that live
// elsewhere (the agent loop, Create, the tool-intent classifier). Each is
// registered by its own module; until then its condition is false and the
// send goes on down the routing list.
import type { TurnInput } from "./turn_input";

export interface SendHandOffs {
  /** Agent mode is on for the conversation: the agent takes the turn. */
  agentTurn?: (conversationId: string | null, input: TurnInput) => Promise<boolean> | boolean;
  /** Create is on and the text answers a pending order, or Create takes the turn. */
  createTurn?: (conversationId: string | null, input: TurnInput) => Promise<boolean> | boolean;
  /** The text has a tool intent and the model can call tools: a chat-tools turn. */
  toolIntentTurn?: (conversationId: string | null, input: TurnInput, model: string) => Promise<boolean> | boolean;
  /** Create is on: a chat-tools turn with only the Create tools (after the tool-intent turn). */
  createToolsTurn?: (conversationId: string | null, input: TurnInput, model: string) => Promise<boolean> | boolean;
  /** The Create note of a turn's system prompt, or null for none. */
  createNote?: (conversationId: string | null, model: string, text: string) => string | null;
  /** Sends a hidden "[Create report]" again as a hidden Create turn; false when Create is not available. */
  createReportTurn?: (conversationId: string, text: string) => Promise<boolean>;
  /** A Create order of the conversation is running (regenerate and edit are refused). */
  createOrderRunning?: (conversationId: string) => boolean;
  /** Stops the agent of a conversation. */
  stopAgent?: (conversationId: string) => void;
  /** Cancels the conversation's image and video renders, queued or running. */
  stopRender?: (conversationId: string) => void;
  /** Reads a finished answer aloud, when that is on. */
  readAloud?: (conversationId: string, messageId: string) => void;
  /** Extracts what to remember from a finished turn; `answerText` stands in for the answer when given. */
  extractMemory?: (conversationId: string, messageId: string, options?: { answerText?: string }) => void;
}

let handOffs: SendHandOffs = {};

export function setSendHandOffs(next: SendHandOffs): void {
  handOffs = { ...handOffs, ...next };
}

export function sendHandOffs(): SendHandOffs {
  return handOffs;
}

export function resetSendHandOffsForTests(): void {
  handOffs = {};
}
