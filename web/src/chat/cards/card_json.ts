// Reads a character card object (V1 flat, V2 and V3 with a `data` section)
// into the app's card record.
import { CARD_TEXTS, CardError, unknownFormatText } from "./card_error";
import { MAX_CARD_LIST, MAX_CARD_NAME, type CharacterCard, type ParsedCard } from "./card_types";

type Fields = Record<string, unknown>;

function isRecord(value: unknown): value is Fields {
  return !!value && typeof value === "object" && !Array.isArray(value);
}

function text(fields: Fields, ...keys: string[]): string {
  for (const key of keys) {
    const value = fields[key];
    if (typeof value === "string") return value;
  }
  return "";
}

function optionalText(fields: Fields, key: string): string | undefined {
  const value = fields[key];
  return typeof value === "string" ? value : undefined;
}

function textList(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  return value.filter((item): item is string => typeof item === "string" && item.trim() !== "").slice(0, MAX_CARD_LIST);
}

export function parseCardObject(value: unknown): ParsedCard {
  if (!isRecord(value)) throw new CardError(CARD_TEXTS.notACard);
  let fields: Fields = value;
  const spec = value.spec;
  if (spec !== undefined && spec !== null) {
    if (spec === "chara_card_v2" || spec === "chara_card_v3") {
      if (!isRecord(value.data)) throw new CardError(CARD_TEXTS.noData);
      fields = value.data;
    } else {
      throw new CardError(unknownFormatText(String(spec)));
    }
  }
  const name = text(fields, "name", "char_name").trim() || (typeof fields.char_name === "string" ? fields.char_name.trim() : "");
  if (!name) throw new CardError(CARD_TEXTS.noName);
  const card: CharacterCard = {
    description: text(fields, "description", "char_persona"),
    personality: text(fields, "personality"),
    scenario: text(fields, "scenario", "world_scenario"),
    firstMessage: text(fields, "first_mes", "char_greeting"),
    exampleMessages: text(fields, "mes_example", "example_dialogue"),
    alternateGreetings: textList(fields.alternate_greetings),
    systemPrompt: text(fields, "system_prompt"),
    postHistoryInstructions: text(fields, "post_history_instructions"),
    creatorNotes: text(fields, "creator_notes", "creatorcomment"),
  };
  const creator = optionalText(fields, "creator");
  if (creator !== undefined) card.creator = creator;
  const version = optionalText(fields, "character_version");
  if (version !== undefined) card.characterVersion = version;
  if (Array.isArray(fields.tags)) card.tags = textList(fields.tags);
  if (isRecord(fields.extensions)) card.extensions = fields.extensions;
  return { name: name.slice(0, MAX_CARD_NAME), card };
}
