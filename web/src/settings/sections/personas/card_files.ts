// Character card files of the Personas section: import from a chosen file
// and export through the save dialog or as a download.
import { backendCall } from "../../../bridge/backend";
import { isDesktopShell } from "../../../bridge/shell";
import {
  CardError,
  exportCharacterCard,
  isPng,
  MAX_CARD_FILE_BYTES,
  CARD_TEXTS,
  parseCardFile,
  personaFromCard,
  type CardPersona,
  type ExportablePersona,
} from "../../../chat/cards";
import { downloadText } from "../../../utils/download_text";
import { cardThumbnail } from "./card_thumbnail";

export const CARD_READ_FAILED_TEXT = "Could not read that character card.";
export const CARD_SAVE_FAILED_TEXT = "Could not save the character card.";
export const CARD_DOWNLOADED_TEXT = "Downloaded the character card.";

export interface CardNotice {
  text: string;
  error: boolean;
}

export function importedText(name: string, personasOn: boolean): string {
  return personasOn
    ? `Imported ${name}. New chats start with this character.`
    : `Imported ${name}. Switch on personas to chat with this character.`;
}

/** Reads a chosen card file into a new persona; the size is checked before anything is read. */
export async function readCardFile(file: File): Promise<{ persona: CardPersona } | { error: string }> {
  if (file.size > MAX_CARD_FILE_BYTES) return { error: CARD_TEXTS.fileTooLarge };
  try {
    const bytes = new Uint8Array(await file.arrayBuffer());
    const parsed = await parseCardFile(bytes, { name: file.name, mimeType: file.type });
    const imageDataUrl = isPng(bytes) ? await cardThumbnail(bytes) : undefined;
    return { persona: personaFromCard(parsed, imageDataUrl ? { imageDataUrl } : {}) };
  } catch (failure) {
    return { error: failure instanceof CardError ? failure.message : CARD_READ_FAILED_TEXT };
  }
}

/** Saves a card persona; nothing to say when the user cancelled the dialog. */
export async function saveCardFile(persona: ExportablePersona): Promise<CardNotice | null> {
  try {
    const { fileName, text } = exportCharacterCard(persona);
    if (isDesktopShell()) {
      try {
        const path = await backendCall("save_text_file_dialog", { content: text, defaultName: fileName, extension: "json", extLabel: "JSON" });
        if (typeof path !== "string" || !path) return null;
        return { text: `Saved to ${path}.`, error: false };
      } catch {
        // The dialog failed: a download still gets the card out.
      }
    }
    downloadText(text, fileName, "application/json");
    return { text: CARD_DOWNLOADED_TEXT, error: false };
  } catch {
    return { text: CARD_SAVE_FAILED_TEXT, error: true };
  }
}
