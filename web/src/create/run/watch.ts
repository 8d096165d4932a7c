// Following a submitted prompt until it settles: ComfyUI's WebSocket events
// with three timers beside them (stall, health and history, cancel), or, when
// the socket is not there, one polling timer. Every road settles one promise
// once: with the history entry to collect, or with the failure text.
import type { ComfyMessage } from "../../comfy";
import type { ProgressPhase } from "../create_store";
import type { HistoryEntry, RenderDeps } from "./deps";
import { HEAVY_NODES, SAVE_NODES, STARTING, SAVING, stageOf, type Stage } from "./node_stages";
import { renderTicker } from "./ticker";

export const STALL_CHECK_MS = 15_000;
export const HEALTH_CHECK_MS = 10_000;
export const CANCEL_CHECK_MS = 500;
export const POLL_MS = 1_000;
export const QUEUE_CHECK_EVERY = 6;
export const POLL_HEALTH_EVERY = 30;

export const CANCELLED = "Cancelled";
export const STOPPED_RESPONDING_TEXT = "ComfyUI stopped responding during generation";
export const NO_HISTORY_TEXT = "No history found after completion.";
export const NO_OUTPUT_TEXT = "Generation completed but no output was produced.";
export const NO_OUTPUT_POLLING_TEXT = "Generation completed but no output was produced. Check ComfyUI logs.";

export interface Completion {
  entry: HistoryEntry;
  /** The text when the entry names no output file. */
  emptyText: string;
}

export interface WatchContext {
  deps: RenderDeps;
  promptId: string;
  /** Node id → class of the submitted graph. */
  nodeClasses: Record<string, string>;
  video: boolean;
  enhance: boolean;
  rmbgLabel: string | null;
  budgetMs: number;
  /** The stall text, CPU sentence included, read when the stall happens. */
  stallText(): string;
  /** Rounds a polled render is expected to take, for the bar's estimate. */
  expectedRounds: number;
  signal: AbortSignal;
  progress(value: number, text: string): void;
  phase(phase: ProgressPhase): void;
}

type Settle = { done: boolean };

function record(value: unknown): Record<string, unknown> {
  return value && typeof value === "object" ? (value as Record<string, unknown>) : {};
}

function statusOf(entry: HistoryEntry | null): Record<string, unknown> {
  return record(entry?.status);
}

function messagesOf(entry: HistoryEntry | null): [string, Record<string, unknown>][] {
  const list = statusOf(entry).messages;
  return Array.isArray(list) ? (list.filter((m) => Array.isArray(m) && typeof m[0] === "string") as [string, Record<string, unknown>][]) : [];
}

function withNodeAndHint(message: string, nodeType: unknown, hint: string): string {
  let text = message;
  if (typeof nodeType === "string" && nodeType) text += ` (${nodeType})`;
  if (hint) text += `\n\n${hint}`;
  return text;
}

/** The failure of a history entry whose status is "error". */
async function historyFailure(deps: RenderDeps, entry: HistoryEntry, fallback: string, deep: boolean): Promise<string> {
  const messages = messagesOf(entry);
  const error = record(messages.find(([type]) => type === "execution_error")?.[1]);
  let text = typeof error.exception_message === "string" && error.exception_message.trim() ? error.exception_message.trim() : "";
  if (!text && deep) {
    if (typeof error.message === "string" && error.message.trim()) text = error.message.trim();
    else {
      const last = record(messages.at(-1)?.[1]);
      if (typeof last.message === "string" && last.message.trim()) text = last.message.trim();
    }
  }
  text ||= fallback;
  const hint = await deps.comfyErrorAdvice(error.node_type, error.exception_type, text).catch(() => "");
  return deep ? withNodeAndHint(text, error.node_type, hint) : hint ? `${text}\n\n${hint}` : text;
}

function isSettledStatus(entry: HistoryEntry | null): "success" | "error" | null {
  const status = statusOf(entry);
  if (status.status_str === "success") return "success";
  if (status.status_str === "error") return "error";
  return null;
}

export function watchWithSocket(ctx: WatchContext, mark: number): Promise<Completion> {
  const { deps, promptId } = ctx;
  return new Promise<Completion>((resolve, reject) => {
    const settle: Settle = { done: false };
    let lastActivity = deps.now();
    let phase: ProgressPhase = "queued";
    let healthTicks = 0;
    const busy = { stall: false, health: false };
    ctx.phase("queued");
    let stopTicker: (() => void) | null = renderTicker("Queued...", (text) => ctx.progress(10, text), deps.now);

    const show = (stage: Stage) => {
      stopTicker?.();
      stopTicker = null;
      phase = stage.phase;
      ctx.phase(stage.phase);
      ctx.progress(stage.progress, stage.label);
    };
    const finish = () => {
      settle.done = true;
      stopTicker?.();
      unsubscribe();
      clearInterval(stallTimer);
      clearInterval(healthTimer);
      clearInterval(cancelTimer);
    };
    const fail = (text: string) => {
      if (settle.done) return;
      finish();
      reject(new Error(text));
    };
    const complete = (entry: HistoryEntry, emptyText: string) => {
      if (settle.done) return;
      finish();
      resolve({ entry, emptyText });
    };

    const onEvent = (message: ComfyMessage) => {
      if (settle.done) return;
      const data = record(message.data);
      if (typeof data.prompt_id === "string" && data.prompt_id !== promptId) return;
      lastActivity = deps.now();
      switch (message.type) {
        case "executing": {
          if (data.node === null || data.node === undefined) return;
          const classType = ctx.nodeClasses[String(data.node)] ?? "";
          const stage = stageOf(classType, { video: ctx.video, rmbgLabel: ctx.rmbgLabel });
          if (stage) show(stage);
          else if (phase === "queued" && SAVE_NODES.has(classType)) show(SAVING);
          return;
        }
        case "execution_start":
        case "execution_cached": {
          if (phase !== "queued") return;
          const cached = Array.isArray(data.nodes) ? data.nodes.map((id) => ctx.nodeClasses[String(id)] ?? "") : [];
          show(cached.some((classType) => HEAVY_NODES.has(classType)) ? SAVING : STARTING);
          return;
        }
        case "progress": {
          const value = Number(data.value);
          const max = Number(data.max);
          if (phase === "decoding" || !Number.isFinite(value) || !Number.isFinite(max) || max <= 0) return;
          const label = ctx.enhance ? `Enhancing part ${value} of ${max}...` : `Sampling step ${value}/${max}...`;
          show({ phase: "sampling", progress: Math.round(35 + (value / max) * 55), label });
          return;
        }
        case "execution_complete":
          void deps.getHistory(promptId).then((entry) => (entry ? complete(entry, NO_OUTPUT_TEXT) : fail(NO_HISTORY_TEXT)));
          return;
        case "execution_error": {
          const text = typeof data.exception_message === "string" && data.exception_message.trim() ? data.exception_message.trim() : "Unknown ComfyUI error";
          settle.done = true; // no other road may settle while the advice is read
          void deps
            .comfyErrorAdvice(data.node_type, data.exception_type, text)
            .catch(() => "")
            .then((hint) => {
              settle.done = false;
              fail(withNodeAndHint(text, data.node_type, hint));
            });
          return;
        }
        default:
      }
    };
    const unsubscribe = deps.ws.on(onEvent, mark);

    const stallTimer = setInterval(async () => {
      if (settle.done || busy.stall || deps.now() - lastActivity <= ctx.budgetMs) return;
      busy.stall = true;
      try {
        if (await deps.isPromptQueued(promptId)) {
          lastActivity = deps.now();
          return;
        }
        if (settle.done || (await deps.getHistory(promptId))) return;
        fail(ctx.stallText());
      } finally {
        busy.stall = false;
      }
    }, STALL_CHECK_MS);

    const healthTimer = setInterval(async () => {
      if (settle.done || busy.health) return;
      busy.health = true;
      try {
        if (!(await deps.checkComfyConnection())) return fail(STOPPED_RESPONDING_TEXT);
        healthTicks += 1;
        if (healthTicks % QUEUE_CHECK_EVERY === 0 && (await deps.isPromptQueued(promptId))) lastActivity = deps.now();
        if (settle.done) return;
        const entry = await deps.getHistory(promptId);
        const status = isSettledStatus(entry);
        if (status === "success") complete(entry!, NO_OUTPUT_TEXT);
        else if (status === "error") fail(await historyFailure(deps, entry!, "ComfyUI execution error", false));
      } finally {
        busy.health = false;
      }
    }, HEALTH_CHECK_MS);

    const cancelTimer = setInterval(() => {
      if (ctx.signal.aborted) fail(CANCELLED);
    }, CANCEL_CHECK_MS);
  });
}

export function watchByPolling(ctx: WatchContext): Promise<Completion> {
  const { deps, promptId } = ctx;
  return new Promise<Completion>((resolve, reject) => {
    let done = false;
    let busy = false;
    let rounds = 0;
    let lastActivity = deps.now();
    const started = deps.now();
    const stop = () => {
      done = true;
      clearInterval(timer);
    };
    const fail = (text: string) => {
      if (done) return;
      stop();
      reject(new Error(text));
    };
    const timer = setInterval(async () => {
      if (done || busy) return;
      busy = true;
      try {
        rounds += 1;
        if (ctx.signal.aborted) return fail(CANCELLED);
        if (deps.now() - lastActivity > ctx.budgetMs) {
          if (await deps.isPromptQueued(promptId)) lastActivity = deps.now();
          else return fail(ctx.stallText());
        }
        if (rounds % POLL_HEALTH_EVERY === 0 && !(await deps.checkComfyConnection())) return fail(STOPPED_RESPONDING_TEXT);
        const estimate = Math.min(10 + (rounds / Math.max(1, ctx.expectedRounds)) * 85, 95);
        ctx.progress(Math.round(estimate), `Generating... ${Math.floor((deps.now() - started) / 1000)}s elapsed`);
        const entry = await deps.getHistory(promptId);
        if (done) return;
        if (statusOf(entry).completed === true) {
          stop();
          resolve({ entry: entry!, emptyText: NO_OUTPUT_POLLING_TEXT });
        } else if (isSettledStatus(entry) === "error") {
          fail(await historyFailure(deps, entry!, "Unknown ComfyUI error", true));
        }
      } catch (error) {
        console.warn("[create] polling ComfyUI failed", error);
      } finally {
        busy = false;
      }
    }, POLL_MS);
  });
}
