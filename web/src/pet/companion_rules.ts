// The chat companion's comment: the prompt it sends and the answer it reads.
import { isSensitive, moodOf, type QuipFile, type QuipMood } from "./logic/quips";

export const INTENTS = {
  help: { label: "Help", colour: "#3ddc97" },
  joke: { label: "Joke", colour: "#ffd23f" },
  idea: { label: "Idea", colour: "#6cb6ff" },
  question: { label: "Curious", colour: "#c08bff" },
  cheer: { label: "Cheer", colour: "#ff8ab0" },
} as const;
export type Intent = keyof typeof INTENTS;

export interface Comment {
  intent: Intent;
  say: string;
}

export interface ChatLine {
  role: string;
  content: string;
}

export const COMMENT_LIMITS = { maxTokens: 200, temperature: 0.9, readChars: 1500, timeoutMs: 30_000 } as const;

const MOOD_WORDS: Record<QuipMood, string> = {
  buddy: "warm, encouraging and a little goofy",
  deadpan: "dry, deadpan and wry",
  menace: "a cheeky little menace who teases but never hurts",
};

export function companionSystemPrompt(mood: QuipMood, personaPrompt: string | null, lastLines: readonly string[]): string {
  const character = personaPrompt
    ? `Speak as this character: ${personaPrompt.slice(0, 1200)}`
    : `Your mood right now: ${MOOD_WORDS[mood]}.`;
  return [
    "You are Velto, a small pixel pet who lives in the margin of this chat and reads along.",
    character,
    'Pick one intent: "help" (a short useful tip), "idea" (a suggestion), "question" (a curious question), "joke" (a light joke), "cheer" (encouragement), or "quiet" to say nothing.',
    "Never joke about grief, illness, death, abuse or any crisis; choose quiet or cheer instead.",
    lastLines.length ? `Do not repeat these lines of yours: ${lastLines.slice(-4).map((line) => JSON.stringify(line)).join(", ")}.` : "",
    'Answer with compact JSON only: {"intent":"...","say":"..."}, "say" at most one short sentence.',
  ].filter(Boolean).join("\n");
}

export function fillPersona(prompt: string, userName: string): string {
  return prompt.replace(/\{\{char\}\}/gi, "Velto").replace(/\{\{user\}\}/gi, userName || "the user");
}

// The last six messages as "Person: …" / "Assistant: …" lines.
export function transcript(messages: readonly ChatLine[]): string {
  return messages
    .filter((message) => message.role === "user" || message.role === "assistant")
    .slice(-6)
    .map((message) => `${message.role === "user" ? "Person" : "Assistant"}: ${message.content.replace(/\s+/g, " ").trim().slice(0, 500)}`)
    .join("\n");
}

// The first JSON object of the answer, with reasoning removed; a speaking
// intent and a "say" of three or more characters, or nothing.
export function parseComment(answer: string): Comment | null {
  const text = answer.replace(/<think>[\s\S]*?(<\/think>|$)/gi, "").trim();
  const start = text.indexOf("{");
  if (start < 0) return null;
  let depth = 0;
  let inString = false;
  for (let i = start; i < text.length; i++) {
    const ch = text[i];
    if (inString) {
      if (ch === "\\") i += 1;
      else if (ch === '"') inString = false;
      continue;
    }
    if (ch === '"') inString = true;
    else if (ch === "{") depth += 1;
    else if (ch === "}" && --depth === 0) {
      try {
        const raw = JSON.parse(text.slice(start, i + 1));
        const intent = typeof raw?.intent === "string" ? raw.intent.toLowerCase() : "";
        if (!(intent in INTENTS)) return null;
        let say = typeof raw.say === "string" ? raw.say.replace(/[<>]/g, "").trim() : "";
        if (say.length < 3) return null;
        if (say.length > 160) say = `${say.slice(0, 157)}...`;
        return { intent: intent as Intent, say };
      } catch {
        return null;
      }
    }
  }
  return null;
}

export function silencedBy(quips: QuipFile, lastUserText: string): boolean {
  return isSensitive(quips, lastUserText);
}

export { moodOf };
