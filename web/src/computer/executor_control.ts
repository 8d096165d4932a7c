// Stops, pauses and the user's questions: the stop record, the waiters for
// the user's decision after a pause, the one open prompt and the chat
// question. Shared by the executor, the panel and the backend's events.
import { computerCall } from "./commands";
import { useComputerUseStore, type AppChoice, type ChatAsk, type ComputerPrompt, type StopReason } from "./computer_store";
import { executorState } from "./executor_state";

export const STOP_MESSAGES: Record<Exclude<StopReason, "timeout">, string> = {
  user: "The user stopped computer control.",
  hotkey: "The user stopped computer control with the stop shortcut.",
  takeover: "The user took over the mouse or keyboard, so computer control stopped.",
};
export const TIMEOUT_WAITING_MESSAGE = "Velto AI waited for your answer until the time for this task ran out, so computer control stopped.";
export const TIMEOUT_MESSAGE = "The time for this task ran out, so computer control stopped.";

export const MAX_INSTRUCTION_CHARS = 500;

const store = () => useComputerUseStore.getState();

// ---- prompts ---------------------------------------------------------------

type PromptValue = AppChoice | boolean;
interface OpenPrompt {
  id: number;
  refusal: PromptValue;
  resolve: (value: PromptValue) => void;
}

let nextId = 1;
let openPrompt: OpenPrompt | null = null;
let promptChain: Promise<unknown> = Promise.resolve();

type PromptBody = ComputerPrompt extends infer P ? (P extends unknown ? Omit<P, "id"> : never) : never;

/** Shows a prompt once the one before it is answered; a stop or an abort gives its refusal value. */
export function askPrompt<V extends PromptValue>(body: PromptBody, refusal: V, signal?: AbortSignal): Promise<V> {
  const turn = promptChain.then(
    () =>
      new Promise<V>((resolve) => {
        if (signal?.aborted || store().stopped) return resolve(refusal);
        const id = nextId++;
        const finish = (value: PromptValue) => {
          if (openPrompt?.id !== id) return;
          openPrompt = null;
          signal?.removeEventListener("abort", onAbort);
          store().patch({ prompt: null });
          resolve(value as V);
        };
        const onAbort = () => finish(refusal);
        openPrompt = { id, refusal, resolve: finish };
        signal?.addEventListener("abort", onAbort, { once: true });
        store().patch({ prompt: { ...body, id } as ComputerPrompt });
      }),
  );
  promptChain = turn.catch(() => undefined);
  return turn;
}

/** The user's answer to the open prompt: an app choice, or true / false. */
export function answerPrompt(value: PromptValue): void {
  openPrompt?.resolve(value);
}

/** The open prompt answered with its refusal value. */
export function refuseOpenPrompt(): void {
  if (openPrompt) openPrompt.resolve(openPrompt.refusal);
}

export function promptIsOpen(): boolean {
  return openPrompt !== null;
}

// ---- the chat question -----------------------------------------------------

let chatChain: Promise<unknown> = Promise.resolve();
let chatResolve: ((allow: boolean) => void) | null = null;

/** Asks whether a chat may use computer control, one question at a time; an abort answers no. */
export function askChatQuestion(ask: Omit<ChatAsk, "id">, signal?: AbortSignal): Promise<boolean> {
  const turn = chatChain.then(
    () =>
      new Promise<boolean>((resolve) => {
        if (signal?.aborted) return resolve(false);
        const id = nextId++;
        const finish = (allow: boolean) => {
          if (store().chatAsk?.id !== id) return;
          chatResolve = null;
          signal?.removeEventListener("abort", onAbort);
          store().patch({ chatAsk: null });
          resolve(allow);
        };
        const onAbort = () => finish(false);
        chatResolve = finish;
        signal?.addEventListener("abort", onAbort, { once: true });
        store().patch({ chatAsk: { ...ask, id } });
        if (ask.voice) void computerCall("computer_request_attention");
      }),
  );
  chatChain = turn.catch(() => undefined);
  return turn;
}

/** The chat permission card's answer. */
export function answerChatQuestion(allow: boolean): void {
  chatResolve?.(allow);
}

// ---- stops -----------------------------------------------------------------

export function stopMessage(reason: StopReason): string {
  if (reason !== "timeout") return STOP_MESSAGES[reason];
  return promptIsOpen() || store().paused ? TIMEOUT_WAITING_MESSAGE : TIMEOUT_MESSAGE;
}

/** Records a stop (the first one wins), answers the open prompt with its refusal and releases every pause waiter with no. */
export function recordStop(reason: StopReason, runToken: string | null = executorState.currentRun?.token ?? null): void {
  if (!store().stopped) {
    const message = stopMessage(reason);
    store().patch({ stopped: { reason, message, runToken, time: Date.now(), dismissed: false } });
  }
  refuseOpenPrompt();
  releasePauseWaiters({ continue: false, instruction: "" });
}

/** The reason a "stopped" refusal names. */
export function stopReasonOf(message: string): StopReason {
  if (/shortcut|hotkey/i.test(message)) return "hotkey";
  if (/took over|take over|takeover/i.test(message)) return "takeover";
  return "user";
}

/** The Stop button: stop with reason "user" and tell the backend. */
export async function pressStop(): Promise<void> {
  recordStop("user");
  await computerCall("computer_stop");
}

/** The Pause button: ask the backend to pause; when the session does not pause, stop instead. */
export async function pressPause(): Promise<void> {
  store().patch({ pauseAsked: true });
  const reply = await computerCall<{ paused: boolean }>("computer_pause");
  if (reply.ok && reply.paused) {
    markPaused();
    return;
  }
  store().patch({ pauseAsked: false });
  await pressStop();
}

/** The autonomy switch: for the next session, and for the running one through the backend (a refusal switches it back). */
export async function setAutonomous(autonomous: boolean): Promise<void> {
  store().patch({ autonomous });
  const sessionId = store().session;
  if (!sessionId) return;
  const reply = await computerCall("computer_session_set_autonomous", { sessionId, autonomous });
  if (!reply.ok) {
    store().patch({ autonomous: !autonomous });
    store().setNotice(reply.refusal.message);
  }
}

/** Hides the stop note; the stop still holds for its run. */
export function dismissStop(): void {
  const stopped = store().stopped;
  if (stopped) store().patch({ stopped: { ...stopped, dismissed: true } });
}

// ---- pauses ----------------------------------------------------------------

export interface PauseDecision {
  continue: boolean;
  instruction: string;
}

const waiters = new Set<(decision: PauseDecision) => void>();

export function markPaused(): void {
  store().setPaused(true);
}

function releasePauseWaiters(decision: PauseDecision): void {
  const all = [...waiters];
  waiters.clear();
  for (const waiter of all) waiter(decision);
}

/** Waits for the user's decision after a pause; a stop or an abort counts as no. */
export function waitForDecision(signal?: AbortSignal): Promise<PauseDecision> {
  if (store().stopped || signal?.aborted) return Promise.resolve({ continue: false, instruction: "" });
  return new Promise((resolve) => {
    const done = (decision: PauseDecision) => {
      waiters.delete(done);
      signal?.removeEventListener("abort", onAbort);
      resolve(decision);
    };
    const onAbort = () => done({ continue: false, instruction: "" });
    waiters.add(done);
    signal?.addEventListener("abort", onAbort, { once: true });
  });
}

export function cleanInstruction(text: string): string {
  return text.replace(/\s+/g, " ").trim().slice(0, MAX_INSTRUCTION_CHARS);
}

/** The pause dialog's answer: continue (with an optional instruction) or take over. */
export async function answerTakeover(goOn: boolean, instruction = ""): Promise<void> {
  const text = cleanInstruction(instruction);
  const reply = await computerCall<{ paused: boolean }>("computer_takeover_answer", { continue: goOn });
  if (goOn && (!reply.ok || reply.paused)) return;
  if (goOn && text) executorState.instructions.push(text);
  store().setPaused(false);
  releasePauseWaiters({ continue: goOn, instruction: text });
}

/** The instructions typed in the pause dialog, handed out once. */
export function takeUserInstructions(): string[] {
  const taken = executorState.instructions;
  executorState.instructions = [];
  return taken;
}

export function resetControlForTests(): void {
  openPrompt = null;
  promptChain = Promise.resolve();
  chatChain = Promise.resolve();
  chatResolve = null;
  waiters.clear();
}
