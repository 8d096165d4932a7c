// A slash command typed in agent mode: "/goal" is answered here, "/loop"
// starts a loop, every other command goes to the agent as its expanded text
// with the typed text shown.
import type { FileAttachment } from "../attachments/chat_files";
import { useChatStore } from "../chat/store";
import type { MessageImage } from "../chat/store/types";
import { slashAgentRunner } from "./agent_runner";
import { parseSlashCommand } from "./commands";
import { answerGoalCommand } from "./goal";
import { startLoop } from "./loop";

export interface SlashTurnInput {
  text: string;
  images?: MessageImage[];
  files?: FileAttachment[];
}

function messageId(): string {
  return globalThis.crypto?.randomUUID?.() ?? `m_${Date.now()}_${Math.random().toString(36).slice(2)}`;
}

/** True when the text was an agent-mode slash command and has been handled. */
export async function runAgentSlashCommand(conversationId: string, input: SlashTurnInput): Promise<boolean> {
  const parsed = parseSlashCommand(input.text, true);
  if (!parsed || parsed.command.name === "compact") return false;
  const typed = input.text.trim();
  if (parsed.command.name === "goal") {
    const chat = useChatStore.getState();
    if (!chat.conversations.some((entry) => entry.id === conversationId)) return false;
    const now = Date.now();
    chat.addMessage(conversationId, { id: messageId(), role: "user", content: typed, timestamp: now });
    chat.addMessage(conversationId, { id: messageId(), role: "assistant", content: answerGoalCommand(conversationId, parsed.args), timestamp: now });
    return true;
  }
  if (parsed.command.name === "loop") return startLoop(conversationId, parsed.args, typed, { files: input.files });
  const runner = slashAgentRunner();
  if (!runner) return false;
  await runner(conversationId, parsed.expanded, {
    displayContent: typed,
    readOnly: parsed.command.readOnly,
    files: input.files,
    images: input.images,
    createTools: !parsed.command.readOnly,
  });
  return true;
}
