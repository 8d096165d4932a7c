// Character cards: import from PNG and JSON card files, the persona prompt
// built from a card, and export as a "chara_card_v2" file.
export { CardError, CARD_TEXTS, unknownFormatText, MAX_CARD_FILE_BYTES, MAX_CARD_JSON_BYTES, MAX_INFLATED_BYTES } from "./card_error";
export * from "./card_types";
export { parseCardObject } from "./card_json";
export { buildCardPrompt, substituteCardNames, cardGreetings, DEFAULT_CARD_INSTRUCTION, CARD_USER_NAME } from "./card_prompt";
export { importCharacterCard, parseCardFile, personaFromCard, type CardFileFacts } from "./card_import";
export { exportCharacterCard, cardFileName, type ExportablePersona } from "./card_export";
export { isPng, readCardChunks, inflateLimited } from "./png_text";
