// The coding agent as the chat uses it: coding conversations take their
// turns here (and their slash commands and /loop passes), Stop reaches the
// run and its confirmation card, and the plan approval starts the next turn.
import { useSyncExternalStore } from "react";
import { logger } from "../bridge/logger";
import { sendHandOffs, setSendHandOffs } from "../chat/send/hand_offs";
import type { TurnInput } from "../chat/send/turn_input";
import { useChatStore } from "../chat/store";
import { useAgentLoopStore } from "../runs/run_store";
import { isAgentRunningFor, stopAgentRun } from "../agent/loop";
import { useCodexConfirmStore } from "../agent/stores/codex_confirm_store";
import { useCodexStore } from "../agent/stores/codex_store";
import { setSlashAgentRunner, slashAgentRunner, type LoopEndReason, type SlashAgentRunner } from "../slash";
import { stopLoop } from "../slash/loop";
import { PLAN_APPROVED_MESSAGE } from "./codex_texts";
import { runCodexTurn, type CodexSendOptions, type CodexTurnOutcome } from "./codex_turn";

export const LOOP_RETRY_MS = 5_000;

const LOOP_END_CODES: Record<string, LoopEndReason> = {
  credits_exhausted: "credits",
  signed_out: "signed_out",
  flash_timeout: "flash_timeout",
};

let loopRetryDelay = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function setLoopRetryDelayForTests(delay: (ms: number) => Promise<void>): void {
  loopRetryDelay = delay;
}

export function isCodingConversation(conversationId: string | null): boolean {
  if (!conversationId) return false;
  return useChatStore.getState().conversations.find((entry) => entry.id === conversationId)?.mode === "codex";
}

export function isCodexRunning(conversationId: string): boolean {
  return useCodexStore.getState().sendsInFlight[conversationId] === true || isAgentRunningFor(conversationId);
}

export function sendCodexMessage(conversationId: string | null, text: string, options: CodexSendOptions = {}): Promise<CodexTurnOutcome | null> {
  return runCodexTurn(conversationId, text, options);
}

/** Stops the coding agent of a conversation: the run, its loop and a pending card. */
export function stopCodex(conversationId: string): void {
  stopLoop(conversationId);
  useCodexConfirmStore.getState().cancel(conversationId);
  stopAgentRun(conversationId);
  useCodexStore.getState().setThreadStatus(conversationId, "stopped");
}

/** Approves the conversation's pending plan and sends the approval in the mode it returns to. */
export async function approveCodexPlan(conversationId: string): Promise<void> {
  const codex = useCodexStore.getState();
  if (!codex.planApprovalByConversation[conversationId]) return;
  codex.approvePlan(conversationId);
  await runCodexTurn(conversationId, PLAN_APPROVED_MESSAGE);
}

// A loop pass that finds a run of its conversation in progress waits 5 s and tries again.
async function codexLoopPass(conversationId: string, text: string, options: Parameters<SlashAgentRunner>[2]) {
  for (;;) {
    if (!useCodexStore.getState().sendsInFlight[conversationId]) {
      const outcome = await runCodexTurn(conversationId, text, { displayContent: options.displayContent, files: options.files, images: options.images, loop: options.loop });
      if (outcome) {
        const endReason = outcome.errorCode ? LOOP_END_CODES[outcome.errorCode] : undefined;
        return endReason ? { answer: outcome.answer, endReason } : { answer: outcome.answer };
      }
    }
    logger.info("codex.loop_pass_deferred", { conversationId });
    await loopRetryDelay(LOOP_RETRY_MS);
    if (!options.loop || !isCodingConversation(conversationId) || !useAgentLoopStore.getState().loops[conversationId]) return undefined;
  }
}

/** Coding conversations take their turns, slash commands, loop passes and Stop through the coding agent. */
export function installCodexAgent(): void {
  const previous = sendHandOffs();
  if ((previous.agentTurn as { codex?: boolean } | undefined)?.codex) return;
  const agentTurn = Object.assign(
    async (conversationId: string | null, input: TurnInput) => {
      if (isCodingConversation(conversationId)) {
        await runCodexTurn(conversationId, input.text, { images: input.images, files: input.files, displayContent: input.displayText });
        return true;
      }
      return previous.agentTurn ? previous.agentTurn(conversationId, input) : false;
    },
    { codex: true },
  );
  const stopAgent = (conversationId: string) => {
    if (isCodingConversation(conversationId)) stopCodex(conversationId);
    else previous.stopAgent?.(conversationId);
  };
  setSendHandOffs({ agentTurn, stopAgent });
  const slashRunner = slashAgentRunner();
  setSlashAgentRunner(async (conversationId, text, options) => {
    if (isCodingConversation(conversationId)) return codexLoopPass(conversationId, text, options);
    return slashRunner ? slashRunner(conversationId, text, options) : undefined;
  });
}

export interface UseCodexAgent {
  sendCodexMessage: (text: string, options?: CodexSendOptions) => Promise<CodexTurnOutcome | null>;
  stop: () => void;
  approvePlan: () => Promise<void>;
  isRunning: boolean;
}

export function useCodexAgent(conversationId: string | null): UseCodexAgent {
  const inFlight = useCodexStore((state) => (conversationId ? state.sendsInFlight[conversationId] === true : false));
  const running = useSyncExternalStore(
    useChatStore.subscribe,
    () => (conversationId ? isAgentRunningFor(conversationId) : false),
  );
  return {
    sendCodexMessage: (text, options) => runCodexTurn(conversationId, text, options),
    stop: () => void (conversationId && stopCodex(conversationId)),
    approvePlan: () => (conversationId ? approveCodexPlan(conversationId) : Promise.resolve()),
    isRunning: inFlight || running,
  };
}
