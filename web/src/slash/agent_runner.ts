// Where slash commands and loop passes start an agent turn. The agent loop
// registers its runner here; until it does, no agent turn can start and the
// command says so instead of vanishing.
import type { FileAttachment } from "../attachments/chat_files";
import type { MessageImage } from "../chat/store/types";

export interface SlashLoopOption {
  pass: number;
  intervalMs: number;
  task: string;
  startedAt: number;
}

export interface SlashAgentOptions {
  displayContent?: string;
  readOnly?: boolean;
  files?: FileAttachment[];
  images?: MessageImage[];
  /** Add the Create tools (never on read-only commands). */
  createTools?: boolean;
  loop?: SlashLoopOption;
}

/** Why a run ended, as far as the loop cares. */
export type LoopEndReason = "credits" | "signed_out" | "flash_timeout";

export interface SlashAgentOutcome {
  /** The visible answer of the run. */
  answer: string;
  /** Set when the run ended because of credits, sign-out or a flash time-out. */
  endReason?: LoopEndReason;
}

export type SlashAgentRunner = (
  conversationId: string,
  text: string,
  options: SlashAgentOptions,
) => Promise<SlashAgentOutcome | void>;

let runner: SlashAgentRunner | null = null;

export function setSlashAgentRunner(next: SlashAgentRunner | null): void {
  runner = next;
}

export function slashAgentRunner(): SlashAgentRunner | null {
  return runner;
}
