// What one send hands the turn that answers it: the typed text and what is
// attached to it.
import type { FileAttachment } from "../../attachments/chat_files";
import type { CreateMedia } from "../create/default_tool_env";
import type { MessageImage } from "../store/types";

export interface TurnInput {
  text: string;
  images?: MessageImage[];
  files?: FileAttachment[];
  /** Clips and sound tracks attached for Create. */
  media?: CreateMedia[];
  /** What the conversation shows when it differs from `text` (slash commands). */
  displayText?: string;
}
