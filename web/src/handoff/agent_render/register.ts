// Connects the agent renderer to the chat: stopping a conversation cancels
// its renders, queued or running.
import { setSendHandOffs } from "../../chat/send/hand_offs";
import { requestGenerationCancel } from "./runner";

export function installAgentRender(): void {
  setSendHandOffs({ stopRender: (conversationId: string) => requestGenerationCancel(conversationId) });
}
