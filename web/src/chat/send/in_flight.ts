// At most one send or group turn per conversation at a time.
import { logger } from "../../bridge/logger";

const inFlight = new Map<string, symbol>();

// A token for the turn, or null (logged) when the conversation is busy.
export function claimTurn(conversationId: string, group = false): symbol | null {
  if (inFlight.has(conversationId)) {
    logger.info(group ? "chat.duplicate_group_round_blocked" : "chat.duplicate_send_blocked", { conversationId });
    return null;
  }
  const token = Symbol(conversationId);
  inFlight.set(conversationId, token);
  return token;
}

export function releaseTurn(conversationId: string, token: symbol): void {
  if (inFlight.get(conversationId) === token) inFlight.delete(conversationId);
}

export function isTurnInFlight(conversationId: string): boolean {
  return inFlight.has(conversationId);
}

export function resetTurnsForTests(): void {
  inFlight.clear();
}
