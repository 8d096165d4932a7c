// What the cloud chat client needs from the cloud account: the session token
// and the allowance bookkeeping of each answer's billing headers. Shaped for
// the chat clients' hook registry (`setClientHooks(cloudChatHooks)`).
import { chatAllowanceGeneration, recordChatAllowance } from "./allowance";
import { getSessionToken } from "./session";

export const cloudChatHooks = {
  getSessionToken,
  allowanceGeneration: chatAllowanceGeneration,
  recordAllowance(conversationId: string | undefined, response: Response, generation: number): void {
    if (conversationId) recordChatAllowance(conversationId, response.headers, response.ok, generation);
  },
};
