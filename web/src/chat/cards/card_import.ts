// Import of a character card from a file's bytes: a PNG with the card in a
// "ccv3" or "chara" text chunk (base64 JSON), or a JSON file.
import { CARD_TEXTS, CardError, MAX_CARD_FILE_BYTES, MAX_CARD_JSON_BYTES } from "./card_error";
import { parseCardObject } from "./card_json";
import { buildCardPrompt } from "./card_prompt";
import { CARD_PERSONA_ICON, type CardPersona, type ParsedCard } from "./card_types";
import { chunkText, isPng, readCardChunks, type CardChunk } from "./png_text";

export interface CardFileFacts {
  name?: string;
  mimeType?: string;
}

const utf8 = new TextDecoder("utf-8");

function looksLikeImage(facts: CardFileFacts | undefined): boolean {
  if (facts?.mimeType?.toLowerCase().startsWith("image/")) return true;
  return /\.a?png$/i.test(facts?.name ?? "");
}

function decodeBase64(text: string): Uint8Array {
  const clean = text.replace(/\s+/g, "");
  const padding = clean.endsWith("==") ? 2 : clean.endsWith("=") ? 1 : 0;
  const estimate = Math.floor((clean.length * 3) / 4) - padding;
  if (estimate > MAX_CARD_JSON_BYTES) throw new CardError(CARD_TEXTS.cardTooLarge);
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(clean) || clean.length % 4 === 1) throw new CardError(CARD_TEXTS.damagedCardData);
  let binary: string;
  try {
    binary = atob(clean);
  } catch {
    throw new CardError(CARD_TEXTS.damagedCardData);
  }
  const bytes = new Uint8Array(binary.length);
  for (let index = 0; index < binary.length; index += 1) bytes[index] = binary.charCodeAt(index);
  return bytes;
}

async function cardFromChunk(chunk: CardChunk): Promise<ParsedCard> {
  const json = utf8.decode(decodeBase64(await chunkText(chunk)));
  let value: unknown;
  try {
    value = JSON.parse(json);
  } catch {
    throw new CardError(CARD_TEXTS.damagedCardData);
  }
  return parseCardObject(value);
}

async function cardFromPng(bytes: Uint8Array): Promise<ParsedCard> {
  const chunks = readCardChunks(bytes);
  const v3 = chunks.get("ccv3");
  const v2 = chunks.get("chara");
  if (!v3 && !v2) throw new CardError(CARD_TEXTS.noCard);
  if (v3) {
    try {
      return await cardFromChunk(v3);
    } catch (error) {
      if (!v2) throw error;
    }
  }
  return cardFromChunk(v2!);
}

function cardFromJsonBytes(bytes: Uint8Array): ParsedCard {
  if (bytes.length > MAX_CARD_JSON_BYTES) throw new CardError(CARD_TEXTS.cardTooLarge);
  let value: unknown;
  try {
    value = JSON.parse(utf8.decode(bytes).replace(/^\uFEFF/, ""));
  } catch {
    throw new CardError(CARD_TEXTS.invalidJson);
  }
  return parseCardObject(value);
}

export async function parseCardFile(bytes: Uint8Array, facts?: CardFileFacts): Promise<ParsedCard> {
  if (bytes.length === 0) throw new CardError(CARD_TEXTS.empty);
  if (bytes.length > MAX_CARD_FILE_BYTES) throw new CardError(CARD_TEXTS.fileTooLarge);
  if (isPng(bytes)) return cardFromPng(bytes);
  if (looksLikeImage(facts)) throw new CardError(CARD_TEXTS.notPng);
  return cardFromJsonBytes(bytes);
}

function pngDataUrl(bytes: Uint8Array): string {
  let binary = "";
  const step = 0x8000;
  for (let index = 0; index < bytes.length; index += step) {
    binary += String.fromCharCode(...bytes.subarray(index, index + step));
  }
  return `data:image/png;base64,${btoa(binary)}`;
}

export function newPersonaId(): string {
  return typeof crypto !== "undefined" && typeof crypto.randomUUID === "function"
    ? crypto.randomUUID()
    : `card-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`;
}

export function personaFromCard(parsed: ParsedCard, options: { id?: string; imageDataUrl?: string } = {}): CardPersona {
  const persona: CardPersona = {
    id: options.id ?? newPersonaId(),
    name: parsed.name,
    icon: CARD_PERSONA_ICON,
    prompt: buildCardPrompt(parsed.card),
    isBuiltIn: false,
    card: parsed.card,
  };
  if (options.imageDataUrl) persona.imageDataUrl = options.imageDataUrl;
  const depthPrompt = parsed.card.extensions?.depth_prompt;
  if (depthPrompt && typeof depthPrompt === "object" && !Array.isArray(depthPrompt)) {
    const { prompt, depth } = depthPrompt as Record<string, unknown>;
    if (typeof prompt === "string" && prompt.trim()) persona.note = prompt;
    if (typeof depth === "number" && Number.isFinite(depth)) persona.noteDepth = Math.round(depth);
  }
  return persona;
}

// A persona from a card file; a PNG card keeps its picture.
export async function importCharacterCard(bytes: Uint8Array, facts?: CardFileFacts): Promise<CardPersona> {
  const parsed = await parseCardFile(bytes, facts);
  return personaFromCard(parsed, isPng(bytes) ? { imageDataUrl: pngDataUrl(bytes) } : {});
}
