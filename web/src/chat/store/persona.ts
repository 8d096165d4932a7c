// The persona a conversation speaks with, and its prompt.
import { substituteCardNames } from "../cards";
import type { Conversation } from "./types";

export interface PersonaLike {
  id: string;
  name: string;
  prompt: string;
  card?: unknown;
  sampling?: unknown;
}

// The prompt a persona gives when used: a card persona's with its names filled in.
export function personaPrompt(persona: PersonaLike): string {
  return persona.card ? substituteCardNames(persona.prompt, persona.name) : persona.prompt;
}

export interface ConversationPersona {
  persona?: PersonaLike;
  prompt: string;
  /** The persona badge shows only while the conversation's personas are on. */
  showBadge: boolean;
}

// The conversation's `personaId` names the persona; else a non-empty system
// prompt stands as it is (with the persona whose prompt equals it); else the
// default persona; else no prompt.
export function conversationPersona(
  conversation: Pick<Conversation, "personaId" | "systemPrompt" | "personaEnabled">,
  personas: readonly PersonaLike[],
  defaultPersonaId?: string,
): ConversationPersona {
  const showBadge = conversation.personaEnabled === true;
  const named = conversation.personaId ? personas.find((persona) => persona.id === conversation.personaId) : undefined;
  if (named) return { persona: named, prompt: personaPrompt(named), showBadge };
  const system = conversation.systemPrompt ?? "";
  if (system.trim()) return { persona: personas.find((persona) => persona.prompt === system), prompt: system, showBadge };
  const fallback = defaultPersonaId ? personas.find((persona) => persona.id === defaultPersonaId) : undefined;
  if (fallback) return { persona: fallback, prompt: personaPrompt(fallback), showBadge };
  return { prompt: "", showBadge };
}
