// Connects read-aloud to the chat: finished answers are handed to it, and
// hiding the window stops the speech.
import { setSendHandOffs } from "../chat/send/hand_offs";
import { onAppHidden } from "./app_hidden";
import { readAnswerAloud, stopSpeaking } from "./read_aloud";

let installed = false;

export function installReadAloud(): void {
  if (installed) return;
  installed = true;
  setSendHandOffs({ readAloud: (conversationId, messageId) => void readAnswerAloud(conversationId, messageId) });
  onAppHidden(stopSpeaking);
}
