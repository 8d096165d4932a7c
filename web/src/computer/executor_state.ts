// The executor's state, shared by the whole page, and the shapes its callers
// (the computer_use tool, the screen operator, the panel) pass around.
import type { AppInfo } from "./commands";

export type EndReason = "off" | "stopped" | "no_chat" | "denied" | "declined" | "blocked" | "cancelled";

/** One run of the model (one answer with its tool calls) as the executor sees it. */
export interface ComputerRun {
  token: string;
  conversationId?: string | null;
  voice?: boolean;
  signal?: AbortSignal;
  /** The tool call whose screenshots are listed under it. */
  callId?: string | null;
  /** The caption of this call's screenshots ("Screen" when absent). */
  caption?: string;
  /** The chat model of the run (the screen operator's default). */
  model?: string;
}

/** What one call or step gives back: the text for the model, and for the screen operator the end reason and the panel move. */
export interface StepAnswer {
  text: string;
  endReason: EndReason | null;
  panelMoved: boolean;
}

export interface ElementEntry {
  id: number;
  line: string;
  x: number;
  y: number;
}

export interface ElementList {
  /** Numbers by element key, stable for the session. */
  numbers: Map<string, number>;
  next: number;
  /** The elements of the last reading by number. */
  current: Map<number, ElementEntry>;
  /** All lines of the last reading, for the change report. */
  lines: string[];
}

export interface ExecutorState {
  sessionChat: string | null;
  lastFrame: number | null;
  lastForeground: number | null;
  allowedForeground: boolean;
  allowedChats: Set<string>;
  deniedChats: Map<string, string>;
  pendingChats: Map<string, Promise<string | null>>;
  instructions: string[];
  elements: ElementList | null;
  /** The newest screenshot's text without the picture line, and its frame, for the screen operator. */
  lastScreenText: string | null;
  lastLook: string | null;
  /** Runs seen, by token, with the time they were first seen. */
  runStarts: Map<string, number>;
  currentRun: ComputerRun | null;
  lastApp: AppInfo | null;
  running: number;
  /** Conversations whose newest computer run came from voice mode. */
  voiceConversations: Set<string>;
}

export function newExecutorState(): ExecutorState {
  return {
    sessionChat: null,
    lastFrame: null,
    lastForeground: null,
    allowedForeground: false,
    allowedChats: new Set(),
    deniedChats: new Map(),
    pendingChats: new Map(),
    instructions: [],
    elements: null,
    lastScreenText: null,
    lastLook: null,
    runStarts: new Map(),
    currentRun: null,
    lastApp: null,
    running: 0,
    voiceConversations: new Set(),
  };
}

export const executorState: ExecutorState = newExecutorState();

export function resetExecutorState(): void {
  Object.assign(executorState, newExecutorState());
}

/** The chat key: the conversation, else the run, else "direct". */
export function chatKeyOf(run: Pick<ComputerRun, "conversationId" | "token">): string {
  return run.conversationId || run.token || "direct";
}

/** Remembers whether a run's conversation is in voice mode: its model runs then leave the page not busy. */
export function noteRunMode(run: Pick<ComputerRun, "conversationId" | "voice">): void {
  const conversation = run.conversationId;
  if (!conversation) return;
  if (run.voice === true) executorState.voiceConversations.add(conversation);
  else executorState.voiceConversations.delete(conversation);
}
