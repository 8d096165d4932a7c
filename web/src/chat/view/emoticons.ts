// Emoticons typed in the composer become emoji: on sending, and while typing
// once a blank or punctuation follows. Code spans and fences stay as written.
const BASE: Array<[string, string]> = [
  [":)", "🙂"],
  [":D", "😃"],
  [";)", "😉"],
  [":(", "🙁"],
  [":'(", "😢"],
  [":P", "😛"],
  [":O", "😮"],
  [":|", "😐"],
  [":*", "😘"],
  ["XD", "😆"],
];

function withNoses(): Array<[string, string]> {
  const out: Array<[string, string]> = [];
  for (const [face, emoji] of BASE) {
    out.push([face, emoji]);
    // The nose sits between the eyes and the mouth: ":-)", ":'-(", "X-D".
    out.push([face.slice(0, -1) + "-" + face.slice(-1), emoji]);
  }
  out.push(["<3", "❤️"], ["</3", "💔"]);
  return out;
}

export const EMOTICONS: ReadonlyMap<string, string> = new Map(withNoses());

const escape = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const ALTERNATION = [...EMOTICONS.keys()].sort((a, b) => b.length - a.length).map(escape).join("|");
const FOLLOW = `[\\s.,!?;:)\\]}"']`;
const ON_SEND = new RegExp(`(^|\\s)(${ALTERNATION})(?=$|${FOLLOW})`, "g");
const WHILE_TYPING = new RegExp(`(^|\\s)(${ALTERNATION})(?=${FOLLOW})`, "g");

// Splits the text into pieces outside code (converted) and code (kept).
function mapOutsideCode(text: string, convert: (piece: string) => string): string {
  const code = /```[\s\S]*?(?:```|$)|`[^`\n]*`/g;
  let out = "";
  let last = 0;
  for (const match of text.matchAll(code)) {
    out += convert(text.slice(last, match.index)) + match[0];
    last = match.index! + match[0].length;
  }
  return out + convert(text.slice(last));
}

function replaceWith(pattern: RegExp) {
  return (piece: string) => piece.replace(pattern, (_all, lead: string, face: string) => lead + (EMOTICONS.get(face) ?? face));
}

/** The conversion applied to the text that is sent. */
export function convertEmoticons(text: string): string {
  return mapOutsideCode(text, replaceWith(ON_SEND));
}

/** The conversion applied while typing: only faces already followed by a blank or punctuation. */
export function convertWhileTyping(text: string): string {
  return mapOutsideCode(text, replaceWith(WHILE_TYPING));
}
