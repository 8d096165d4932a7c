// Export of a card persona as a "chara_card_v2" JSON file.
import { CARD_TEXTS, CardError } from "./card_error";
import { DEFAULT_NOTE_DEPTH, type CharacterCard } from "./card_types";

export interface ExportablePersona {
  name: string;
  card?: CharacterCard;
  note?: string;
  noteDepth?: number;
}

export function cardFileName(name: string): string {
  const cleaned = name.replace(/[^\p{L}\p{N} _-]/gu, "").trim().replace(/ /g, "_").slice(0, 60);
  return `${cleaned || "character"}.json`;
}

export function exportCharacterCard(persona: ExportablePersona): { fileName: string; text: string } {
  const card = persona.card;
  if (!card) throw new CardError(CARD_TEXTS.notCardPersona);
  const extensions: Record<string, unknown> = { ...(card.extensions ?? {}) };
  if (persona.note) {
    const existing = extensions.depth_prompt;
    const earlier = existing && typeof existing === "object" && !Array.isArray(existing) ? (existing as Record<string, unknown>) : {};
    extensions.depth_prompt = {
      role: "system",
      ...earlier,
      prompt: persona.note,
      depth: persona.noteDepth ?? DEFAULT_NOTE_DEPTH,
    };
  }
  const body = {
    spec: "chara_card_v2",
    spec_version: "2.0",
    data: {
      name: persona.name,
      description: card.description,
      personality: card.personality,
      scenario: card.scenario,
      first_mes: card.firstMessage,
      mes_example: card.exampleMessages,
      creator_notes: card.creatorNotes,
      system_prompt: card.systemPrompt,
      post_history_instructions: card.postHistoryInstructions,
      alternate_greetings: card.alternateGreetings,
      tags: card.tags ?? [],
      creator: card.creator ?? "",
      character_version: card.characterVersion ?? "",
      extensions,
    },
  };
  return { fileName: cardFileName(persona.name), text: JSON.stringify(body, null, 2) };
}
