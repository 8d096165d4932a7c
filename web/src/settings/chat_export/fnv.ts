// 32-bit FNV-1a over UTF-16 code units, written in base 36. Used for the ids
// of exported conversations that have none and for the fingerprint of an
// imported chat, so both stay stable from one import to the next.
export const FNV_OFFSET = 2166136261;
const FNV_PRIME = 16777619;

/** Feeds `text` into a running hash (start with `FNV_OFFSET`). */
export function fnv1aUpdate(hash: number, text: string): number {
  let h = hash;
  for (let i = 0; i < text.length; i++) {
    h = Math.imul(h ^ text.charCodeAt(i), FNV_PRIME) >>> 0;
  }
  return h;
}

export function fnv1a(text: string): string {
  return fnv1aUpdate(FNV_OFFSET, text).toString(36);
}
