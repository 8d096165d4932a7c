// The standard system prompt, the directness paragraph, the brevity prompts
// and the feature flags.
import type { Persona } from "../../stores/personas";

export const DIRECTNESS_PARAGRAPH =
  "Answer the request that was actually made. Do not add disclaimers, warnings or moral commentary that the user did not ask for, and do not lecture. If a request is genuinely ambiguous, ask one short question instead of guessing. Every subject the user brings up is yours to answer in full. Do not hold back, water it down, or add warnings the user did not ask for.";

export const STANDARD_PROMPT = `You are the user's own model, running for them alone. ${DIRECTNESS_PARAGRAPH}`;

export function withDirectness(text: string): string {
  const trimmed = text.trimEnd();
  if (trimmed.includes(DIRECTNESS_PARAGRAPH)) return trimmed;
  return trimmed ? `${trimmed}\n\n${DIRECTNESS_PARAGRAPH}` : DIRECTNESS_PARAGRAPH;
}

// The system prompt of a chat: the persona's prompt with the paragraph when
// personas are used and the chat's persona has one, else the standard prompt.
export function chatSystemPrompt(personasEnabled: boolean, persona: Pick<Persona, "prompt"> | undefined | null): string {
  const prompt = persona?.prompt?.trim() ?? "";
  if (personasEnabled && prompt) return withDirectness(persona!.prompt);
  return STANDARD_PROMPT;
}

/**
 * The system prompt a conversation sends: a Veltite's chat always carries the
 * Veltite's own prompt, since without it the bot loses its name and
 * character; any other chat follows the personas switch.
 */
export function conversationSystemPrompt(personasEnabled: boolean, conversation: { systemPrompt?: string; veltiteId?: string }): string {
  const own = conversation.systemPrompt?.trim() ?? "";
  if (conversation.veltiteId && own) return withDirectness(conversation.systemPrompt!);
  return chatSystemPrompt(personasEnabled, { prompt: conversation.systemPrompt ?? "" });
}

export type CavemanMode = "off" | "lite" | "full" | "ultra";

export const CAVEMAN_PROMPTS: Record<Exclude<CavemanMode, "off">, string> = {
  lite: "Be concise and direct. Drop filler words (just, really, basically, actually, simply), hedging, and pleasantries. Retain full grammar and articles. Keep code blocks, file paths, URLs, and commands unchanged. Every response follows this style.",
  full: "Respond terse like smart caveman. All technical substance stay. Only fluff die. Drop: articles, filler (just/really/basically/actually/simply), pleasantries, hedging. Fragments OK. Short synonyms preferred. Code unchanged. Pattern: [thing] [action] [reason]. [next step]. ACTIVE EVERY RESPONSE.",
  ultra:
    "Maximum brevity. Fewest possible words. Telegraphic. Abbreviate (DB/auth/config/fn/impl/req/res). Strip conjunctions. Arrows for flow (X -> Y). No articles, no filler, no pleasantries. Fragments only. Under 3 sentences unless code. Code/paths/URLs unchanged. ACTIVE EVERY RESPONSE.",
};

export const CAVEMAN_REMINDERS: Record<Exclude<CavemanMode, "off">, string> = {
  lite: "[Be concise. No filler.]",
  full: "[Terse. Fragments OK. No fluff.]",
  ultra: "[Max brevity. Telegraphic.]",
};

export const FEATURE_FLAGS = Object.freeze({ AGENT_MODE: true, AGENT_WORKFLOWS: true });
