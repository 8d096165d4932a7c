// One chat request outside a conversation: a system and a user message sent
// to the active chat model (or a model the caller names), answered with the
// text the model streamed. Features such as the prompt rewrite and photo
// captions use it; the request takes its turn in the model's run lane and,
// for a local model, waits until a render has given the chat backends back.
import { laneOfModel, runInLane } from "../lane";
import { useModelStore } from "../../models/model_store";
import type { ModelRecord } from "../../models/types";
import { useRunStore, type RunLane } from "../../runs/run_store";
import { awaitChatBackendsGate } from "./hooks";
import { getProviderForModel } from "./registry";
import type { ChatClient, ChatImage, ChatMessage, ChatOptions } from "./types";

export interface OneShotRequest {
  system: string;
  user: string;
  /** Pictures sent with the user message (for models that can see). */
  images?: ChatImage[];
  /** The run-lane booking and the cloud allowance bookkeeping go under this id. */
  conversationId: string;
  temperature?: number;
  maxTokens?: number;
  reasoningEffort?: string;
  /** Milliseconds before the request is given up; none when absent. */
  timeoutMs?: number;
  signal?: AbortSignal;
}

export interface ChatProviderHandle {
  modelKey: string;
  lane: RunLane;
  /** The inventory row of the model, when the inventory lists it. */
  record: ModelRecord | undefined;
  /** Sends one request and answers the whole streamed text. */
  complete(request: OneShotRequest): Promise<string>;
}

/** Seams for tests: where the client, the lane and the inventory come from. */
export interface ActiveChatDeps {
  activeModel(): string | null;
  record(modelKey: string): ModelRecord | undefined;
  provider(modelKey: string): { provider: ChatClient; modelId: string };
  lane(modelKey: string): RunLane;
}

const realDeps: ActiveChatDeps = {
  activeModel: () => useModelStore.getState().activeModel,
  record: (modelKey) => useModelStore.getState().models.find((row) => row.name === modelKey),
  provider: getProviderForModel,
  lane: (modelKey) => laneOfModel(modelKey),
};

let deps: ActiveChatDeps = realDeps;

/** For tests: replaces some seams; no argument restores the real ones. */
export function setActiveChatDepsForTests(patch?: Partial<ActiveChatDeps>): void {
  deps = patch ? { ...realDeps, ...patch } : realDeps;
}

export class ChatRequestTimeoutError extends Error {
  constructor(ms: number) {
    super(`The chat model did not answer within ${Math.round(ms / 1000)} seconds.`);
    this.name = "ChatRequestTimeoutError";
  }
}

export const CHAT_NOT_STARTED_TEXT = "The chat request was cancelled before it started.";

/** A name to show for a model: the inventory's display name, else the model id. */
export function chatModelDisplayName(modelKey: string, record: ModelRecord | undefined): string {
  if (record?.displayName) return record.displayName;
  if (record?.model) return record.model;
  const parts = modelKey.split("::");
  return parts[parts.length - 1] || modelKey;
}

function optionsFor(request: OneShotRequest, record: ModelRecord | undefined, signal: AbortSignal): ChatOptions {
  const options: ChatOptions = { signal, conversationId: request.conversationId };
  if (request.temperature !== undefined) options.temperature = request.temperature;
  if (request.maxTokens !== undefined) options.maxTokens = request.maxTokens;
  if (request.reasoningEffort !== undefined) options.reasoningEffort = request.reasoningEffort;
  if (record?.effortLevels?.length) options.effortLevels = record.effortLevels;
  if (record?.effortDefault) options.effortDefault = record.effortDefault;
  // A one-shot answer never wants the model's thinking where it can be switched off.
  if (record?.thinkMode === "toggle") options.thinking = false;
  return options;
}

async function collect(client: ChatClient, modelId: string, messages: ChatMessage[], options: ChatOptions): Promise<string> {
  let text = "";
  for await (const chunk of client.chatStream(modelId, messages, options)) {
    if (chunk.content) text += chunk.content;
    if (chunk.done) break;
  }
  return text;
}

function sendOnce(modelKey: string, lane: RunLane, record: ModelRecord | undefined, request: OneShotRequest): Promise<string> {
  const controller = new AbortController();
  let started = false;
  // A request still waiting for the lane leaves the queue at once.
  const stop = () => {
    controller.abort();
    if (!started) useRunStore.getState().aborters[request.conversationId]?.();
  };
  const onAbort = () => stop();
  let timedOut = false;
  const timer =
    request.timeoutMs !== undefined
      ? setTimeout(() => {
          timedOut = true;
          stop();
        }, request.timeoutMs)
      : null;

  const messages: ChatMessage[] = [
    { role: "system", content: request.system },
    { role: "user", content: request.user, ...(request.images?.length ? { images: request.images } : {}) },
  ];
  let answer: string | null = null;
  let failure: unknown = null;
  const work = async () => {
    started = true;
    try {
      if (controller.signal.aborted) return;
      const { provider, modelId } = deps.provider(modelKey);
      if (lane === "local") await awaitChatBackendsGate();
      if (controller.signal.aborted) return;
      answer = await collect(provider, modelId, messages, optionsFor(request, record, controller.signal));
    } catch (error) {
      failure = error;
    }
  };
  const booked = runInLane({ conversationId: request.conversationId, lane, abort: () => controller.abort() }, work);
  if (request.signal?.aborted) onAbort();
  else request.signal?.addEventListener("abort", onAbort, { once: true });
  return booked
    .then((outcome) => {
      if (timedOut) throw new ChatRequestTimeoutError(request.timeoutMs!);
      if (controller.signal.aborted) throw new DOMException("Aborted", "AbortError");
      if (outcome !== "ran") throw new Error(CHAT_NOT_STARTED_TEXT);
      if (failure !== null) throw failure;
      return answer ?? "";
    })
    .finally(() => {
      if (timer) clearTimeout(timer);
      request.signal?.removeEventListener("abort", onAbort);
    });
}

/**
 * The provider of the active chat model, or of `modelKey` when given; null
 * when no model is picked.
 */
export function activeChatProvider(modelKey?: string | null): ChatProviderHandle | null {
  const key = modelKey || deps.activeModel();
  if (!key) return null;
  const record = deps.record(key);
  const lane = deps.lane(key);
  return { modelKey: key, lane, record, complete: (request) => sendOnce(key, lane, record, request) };
}
