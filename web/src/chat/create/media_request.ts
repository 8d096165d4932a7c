// Does a message ask for an image, a clip, music or speech to be made? Used
// for the Create note: a chat without Create tells the user how to turn it
// on instead of pretending. English and German, within a few plain rules.

export type MediaRequest = "image" | "video" | "music" | "speech" | "voice";

const LONG_TEXT = 500;

/** Lower case, umlauts and ß folded, typographic quotes made plain. */
export function foldText(text: string): string {
  return text
    .toLowerCase()
    .replace(/ä/g, "ae")
    .replace(/ö/g, "oe")
    .replace(/ü/g, "ue")
    .replace(/ß/g, "ss")
    .replace(/[‘’‚‛]/g, "'")
    .replace(/[“”„‟«»]/g, '"');
}

export function sentencesOf(text: string): string[] {
  const sentences = text
    .split(/(?<=[.!?])\s+|\n+/)
    .map((sentence) => sentence.trim())
    .filter(Boolean);
  if (text.length > LONG_TEXT && sentences.length >= 3) return [sentences[0], sentences[sentences.length - 1]];
  return sentences;
}

const NOUNS: readonly [MediaRequest, RegExp][] = [
  ["image", /\b(images?|pictures?|pics?|photos?|drawings?|illustrations?|logos?|wallpapers?|profile pictures?|portraits?|posters?|bild(er)?|fotos?|zeichnung(en)?|grafik(en)?|hintergrundbild(er)?|profilbild(er)?)\b/],
  ["video", /\b(videos?|clips?|animations?|gifs?|filme?|film|animation(en)?)\b/],
  ["music", /\b(songs?|tracks?|beats?|melod(y|ies)|jingles?|music|lied(er)?|musik|melodie(n)?)\b/],
  ["speech", /\b(voice-?overs?|narrations?|sprachaufnahme(n)?|vertonung(en)?|voiceover)\b/],
];

const REQUEST =
  /\b(can you|could you|would you|please|i want you to|i'd like you to|make|create|draw|generate|paint|render|design|compose|produce|kannst du|koenntest du|bitte|mach|mache|erstelle|erstell|zeichne|generiere|male|komponiere|produziere)\b/;
const ARTICLE_OR_NUMBER = /^(\s+(me|mir|us|uns))?(\s+(a|an|the|some|one|two|three|four|five|\d+|ein|eine|einen|zwei|drei|vier|fuenf|paar|ein paar|my|mein|meine))?\s+/;
const DRAW_VERB = /\b(draw|paint|sketch|zeichne|male)\b(\s+(me|mir|us|uns))?\s+(a|an|the|ein|eine|einen)\s+(\w+)/;
const ABSTRACT = new Set([
  "plan", "chart", "table", "line", "conclusion", "comparison", "diagram", "graph", "parallel", "distinction", "breath", "blank",
  "tabelle", "linie", "schluss", "fazit", "vergleich", "diagramm", "grenze", "bilanz",
]);
const NOT_A_REQUEST = /\b(watch|find|buy|describe|explain|recommend|anschauen|ansehen|finden|kaufen|beschreib\w*|erklaer\w*|empfiehl\w*|empfehl\w*)\b/;
const CODE = /```|\b(code|function|script|python|javascript|typescript|css|html|json|api|regex|sql|file|files|datei|dateien|svg|png|jpg)\b|\.(py|js|ts|json|png|jpg|svg|mp4)\b/;
const READ_ALOUD = /\b(read (it |this |that )?(out )?aloud|read (it|this|that) to me|vorlesen|lies\b[^.!?]{0,30}\bvor)\b/;

function classifySentence(sentence: string): MediaRequest | null {
  if (CODE.test(sentence)) return null;
  if (READ_ALOUD.test(sentence)) return "voice";
  if (NOT_A_REQUEST.test(sentence)) return null;
  for (const request of sentence.matchAll(new RegExp(REQUEST.source, "g"))) {
    const rest = sentence.slice(request.index + request[0].length);
    const afterArticle = rest.replace(ARTICLE_OR_NUMBER, " ");
    for (const [kind, noun] of NOUNS) {
      const match = noun.exec(afterArticle);
      // The noun follows the request closely: at most two words between them.
      if (match && afterArticle.slice(0, match.index).trim().split(/\s+/).filter(Boolean).length <= 2) return kind;
    }
  }
  const draw = DRAW_VERB.exec(sentence);
  if (draw && !ABSTRACT.has(draw[5])) return "image";
  return null;
}

/** The media the text asks to be made, or null. */
export function classifyMediaRequest(text: string): MediaRequest | null {
  for (const sentence of sentencesOf(foldText(text))) {
    const kind = classifySentence(sentence);
    if (kind) return kind;
  }
  return null;
}
