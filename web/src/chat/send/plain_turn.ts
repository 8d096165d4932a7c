// A plain chat turn: the request built within the model's budget, the answer
// streamed through the model's lane with retries, reasoning kept apart, and
// every outcome (including failures) written into the conversation.
import type { FileAttachment } from "../../attachments/chat_files";
import { retrieve, useRagStore } from "../../documents";
import { useModelHealthStore } from "../../models/model_health_store";
import { logger } from "../../bridge/logger";
import { FILE_CUT_HINT, useHintStore } from "../../hints";
import { getMemoryContextAsync } from "../../memory";
import { finishReasonAfterSwitch, modelSwitchedAt, useModelStore, type ModelRecord } from "../../models";
import { parseModelKey } from "../../providers";
import { useRunStore } from "../../runs/run_store";
import { useSettingsStore } from "../../stores/settings_store";
import { chatSystemPrompt, conversationSystemPrompt, type CavemanMode } from "./prompts";
import { sendBudget } from "../context/send_window";
import { isGemmaModel, markNoThinking, supportsThinking } from "../capabilities";
import { getProviderForModel, isAbortError, errorMessage, type ChatMessage, type ChatOptions } from "../clients";
import { autoCompactIfNeeded } from "../compaction";
import { estimateMessagesTokens, getContextWindow } from "../context";
import { laneOfModel, runInLane } from "../lane";
import {
  personaPresetFor,
  resolveRequestSampling,
  useChatStore,
  waitForChatFlush,
  type Conversation,
  type Message,
} from "../store";
import { estimateTokens } from "../context/token_estimate";
import { AnswerStream, type AnswerState } from "./answer_stream";
import { attachmentRoom, fileCutHint, fitFilesToRoom } from "./attachment_budget";
import { cloudAddendum } from "./cloud_addendum";
import { FrameWriter, type FrameScheduler } from "./frame_writer";
import { messageWithFiles } from "../../attachments/chat_files";
import { buildHistory, fitToBudget, halveHistory, trimHard } from "./turn_history";
import { claimTurn, releaseTurn } from "./in_flight";
import { isContextOverflowText, isTooManyMessagesText, overflowRetryBudget, parseOverflowNumbers } from "./overflow_budget";
import {
  DOCUMENT_SEARCH_FAILED_TEXT,
  assembleSystemPrompt,
  documentContextBlock,
  memoryContextBlock,
  terseReminder,
  thinkingSwitch,
  wantsThinkingInstruction,
} from "./prompt_parts";
import { sendHandOffs } from "./hand_offs";
import type { TurnInput } from "./turn_input";
import { emptyAnswerText, isThinkingUnsupportedText, plainTurnFailure } from "./turn_texts";

export const MAX_HALVINGS = 6;

export interface TurnHooks {
  setLoadingModel?: (loading: boolean) => void;
  /** Test seam: the frame scheduler of streaming writes. */
  schedule?: FrameScheduler;
}

export function newMessageId(): string {
  return globalThis.crypto?.randomUUID?.() ?? `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
}

function notice(conversationId: string, level: "info" | "warn", content: string): void {
  useChatStore.getState().addMessage(conversationId, { id: newMessageId(), role: "system", notice: level, content, timestamp: Date.now() });
}

export function modelRecord(model: string): ModelRecord | undefined {
  return useModelStore.getState().models.find((row) => row.name === model);
}

// The system prompt of a new conversation, and the persona attached to it
// when personas are on.
export function newChatPersona() {
  const store = useSettingsStore.getState();
  const persona = store.getActivePersona();
  const personasOn = store.settings.personasEnabled === true;
  return { prompt: chatSystemPrompt(personasOn, persona), options: personasOn && persona ? { persona } : undefined };
}

// The active conversation, or a new one with the active model and persona.
export function conversationForTurn(model: string): Conversation | undefined {
  const chat = useChatStore.getState();
  const active = chat.getActiveConversation();
  if (active) return active;
  const { prompt, options } = newChatPersona();
  const id = chat.createConversation(model, prompt, "kh", options);
  return useChatStore.getState().conversations.find((conversation) => conversation.id === id);
}

/** The send budget of a model with the given window, under the settings. */
export function sendBudgetFor(model: string, window: number): number {
  const settings = useSettingsStore.getState().settings;
  const { providerId, modelId } = parseModelKey(model);
  return sendBudget({
    window,
    provider: providerId,
    smallModelMode: settings.smallModelMode,
    isLocalBackend: laneOfModel(model) === "local",
    capOn: settings.contextDecay,
    modelId,
    cloudSendWindowByModel: settings.cloudSendWindowByModel,
    codexSendWindowTokens: settings.codexSendWindowTokens,
  });
}

// The attached files fitted into the room of the turn's models.
export async function fitAttachments(
  conversation: Conversation,
  models: readonly string[],
  text: string,
  files: readonly FileAttachment[],
  agentTurn = false,
): Promise<{ files: FileAttachment[]; hint: string | null }> {
  if (files.length === 0) return { files: [], hint: null };
  const settings = useSettingsStore.getState().settings;
  const other =
    estimateTokens(conversation.systemPrompt ?? "") +
    (conversation.compactions ?? []).reduce((sum, record) => sum + estimateTokens(record.summary), 0) +
    estimateMessagesTokens(conversation.messages.map((message) => ({ role: message.role, content: message.content }))) +
    estimateTokens(text);
  const rooms = [];
  for (const model of models) {
    let window: number;
    try {
      window = await getContextWindow(model);
    } catch {
      logger.warn("[chat-files] the context window could not be resolved for an attachment", { model });
      window = 4096;
    }
    rooms.push(
      attachmentRoom({ window, sendBudget: sendBudgetFor(model, window), otherTokens: other, agentTurn, settingLimit: settings.attachmentTokenLimit }),
    );
  }
  const room = rooms.reduce((best, next) => (next.room < best.room ? next : best));
  const fitted = fitFilesToRoom(files, room, "chat");
  return { files: fitted.files, hint: fileCutHint(fitted.cut, room) };
}

// The document context of the question, and the names of the documents its
// passages came from (what the answer shows as its sources).
export async function documentBlock(conversationId: string, text: string): Promise<{ block: string; sources: string[] }> {
  const none = { block: "", sources: [] };
  const rag = useRagStore.getState();
  if (!rag.ragEnabled[conversationId]) return none;
  try {
    await rag.loadChunksFromDB(conversationId);
    const chunks = useRagStore.getState().getConversationChunks(conversationId);
    if (chunks.length === 0) return none;
    const { context, scoredChunks } = await retrieve(text, chunks, useRagStore.getState().embeddingModel);
    useRagStore.getState().setLastRetrievedChunks(scoredChunks);
    const names = new Map((useRagStore.getState().documents[conversationId] ?? []).map((doc) => [doc.id, doc.name]));
    const sources = [...new Set(context.chunks.map((chunk) => names.get(chunk.documentId)).filter((name): name is string => Boolean(name)))];
    return { block: documentContextBlock(context.chunks.map((chunk) => chunk.content)), sources };
  } catch (error) {
    logger.warn("RAG retrieval failed, continuing without context", { error: errorMessage(error) });
    notice(conversationId, "warn", DOCUMENT_SEARCH_FAILED_TEXT);
    return none;
  }
}

export async function memoryBlock(conversation: Conversation, text: string, window: number): Promise<string> {
  try {
    const memory = await getMemoryContextAsync(text, window, { scope: conversation.memoryScope, excludeToolResults: true });
    return memoryContextBlock(memory.text);
  } catch (error) {
    logger.warn("[chat] remembered context could not be read, continuing without it", { error: errorMessage(error) });
    return "";
  }
}

// A failed request with what had streamed before it failed. Clients may
// throw anything (an Error, a text), so the partial answer travels beside it.
class StreamFailure {
  constructor(
    readonly cause: unknown,
    readonly partial: AnswerState,
  ) {}
}

function unwrapFailure(thrown: unknown): { cause: unknown; partial: AnswerState } {
  if (thrown instanceof StreamFailure) return { cause: thrown.cause, partial: thrown.partial };
  return { cause: thrown, partial: { content: "", thinking: "" } };
}

export interface StreamOutcome {
  answer: AnswerState;
  finishReason?: string;
  reasoningCaptured: boolean;
  promptTokens?: number;
  completionTokens?: number;
}

interface StreamAttempt {
  conversationId: string;
  messageId: string;
  model: string;
  keepReasoning: boolean;
  options: ChatOptions;
  onFirstChunk: () => void;
  schedule?: FrameScheduler;
}

// One streamed request. Throws what the client throws; the answer streamed
// so far is kept in the store.
async function streamOnce(attempt: StreamAttempt, messages: ChatMessage[]): Promise<StreamOutcome> {
  const { provider, modelId } = getProviderForModel(attempt.model);
  const stream = new AnswerStream(attempt.keepReasoning);
  const chat = useChatStore.getState();
  const writer = new FrameWriter<AnswerState>((state) => {
    chat.updateMessageContent(attempt.conversationId, attempt.messageId, state.content);
    if (attempt.keepReasoning) chat.updateMessageThinking(attempt.conversationId, attempt.messageId, state.thinking);
  }, attempt.schedule);
  let first = true;
  try {
    for await (const chunk of provider.chatStream(modelId, messages, attempt.options)) {
      if (first) {
        first = false;
        attempt.onFirstChunk();
      }
      stream.feed(chunk);
      writer.push(stream.snapshot());
    }
  } catch (error) {
    writer.finish(stream.snapshot());
    throw new StreamFailure(error, stream.snapshot());
  }
  const answer = stream.finish();
  writer.finish(answer);
  return {
    answer,
    finishReason: stream.finishReason,
    reasoningCaptured: stream.reasoningCaptured,
    promptTokens: stream.promptTokens,
    completionTokens: stream.completionTokens,
  };
}

function errorStatus(error: unknown): number | undefined {
  const status = (error as { status?: unknown })?.status;
  return typeof status === "number" ? status : undefined;
}

// Sends with the retry ladder: history halving for "too many messages", one
// overflow retry with a smaller history, one resend without `thinking`.
async function streamWithRetries(attempt: StreamAttempt, history: ChatMessage[]): Promise<StreamOutcome> {
  let messages = history;
  let halvings = 0;
  let overflowRetried = false;
  let thinkingDropped = false;
  for (;;) {
    try {
      return await streamOnce(attempt, messages);
    } catch (thrown) {
      const { cause: error, partial } = unwrapFailure(thrown);
      if (isAbortError(error)) throw thrown;
      // Once part of an answer is shown, a resend would write over it.
      if (partial.content || partial.thinking) throw thrown;
      const text = errorMessage(error);
      if (isTooManyMessagesText(text) && halvings < MAX_HALVINGS) {
        const halved = halveHistory(messages);
        if (halved) {
          halvings += 1;
          messages = halved;
          continue;
        }
      }
      const overflow = isContextOverflowText(text);
      if (overflow && !overflowRetried) {
        overflowRetried = true;
        const estimate = estimateMessagesTokens(messages);
        const budget = overflowRetryBudget(estimate, parseOverflowNumbers(text));
        if (budget !== null) {
          const trimmed = trimHard(messages, budget);
          if (trimmed.length < messages.length) {
            messages = trimmed;
            continue;
          }
        }
      }
      const status = errorStatus(error);
      if (
        !overflow &&
        !thinkingDropped &&
        attempt.options.thinking !== undefined &&
        (status === 400 || status === 422 || isThinkingUnsupportedText(text))
      ) {
        thinkingDropped = true;
        if (isThinkingUnsupportedText(text)) markNoThinking(parseModelKey(attempt.model).modelId);
        const { thinking: _dropped, ...rest } = attempt.options;
        attempt = { ...attempt, options: rest };
        continue;
      }
      throw thrown;
    }
  }
}

export interface PlainTurnResult {
  conversationId: string;
  assistantId: string;
}

// Runs a plain turn for `model`. Resolves when the turn ended; never throws.
export async function runPlainTurn(model: string, input: TurnInput, hooks: TurnHooks = {}): Promise<PlainTurnResult | null> {
  const conversation = conversationForTurn(model);
  if (!conversation) return null;
  const conversationId = conversation.id;
  const token = claimTurn(conversationId);
  if (!token) return null;
  const chat = useChatStore.getState();
  const runs = useRunStore.getState();
  const settings = useSettingsStore.getState().settings;
  const record = modelRecord(model);
  const lane = laneOfModel(model);
  const isLocal = lane === "local";
  const { providerId, modelId } = parseModelKey(model);
  const assistantId = newMessageId();
  try {
    // Attachments within the budget.
    const fitted = await fitAttachments(conversation, [model], input.text, input.files ?? []);
    if (fitted.hint) useHintStore.getState().show({ id: FILE_CUT_HINT, text: fitted.hint, ton: "ruhig" });
    const withFiles = messageWithFiles(input.text, fitted.files, "chat");
    const display = input.displayText ?? (fitted.files.length ? withFiles.displayContent : undefined);

    const userMessage: Message = {
      id: newMessageId(),
      role: "user",
      content: withFiles.content,
      timestamp: Date.now(),
    };
    if (display !== undefined && display !== withFiles.content) userMessage.displayContent = display;
    if (fitted.files.length) userMessage.files = fitted.files;
    if (input.images?.length) userMessage.images = input.images;
    chat.addMessage(conversationId, userMessage);
    chat.addMessage(conversationId, { id: assistantId, role: "assistant", content: "", thinking: "", modelId: model, timestamp: Date.now() });

    // System prompt.
    const window = await getContextWindow(model);
    const documents = await documentBlock(conversationId, input.text);
    if (documents.sources.length) chat.updateMessageSources(conversationId, assistantId, documents.sources);
    const terseMode = (settings.cavemanMode ?? "off") as CavemanMode;
    const base = conversationSystemPrompt(settings.personasEnabled === true, conversation);
    const systemPrompt = assembleSystemPrompt({
      base,
      createNote: sendHandOffs().createNote?.(conversationId, model, input.text) ?? undefined,
      cloudAddendum: providerId === "re-durer" ? cloudAddendum() : "",
      documentBlock: documents.block,
      memoryBlock: await memoryBlock(conversation, input.text, window),
      thinkingInstruction: wantsThinkingInstruction({
        thinkingEnabled: settings.thinkingEnabled === true,
        providerId,
        thinksByName: supportsThinking(modelId),
        hasThinkMode: Boolean(record?.thinkMode),
        isLocal,
      }),
      terseMode,
    });

    // Automatic compaction before the request is built.
    const budget = sendBudgetFor(model, window);
    await autoCompactIfNeeded({ conversationId, model, window: budget, noticeBefore: userMessage.id }).catch((error) =>
      logger.warn("[chat] the automatic compaction check failed", { error: errorMessage(error) }),
    );

    const current = useChatStore.getState().conversations.find((entry) => entry.id === conversationId) ?? conversation;
    const history = fitToBudget(
      buildHistory({ conversation: current, systemPrompt, exclude: new Set([assistantId]), terseReminder: terseReminder(terseMode) }),
      budget,
    );

    const switchFacts = thinkingSwitch({
      thinkingEnabled: settings.thinkingEnabled === true,
      thinkMode: record?.thinkMode,
      hasEntry: Boolean(record),
      thinksByName: supportsThinking(modelId),
      isGemma3or4: isGemmaModel(modelId) && /gemma-?[34]/i.test(modelId),
    });
    const sampling = resolveRequestSampling(current.sampling, personaPresetFor(current, model, useSettingsStore.getState().personas), settings);
    const controller = new AbortController();
    const options: ChatOptions = {
      ...sampling,
      window: "chat",
      reasoningEffort: settings.reasoningEffort,
      localEffortChosen: settings.localEffortChosen,
      thinkingBudget: settings.thinkingBudget,
      effortLevels: record?.effortLevels,
      effortDefault: record?.effortDefault,
      signal: controller.signal,
      conversationId,
    };
    if (switchFacts.thinking !== undefined) options.thinking = switchFacts.thinking;

    let outcome: StreamOutcome | null = null;
    let failure: unknown = null;
    const laneOutcome = await runInLane({ conversationId, lane, abort: () => controller.abort() }, async () => {
      // The lane registers `abort` with the run registry for Stop.
      runs.setGenerating(conversationId, true);
      if (isLocal) hooks.setLoadingModel?.(true);
      try {
        outcome = await streamWithRetries(
          {
            conversationId,
            messageId: assistantId,
            model,
            keepReasoning: switchFacts.keepReasoning,
            options,
            onFirstChunk: () => hooks.setLoadingModel?.(false),
            schedule: hooks.schedule,
          },
          history,
        );
      } catch (error) {
        failure = error;
      } finally {
        hooks.setLoadingModel?.(false);
      }
    });
    if (laneOutcome === "cancelled-while-queued") return { conversationId, assistantId };
    finishTurn(model, conversationId, assistantId, outcome, failure, switchFacts.keepReasoning, controller.signal.aborted);
    if (outcome && failure === null && !controller.signal.aborted) afterAnswer(conversationId, assistantId);
    return { conversationId, assistantId };
  } catch (error) {
    logger.error("[chat] the turn failed before it reached the model", { error: errorMessage(error) });
    const content = plainTurnFailure(error, "", false).content;
    useChatStore.getState().updateMessageContent(conversationId, assistantId, content);
    return { conversationId, assistantId };
  } finally {
    releaseTurn(conversationId, token);
    hooks.setLoadingModel?.(false);
    await waitForChatFlush().catch(() => undefined);
    useRunStore.getState().setGenerating(conversationId, false);
  }
}

// What runs once an answer is complete: memory extraction (it decides by
// its own switches and turn count whether this turn is one to learn from).
function afterAnswer(conversationId: string, assistantId: string): void {
  const hooks = sendHandOffs();
  for (const hook of [hooks.readAloud, hooks.extractMemory]) {
    try {
      hook?.(conversationId, assistantId);
    } catch (error) {
      logger.warn("[chat] an after-turn hook failed", { error: errorMessage(error) });
    }
  }
}

// Writes the end of a turn: finish reason, usage, the empty-answer text or
// the failure text.
function finishTurn(
  model: string,
  conversationId: string,
  messageId: string,
  outcome: StreamOutcome | null,
  failure: unknown,
  keepReasoning: boolean,
  stopped: boolean,
): void {
  const chat = useChatStore.getState();
  const now = Date.now();
  if (outcome) {
    const reason = outcome.finishReason ? finishReasonAfterSwitch(conversationId, outcome.finishReason, now) : undefined;
    if (reason) chat.updateMessageFinishReason(conversationId, messageId, reason);
    if (outcome.promptTokens !== undefined || outcome.completionTokens !== undefined) {
      const promptTokens = outcome.promptTokens ?? 0;
      const completionTokens = outcome.completionTokens ?? 0;
      chat.updateMessageUsage(conversationId, messageId, { promptTokens, completionTokens, totalTokens: promptTokens + completionTokens });
    }
    if (!outcome.answer.content.trim() && !stopped) {
      const text = emptyAnswerText({ finishReason: reason, reasoningCaptured: outcome.reasoningCaptured, reasoningKept: keepReasoning });
      if (text) chat.updateMessageContent(conversationId, messageId, text);
    }
    return;
  }
  if (!failure || stopped) return;
  const { cause, partial } = unwrapFailure(failure);
  if (isAbortError(cause)) return;
  const code = (cause as { code?: unknown } | null)?.code;
  if (code === "ollama_missing_blob" || code === "ollama_stale_manifest") markStale(model);
  const switchedAt = modelSwitchedAt(conversationId);
  const switchedRecently = switchedAt !== null && now - switchedAt <= 30_000;
  const result = plainTurnFailure(cause, partial.content, switchedRecently);
  chat.updateMessageContent(conversationId, messageId, result.content);
  if (result.finishReason) chat.updateMessageFinishReason(conversationId, messageId, result.finishReason);
}

// Missing-blob and stale-manifest errors put the Ollama model on the stale list.
function markStale(model: string): void {
  const { providerId, modelId } = parseModelKey(model);
  if (providerId !== "ollama") return;
  const health = useModelHealthStore.getState();
  health.setStaleModels([...health.staleModels, modelId]);
}
