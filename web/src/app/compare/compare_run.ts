// One round of the model comparison: the same request to model A and model
// B, shown side by side with their speed.
import { getProviderForModel, type ChatMessage, type ChatOptions } from "../../chat/clients";
import { getContextWindow, replaceOlderImages, trimToBudget } from "../../chat/context";
import { laneOfModel, runInLane } from "../../chat/lane";
import { ThinkStreamSplitter, ToolCallStreamFilter, stripThinkingForDisplay } from "../../chat/texttools";
import { parseModelKey } from "../../providers";
import { useRunStore } from "../../runs/run_store";
import { useSettingsStore } from "../../stores/settings_store";
import { sendBudget } from "../../chat/context/send_window";
import { STANDARD_PROMPT } from "../../chat/send/prompts";
import { models } from "../ports";
import { useCompareStore, type CompareMessage, type CompareStats } from "../stores/compare_store";

export const COMPARE_RUN_KEY = "lib:ab-compare";

let round: AbortController | null = null;

function isThinkingModel(key: string): boolean {
  const row = models()?.getState().models.find((model) => model.name === key);
  const mode = row?.thinkMode;
  return Boolean(mode) && mode !== "none" && mode !== false;
}

async function budgetOf(key: string): Promise<number> {
  const { providerId } = parseModelKey(key);
  const settings = useSettingsStore.getState().settings;
  return sendBudget({
    window: await getContextWindow(key),
    smallModelMode: settings.smallModelMode,
    provider: providerId,
    isLocalBackend: laneOfModel(key) === "local",
    capOn: settings.contextDecay,
    modelId: parseModelKey(key).modelId,
    cloudSendWindowByModel: settings.cloudSendWindowByModel,
    codexSendWindowTokens: settings.codexSendWindowTokens,
  });
}

function history(messages: readonly CompareMessage[]): ChatMessage[] {
  return messages.filter((message) => message.content).map((message) => ({ role: message.role, content: message.content }));
}

async function streamSide(
  key: string,
  messages: ChatMessage[],
  options: ChatOptions,
  add: (text: string) => void,
  finish: (content: string, stats: CompareStats | null) => void,
): Promise<void> {
  const started = Date.now();
  let tokens = 0;
  let raw = "";
  try {
    const { provider, modelId } = getProviderForModel(key);
    const thinking = new ThinkStreamSplitter();
    const tools = new ToolCallStreamFilter();
    for await (const chunk of provider.chatStream(modelId, messages, options)) {
      if (options.signal?.aborted) break;
      if (!chunk.content) continue;
      tokens += 1;
      raw += chunk.content;
      const prose = tools.feed(thinking.feed(chunk.content).prose);
      if (prose) add(prose);
    }
  } catch {
    // a failed side ends quietly with what it had
  }
  const timeMs = Date.now() - started;
  const filter = new ToolCallStreamFilter();
  const text = stripThinkingForDisplay(filter.feed(raw) + filter.flush());
  finish(text, tokens > 0 ? { tokens, timeMs, tokensPerSec: timeMs > 0 ? tokens / (timeMs / 1000) : 0 } : null);
}

export async function sendCompare(text: string): Promise<void> {
  const store = useCompareStore.getState();
  const { modelA, modelB } = store;
  const prompt = text.trim();
  if (!modelA || !modelB || !prompt) return;
  const earlier = history(store.messagesA);
  store.startRound(prompt);
  round?.abort();
  const controller = new AbortController();
  round = controller;

  const settings = useSettingsStore.getState().settings;
  const budget = Math.min(await budgetOf(modelA), await budgetOf(modelB));
  const request = trimToBudget(
    replaceOlderImages([{ role: "system", content: STANDARD_PROMPT }, ...earlier, { role: "user", content: prompt }]),
    budget,
  );
  const optionsFor = (key: string): ChatOptions => ({
    temperature: settings.temperature,
    topP: settings.topP,
    topK: settings.topK,
    window: "chat",
    signal: controller.signal,
    ...(settings.thinkingEnabled && isThinkingModel(key) ? { thinking: true } : {}),
  });
  const compare = () => useCompareStore.getState();
  const sideA = () => streamSide(modelA, request, optionsFor(modelA), compare().addContentA, compare().finishA);
  const sideB = () => streamSide(modelB, request, optionsFor(modelB), compare().addContentB, compare().finishB);
  const localA = laneOfModel(modelA) === "local";
  const localB = laneOfModel(modelB) === "local";

  const outcome = await runInLane(
    { conversationId: COMPARE_RUN_KEY, lane: localA || localB ? "local" : "cloud", abort: () => controller.abort() },
    async () => {
      if (localA && localB) {
        await sideA();
        if (!controller.signal.aborted) await sideB();
        else compare().finishB(compare().messagesB.at(-1)?.content ?? "", null);
      } else {
        await Promise.all([sideA(), sideB()]);
      }
    },
  );
  if (outcome === "cancelled-while-queued") compare().stopStreaming();
  if (round === controller) round = null;
}

export function stopCompare(): void {
  round?.abort();
  round = null;
  useRunStore.getState().abortConversation(COMPARE_RUN_KEY);
  useCompareStore.getState().stopStreaming();
}
