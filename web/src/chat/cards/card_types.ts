// A character card as the app keeps it, and the persona made from one.
import type { ConversationSampling } from "../store/types";

export interface CharacterCard {
  description: string;
  personality: string;
  scenario: string;
  firstMessage: string;
  exampleMessages: string;
  /** At most 50, none empty. */
  alternateGreetings: string[];
  systemPrompt: string;
  postHistoryInstructions: string;
  creatorNotes: string;
  creator?: string;
  characterVersion?: string;
  /** At most 50, none empty. */
  tags?: string[];
  extensions?: Record<string, unknown>;
}

export const CARD_PERSONA_ICON = "MessageCircle";
export const MAX_CARD_NAME = 200;
export const MAX_CARD_LIST = 50;
export const DEFAULT_NOTE_DEPTH = 4;

// A persona made from a card. `prompt` holds the prompt built from the card,
// with its {{char}} and {{user}} placeholders still in place.
export interface CardPersona {
  id: string;
  name: string;
  icon: string;
  prompt: string;
  isBuiltIn: false;
  card: CharacterCard;
  imageDataUrl?: string;
  /** The `prompt` of the card's `depth_prompt` extension. */
  note?: string;
  noteDepth?: number;
  sampling?: ConversationSampling;
  [field: string]: unknown;
}

export interface ParsedCard {
  name: string;
  card: CharacterCard;
}
