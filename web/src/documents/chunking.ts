// Cutting a document's text into overlapping chunks of about 500 characters
// along sentence ends.
export const CHUNK_SIZE = 500;
export const CHUNK_OVERLAP = 50;
export const PIECE_LIMIT = 1200;
const SOFT_CUT_FLOOR = 600;
const MIN_CHUNK = 20;

// Pieces over 1,200 characters are cut, again and again on the rest, at the
// last space within the first 1,200 characters when it lies beyond
// character 600, else hard at 1,200.
export function cutLongPiece(piece: string): string[] {
  const out: string[] = [];
  let rest = piece.trim();
  while (rest.length > PIECE_LIMIT) {
    const space = rest.lastIndexOf(" ", PIECE_LIMIT);
    const cut = space > SOFT_CUT_FLOOR ? space : PIECE_LIMIT;
    const head = rest.slice(0, cut).trim();
    if (head) out.push(head);
    rest = rest.slice(cut).trim();
  }
  if (rest) out.push(rest);
  return out;
}

export function splitSentences(text: string): string[] {
  const out: string[] = [];
  for (const sentence of text.split(/(?<=[.!?])\s+/)) {
    const trimmed = sentence.trim();
    if (trimmed) out.push(...cutLongPiece(trimmed));
  }
  return out;
}

function lastWords(text: string, count: number): string {
  const parts = text.split(/\s+/).filter((word) => word !== "");
  return parts.slice(-count).join(" ");
}

export function chunkText(text: string, size = CHUNK_SIZE, overlap = CHUNK_OVERLAP): string[] {
  const carried = Math.ceil(overlap / 5);
  const closed: string[] = [];
  let current = "";
  for (const sentence of splitSentences(text)) {
    if (!current) {
      current = sentence;
      continue;
    }
    if (current.length + 1 + sentence.length <= size) {
      current += " " + sentence;
      continue;
    }
    closed.push(current);
    const tail = carried > 0 ? lastWords(current, carried) : "";
    current = tail ? tail + " " + sentence : sentence;
  }
  if (current) closed.push(current);
  const out: string[] = [];
  for (const chunk of closed) {
    for (const piece of chunk.length > PIECE_LIMIT ? cutLongPiece(chunk) : [chunk]) {
      if (piece.trim().length > MIN_CHUNK) out.push(piece.trim());
    }
  }
  return out;
}
