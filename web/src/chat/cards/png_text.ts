// Reads the text chunks of a PNG file that may carry a character card:
// tEXt (keyword, NUL, Latin-1 text) and iTXt (keyword, NUL, compression flag,
// method, language tag, NUL, translated keyword, NUL, UTF-8 text). Compressed
// iTXt text is inflated only for the card keywords, up to a byte limit. The
// search ends at IEND.
import { CARD_TEXTS, CardError, MAX_INFLATED_BYTES } from "./card_error";

export const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a] as const;
export const CARD_KEYWORDS = ["chara", "ccv3"] as const;
export type CardKeyword = (typeof CARD_KEYWORDS)[number];

export function isPng(bytes: Uint8Array): boolean {
  return bytes.length >= PNG_SIGNATURE.length && PNG_SIGNATURE.every((byte, index) => bytes[index] === byte);
}

// A card text as found: either plain text or compressed bytes still to inflate.
export interface CardChunk {
  keyword: CardKeyword;
  text?: string;
  compressed?: Uint8Array;
}

const latin1 = new TextDecoder("latin1");
const utf8 = new TextDecoder("utf-8");

function nulFrom(bytes: Uint8Array, start: number): number {
  const at = bytes.indexOf(0, start);
  return at < 0 ? bytes.length : at;
}

function readText(data: Uint8Array): CardChunk | null {
  const end = nulFrom(data, 0);
  const keyword = latin1.decode(data.subarray(0, end));
  if (!(CARD_KEYWORDS as readonly string[]).includes(keyword) || end >= data.length) return null;
  return { keyword: keyword as CardKeyword, text: latin1.decode(data.subarray(end + 1)) };
}

function readInternationalText(data: Uint8Array): CardChunk | null {
  const keywordEnd = nulFrom(data, 0);
  const keyword = latin1.decode(data.subarray(0, keywordEnd));
  if (!(CARD_KEYWORDS as readonly string[]).includes(keyword)) return null;
  const flagAt = keywordEnd + 1;
  if (flagAt + 1 >= data.length) return null;
  const compressed = data[flagAt] === 1;
  const languageEnd = nulFrom(data, flagAt + 2);
  const translatedEnd = nulFrom(data, languageEnd + 1);
  if (translatedEnd >= data.length) return null;
  const body = data.subarray(translatedEnd + 1);
  return compressed ? { keyword: keyword as CardKeyword, compressed: body.slice() } : { keyword: keyword as CardKeyword, text: utf8.decode(body) };
}

// The card chunks in file order; the first of each keyword wins.
export function readCardChunks(bytes: Uint8Array): Map<CardKeyword, CardChunk> {
  if (!isPng(bytes)) throw new CardError(CARD_TEXTS.notPng);
  const found = new Map<CardKeyword, CardChunk>();
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let offset = PNG_SIGNATURE.length;
  while (offset < bytes.length) {
    if (offset + 8 > bytes.length) throw new CardError(CARD_TEXTS.damagedPng);
    const length = view.getUint32(offset);
    const type = latin1.decode(bytes.subarray(offset + 4, offset + 8));
    const dataStart = offset + 8;
    if (dataStart + length + 4 > bytes.length) throw new CardError(CARD_TEXTS.damagedPng);
    if (type === "IEND") break;
    const data = bytes.subarray(dataStart, dataStart + length);
    const chunk = type === "tEXt" ? readText(data) : type === "iTXt" ? readInternationalText(data) : null;
    if (chunk && !found.has(chunk.keyword)) found.set(chunk.keyword, chunk);
    offset = dataStart + length + 4;
  }
  return found;
}

// Inflates zlib data with the platform's decompression stream, refusing more
// than `limit` bytes of output.
export async function inflateLimited(data: Uint8Array, limit = MAX_INFLATED_BYTES): Promise<Uint8Array> {
  if (typeof DecompressionStream === "undefined") throw new CardError(CARD_TEXTS.unreadableCompression);
  let stream: DecompressionStream;
  try {
    stream = new DecompressionStream("deflate");
  } catch {
    throw new CardError(CARD_TEXTS.unreadableCompression);
  }
  const writer = stream.writable.getWriter();
  void writer.write(data as Uint8Array<ArrayBuffer>).catch(() => {});
  void writer.close().catch(() => {});
  const reader = stream.readable.getReader();
  const parts: Uint8Array[] = [];
  let total = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      total += value.byteLength;
      if (total > limit) {
        void reader.cancel().catch(() => {});
        throw new CardError(CARD_TEXTS.cardTooLarge);
      }
      parts.push(value);
    }
  } catch (error) {
    if (error instanceof CardError) throw error;
    throw new CardError(CARD_TEXTS.damagedCardData);
  }
  const out = new Uint8Array(total);
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.byteLength;
  }
  return out;
}

export async function chunkText(chunk: CardChunk): Promise<string> {
  if (chunk.text !== undefined) return chunk.text;
  const inflated = await inflateLimited(chunk.compressed ?? new Uint8Array());
  return utf8.decode(inflated);
}
