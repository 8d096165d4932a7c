// The one error type of character-card import and export; its message is the
// sentence shown to the user.
export class CardError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "CardError";
  }
}

export const CARD_TEXTS = {
  empty: "This file is empty.",
  fileTooLarge: "This file is larger than 20 MB.",
  damagedPng: "This PNG file is damaged.",
  notPng: "This file is not a PNG image.",
  noCard: "This image has no character card inside.",
  cardTooLarge: "This character card is too large.",
  damagedCardData: "The card data in this image is damaged.",
  unreadableCompression: "This character card is compressed in a way this app cannot read.",
  invalidJson: "This file is not valid JSON.",
  notACard: "This file is not a character card.",
  noData: "This character card has no data section.",
  noName: "This character card has no name.",
  notCardPersona: "This persona is not a character card.",
} as const;

export function unknownFormatText(spec: string): string {
  return `Unknown character card format "${spec.slice(0, 40)}".`;
}

export const MAX_CARD_FILE_BYTES = 20_971_520;
export const MAX_CARD_JSON_BYTES = 2_097_152;
export const MAX_INFLATED_BYTES = 4_194_304;
