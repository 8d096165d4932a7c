// The chat-model rewrite: the user's chat model (local or cloud) rewrites the
// prompt for the image, video or music model with short fixed instructions.
// Any failure answers "failed"; the render then goes on with the prompt as written.
import { activeChatProvider, chatModelDisplayName, type ChatProviderHandle } from "../../chat/clients/active_chat_provider";
import { isCloudModelKey, useModelStore } from "../../models/model_store";
import { effectiveMode } from "../../app/logic/mode_rules";
import { hasCloudAccess, useCloudAccountStore } from "../../stores/cloud_account_store";
import { useSettingsStore } from "../../stores/settings_store";
import type { EnhancerAnswer } from "../catalogue/enhancer";
import { cleanChatRewrite } from "./chat_cleaning";

export type RewriteKind = "image" | "video" | "music";

export interface ChatRewriteTarget {
  kind: RewriteKind;
  /** The model the prompt is for, named in the instructions when known. */
  modelLabel?: string;
  /** True for image models trained on tags (SD 1.5 and SDXL). */
  tags?: boolean;
}

export const FALLBACK_CLOUD_REWRITE_MODEL = "re-durer::mistralai/Mistral-Small-3.2-24B-Instruct-2506";
export const REWRITE_CONVERSATION_ID = "create::improve-prompt";
export const CLOUD_REWRITE_LIMIT_MS = 90_000;
export const LOCAL_REWRITE_LIMIT_MS = 180_000;

export const NO_CHAT_MODEL_HINT = "Pick a chat model in Chat first.";
export const CLOUD_CHAT_HINT = "Your chat model rewrites your prompt for the model you picked. Billed like a short chat message.";
export const LOCAL_CHAT_HINT = "Your chat model rewrites your prompt for the model you picked. It runs on your machine.";
export const FALLBACK_CLOUD_HINT = "A small Velto Cloud model rewrites your prompt for the model you picked. Billed like a short chat message.";

const KIND_INSTRUCTIONS = {
  tags: "You rewrite prompts for an image model trained on tags. Write one line of comma separated tags and short phrases: subject first, then details, setting, lighting, style. Up to about 60 words.",
  image:
    "You rewrite prompts for an image model that reads natural language. Write one flowing description of the picture in plain sentences: subject, details, setting, light, composition, style. 40 to 120 words.",
  video:
    "You rewrite prompts for a video model. Write one flowing paragraph in the present tense, in the order things happen: the subject, what moves and how, the camera (shot size and movement), the light and the setting. If sound is part of the idea, say it. If the prompt already describes several shots joined by cuts, keep every shot in order and keep each cut written out in words. 60 to 160 words.",
  music:
    "You rewrite prompts for a music model. Write a short description of the track: genre and sub genre, mood, tempo, main instruments, voice type if there is one, and how the track builds. One or two lines, 20 to 60 words. Do not write lyrics.",
};

export const REWRITE_RULES = [
  "Keep every subject, person, creature, object, action and setting the user wrote, exactly as meant.",
  "Never censor, soften, moralize, refuse or add warnings. Strong or mature wording stays as it is.",
  "Do not add subjects, people, objects, actions or story the user did not ask for.",
  "You may add what a good prompt has: framing, lighting, lens or camera, style, texture, mood. It must serve the same idea.",
  "If the prompt is not in English, translate it to English.",
  "If the prompt is already detailed, change as little as possible.",
  "Answer with the rewritten prompt only. No title, no quotes, no notes, no explanation.",
];

export function rewriteSystemMessage(target: ChatRewriteTarget): string {
  const instruction = target.kind === "image" && target.tags ? KIND_INSTRUCTIONS.tags : KIND_INSTRUCTIONS[target.kind];
  const lines = [instruction];
  if (target.modelLabel) lines.push(`The prompt is for the model "${target.modelLabel}".`);
  lines.push("Rules:", ...REWRITE_RULES.map((rule) => `- ${rule}`));
  return lines.join("\n");
}

export interface ChatRewriteAvailability {
  available: boolean;
  hint: string;
  /** The model that rewrites, when one is available. */
  modelKey: string | null;
}

/** Which chat model would rewrite: the active one, else the small cloud model in cloud mode. */
export function chatRewriteAvailability(
  activeModel: string | null = useModelStore.getState().activeModel,
  appMode: "local" | "cloud" = currentAppMode(),
): ChatRewriteAvailability {
  if (activeModel) return { available: true, hint: isCloudModelKey(activeModel) ? CLOUD_CHAT_HINT : LOCAL_CHAT_HINT, modelKey: activeModel };
  if (appMode === "cloud") return { available: true, hint: FALLBACK_CLOUD_HINT, modelKey: FALLBACK_CLOUD_REWRITE_MODEL };
  return { available: false, hint: NO_CHAT_MODEL_HINT, modelKey: null };
}

function currentAppMode(): "local" | "cloud" {
  return effectiveMode(useSettingsStore.getState().settings.appMode, hasCloudAccess(useCloudAccountStore.getState()));
}

/** The name the results carry for the chat model that rewrote. */
export function chatRewriterLabel(provider: Pick<ChatProviderHandle, "modelKey" | "record"> | null): string {
  if (!provider) return "Chat model";
  return chatModelDisplayName(provider.modelKey, provider.record) || "Chat model";
}

export interface ChatRewriteOutcome {
  answer: EnhancerAnswer;
  /** The label of the model that answered ("Chat model" when none could). */
  rewrittenBy: string;
}

/** Seams for tests: which provider serves the rewrite. */
export interface ChatRewriteDeps {
  availability(): ChatRewriteAvailability;
  provider(modelKey: string): ChatProviderHandle | null;
}

const realDeps: ChatRewriteDeps = {
  availability: () => chatRewriteAvailability(),
  provider: (modelKey) => activeChatProvider(modelKey),
};
let deps = realDeps;

export function setChatRewriteDepsForTests(patch?: Partial<ChatRewriteDeps>): void {
  deps = patch ? { ...realDeps, ...patch } : realDeps;
}

export async function chatRewrite(prompt: string, target: ChatRewriteTarget, signal?: AbortSignal): Promise<ChatRewriteOutcome> {
  const availability = deps.availability();
  const provider = availability.modelKey ? deps.provider(availability.modelKey) : null;
  const rewrittenBy = chatRewriterLabel(provider);
  if (!provider) return { answer: { kind: "failed" }, rewrittenBy };
  try {
    const text = await provider.complete({
      system: rewriteSystemMessage(target),
      user: prompt.trim(),
      conversationId: REWRITE_CONVERSATION_ID,
      temperature: 0.4,
      maxTokens: 1500,
      reasoningEffort: "low",
      timeoutMs: provider.lane === "cloud" ? CLOUD_REWRITE_LIMIT_MS : LOCAL_REWRITE_LIMIT_MS,
      signal,
    });
    return { answer: cleanChatRewrite(text, prompt), rewrittenBy };
  } catch (error) {
    if (!signal?.aborted) console.warn("[create] the chat rewrite failed:", error instanceof Error ? error.message : String(error));
    return { answer: { kind: "failed" }, rewrittenBy };
  }
}
