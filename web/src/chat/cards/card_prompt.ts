// The persona prompt built from a card, and the name placeholders filled in
// when the persona is used.
import type { CharacterCard } from "./card_types";

export const ORIGINAL_PLACEHOLDER = /\{\{\s*original\s*\}\}/gi;
export const DEFAULT_CARD_INSTRUCTION = "Write {{char}}'s next reply in a fictional chat between {{char}} and {{user}}.";
export const CARD_USER_NAME = "User";

const CHAR = /\{\{\s*char\s*\}\}|<bot>/gi;
const USER = /\{\{\s*user\s*\}\}|<user>/gi;

export function buildCardPrompt(card: CharacterCard): string {
  const parts: string[] = [];
  const system = card.systemPrompt.trim();
  parts.push(system ? system.replace(ORIGINAL_PLACEHOLDER, () => DEFAULT_CARD_INSTRUCTION) : DEFAULT_CARD_INSTRUCTION);
  if (card.description.trim()) parts.push(card.description.trim());
  if (card.personality.trim()) parts.push(`{{char}}'s personality: ${card.personality.trim()}`);
  if (card.scenario.trim()) parts.push(`Scenario: ${card.scenario.trim()}`);
  const examples = card.exampleMessages
    .split("<START>")
    .map((block) => block.trim())
    .filter((block) => block !== "");
  if (examples.length > 0) parts.push(`Example dialogue between {{char}} and {{user}}:\n${examples.join("\n\n")}`);
  const after = card.postHistoryInstructions.replace(ORIGINAL_PLACEHOLDER, "").trim();
  if (after) parts.push(after);
  return parts.filter((part) => part.trim() !== "").join("\n\n");
}

export function substituteCardNames(text: string, name: string): string {
  return text.replace(CHAR, () => name).replace(USER, () => CARD_USER_NAME);
}

// The opening lines: the first message and the alternates, non-empty, filled in.
export function cardGreetings(card: CharacterCard, name: string): string[] {
  return [card.firstMessage, ...card.alternateGreetings]
    .filter((greeting) => typeof greeting === "string" && greeting.trim() !== "")
    .map((greeting) => substituteCardNames(greeting, name));
}
