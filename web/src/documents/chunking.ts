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

// Sentence ends: ".", "!" or "?" followed by whitespace.
const SENTENCE_END = /[.!?]\s+/g;

// Calls `take` with every sentence piece in order, without building the list.
function eachSentence(text: string, take: (piece: string) => void): void {
  const emit = (sentence: string) => {
    const trimmed = sentence.trim();
    if (!trimmed) return;
    if (trimmed.length <= PIECE_LIMIT) take(trimmed);
    else for (const piece of cutLongPiece(trimmed)) take(piece);
  };
  SENTENCE_END.lastIndex = 0;
  let start = 0;
  let match: RegExpExecArray | null;
  while ((match = SENTENCE_END.exec(text)) !== null) {
    emit(text.slice(start, match.index + 1));
    start = match.index + match[0].length;
  }
  emit(text.slice(start));
}

export function splitSentences(text: string): string[] {
  const out: string[] = [];
  eachSentence(text, (piece) => out.push(piece));
  return out;
}

function lastWords(text: string, count: number): string {
  const parts = text.split(/\s+/).filter((word) => word !== "");
  return parts.slice(-count).join(" ");
}

export function chunkText(text: string, size = CHUNK_SIZE, overlap = CHUNK_OVERLAP): string[] {
  const carried = Math.ceil(overlap / 5);
  const out: string[] = [];
  const close = (chunk: string) => {
    for (const piece of chunk.length > PIECE_LIMIT ? cutLongPiece(chunk) : [chunk]) {
      const trimmed = piece.trim();
      if (trimmed.length > MIN_CHUNK) out.push(trimmed);
    }
  };
  let current = "";
  eachSentence(text, (sentence) => {
    if (!current) {
      current = sentence;
    } else if (current.length + 1 + sentence.length <= size) {
      current += " " + sentence;
    } else {
      close(current);
      const tail = carried > 0 ? lastWords(current, carried) : "";
      current = tail ? tail + " " + sentence : sentence;
    }
  });
  if (current) close(current);
  return out;
}
