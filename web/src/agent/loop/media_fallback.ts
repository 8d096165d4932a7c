// A small local model asked for a picture or a clip often answers that it is
// "generating" one without calling the tool. Once per run the loop then
// makes the call itself, with the user's own words as the prompt.
import type { ChatToolCall } from "../../chat/clients";
import type { MediaWishes } from "./media_wishes";

// Replies that claim a render is under way (English and German).
const GENERATING_CLAIM =
  /\b(re)?generating\b|\bvideo generation\b|\bin progress\b|\bhas been created\b|\bgeneriere\b|\bwird (gerade )?(generiert|erstellt|erzeugt|gerendert)\b|\bwurde (generiert|erstellt|erzeugt)\b|\bgenerierung\b|\bin arbeit\b|\berstelle (dir |ihnen )?(jetzt |gerade )?(ein|eine|das|dein)\b/i;

export function claimsGenerating(reply: string): boolean {
  return !reply.trim() || GENERATING_CLAIM.test(reply);
}

const POLITE = String.raw`(?:(?:please|bitte|can you|could you|would you|kannst du|könntest du|kannst du mir)[\s,]+)*`;
const VERBS = String.raw`(?:make|create|draw|generate|render|paint|produce|show me|mach|mache|erstelle|erzeuge|generiere|zeichne|male|rendere|zeig mir|zeige mir)`;
const RECIPIENT = String.raw`(?:\s+(?:me|us|mir|uns))?`;
const ARTICLE = String.raw`(?:(?:a|an|the|one|some|ein|eine|einen|das|die|den|ein paar)\s+)?`;
const MEDIA_WORD = String.raw`(?:picture|image|photo|pic|drawing|illustration|painting|video|clip|animation|movie|film|gif|bild|foto|zeichnung|grafik|illustration|gemälde|video|clip|animation|film)s?`;
const OF = String.raw`(?:\s+(?:of|von|vom|mit|showing|zeigt))?`;

const WITH_MEDIA_WORD = new RegExp(String.raw`^\s*${POLITE}${VERBS}${RECIPIENT}\s+${ARTICLE}${MEDIA_WORD}${OF}\b[\s:,-]*`, "i");
const VERB_ONLY = new RegExp(String.raw`^\s*${POLITE}${VERBS}${RECIPIENT}\b[\s:,-]*`, "i");

/** The user's text without a leading request phrase; the whole text when nothing is left. */
export function fallbackPrompt(userText: string): string {
  const text = userText.trim();
  const stripped = text.replace(WITH_MEDIA_WORD, "") !== text ? text.replace(WITH_MEDIA_WORD, "") : text.replace(VERB_ONLY, "");
  const prompt = stripped.replace(/[\s.!?]+$/, "").trim();
  return prompt || text;
}

export interface FallbackFacts {
  /** Not in cloud mode. */
  local: boolean;
  wishes: MediaWishes;
  /** Successful media calls of the run so far. */
  made: number;
  alreadySynthesized: boolean;
  reply: string;
  userText: string;
  /** The media hint's own arguments, when the send gave any. */
  hintArgs?: Record<string, unknown>;
  /** Tools offered on this turn. */
  offered: ReadonlySet<string>;
}

/** The call to make in place of a reply that only claimed a render, or null. */
export function mediaFallbackCall(facts: FallbackFacts): ChatToolCall | null {
  if (!facts.local || facts.alreadySynthesized || facts.made > 0) return null;
  if (!facts.wishes.image && !facts.wishes.video) return null;
  if (!claimsGenerating(facts.reply)) return null;
  const name = facts.wishes.video ? "video_generate" : "image_generate";
  if (!facts.offered.has(name)) return null;
  const args = facts.hintArgs && Object.keys(facts.hintArgs).length ? { ...facts.hintArgs } : { prompt: fallbackPrompt(facts.userText) };
  return { function: { name, arguments: args } };
}
