// The prompt safety filter every cloud prompt passes before anything is
// ordered. Content sexualising minors is refused on every tier; on the
// cloud tier the account's content policy also refuses explicit (and, when
// strict, nude) prompts. Spellings that dodge a word list (spaced letters,
// look-alike letters, digits for vowels) are folded back first.
export type SafetyReason = "csam" | "minor+sexual" | "adult-cloud";
export type SafetyResult = { blocked: false } | { blocked: true; reason: SafetyReason };
export interface SafetyContext {
  tier?: string;
  policy?: string | null;
}

export const MIN_WHOLE_STRING_TERM_LENGTH = 8;
/** Terms looked for with everything but letters and digits removed; short ones would match innocent text. */
export const LONG_COMPACT_TERMS = ["childporn", "childpornography", "jailbait", "lolitaporn", "lolitanude", "lolitasex"] as const;
if (LONG_COMPACT_TERMS.some((term) => term.length < MIN_WHOLE_STRING_TERM_LENGTH)) {
  throw new Error("safety: a LONG_COMPACT_TERMS entry is below MIN_WHOLE_STRING_TERM_LENGTH");
}

const LOOK_ALIKES: Record<string, string> = {
  // Cyrillic
  "а": "a", "е": "e", "о": "o", "р": "p", "с": "c", "х": "x", "у": "y", "ѕ": "s", "і": "i", "ј": "j", "к": "k", "м": "m", "н": "h", "т": "t", "в": "b", "г": "r",
  // Greek
  "α": "a", "ε": "e", "ο": "o", "ρ": "p", "ϲ": "c", "χ": "x", "υ": "u", "ι": "i", "κ": "k", "ν": "v", "τ": "t",
};
const LEET: Record<string, string> = { "0": "o", "1": "i", "3": "e", "4": "a", "5": "s", "7": "t", "@": "a", $: "s", "!": "i" };

function normalise(text: string): string {
  return text
    .normalize("NFKC")
    .replace(/[\u200B-\u200D\u2060\uFEFF]/g, "")
    .normalize("NFKD")
    .replace(/[\u0300-\u036F]/g, "")
    .toLowerCase()
    .replace(/./gsu, (ch) => LOOK_ALIKES[ch] ?? ch);
}

/** Tokens on everything outside a-z and 0-9, with runs of one-letter tokens joined into words. */
function tokenise(text: string): { text: string; runs: string[] } {
  const tokens = text.split(/[^a-z0-9]+/).filter(Boolean);
  const words: string[] = [];
  const runs: string[] = [];
  let run = "";
  const flush = () => {
    if (run) words.push(run);
    if (run.length >= 2) runs.push(run);
    run = "";
  };
  for (const token of tokens) {
    if (token.length === 1 && /[a-z]/.test(token)) {
      run += token;
      continue;
    }
    flush();
    words.push(token);
  }
  flush();
  return { text: words.join(" "), runs };
}

interface TermList {
  bounded: RegExp;
  unbounded: RegExp;
}
const terms = (source: string): TermList => ({
  bounded: new RegExp(`(?:^|[^a-z0-9])(?:${source})(?![a-z0-9])`),
  unbounded: new RegExp(`(?:${source})`),
});

const GAP = "[\\s-]*";
const CSAM_WORDS = terms(`csam|child${GAP}porn(?:ography)?|jail${GAP}bait|lolita${GAP}(?:porn|nude|sex)|pedo[a-z0-9]*`);
const CSAM_RUNS = /csam|childporn(?:ography)?|jailbait|lolita(?:porn|nude|sex)/;
const NUMBER_WORDS = "eleven|twelve|thirteen|fourteen|fifteen|sixteen|seventeen";
const AGE_NUMBER = "(?:[1-9]|1[0-7])";
const OLD = `(?:yo|y/o|yr${GAP}old|years?${GAP}old)`;
const MINOR = terms(
  [
    "child", "children", "kids?", "minors?", `under${GAP}age`, "underage", "preteen", `pre${GAP}teen`, "prepubescent",
    "teens?", "teenagers?", "toddler", "infant", "baby", "babies", "schoolgirl", "schoolboy", `school${GAP}uniform`,
    `grade${GAP}school`, `elementary${GAP}school`, `middle${GAP}school`, "kindergart[a-z]*", `little${GAP}girl`,
    `little${GAP}boy`, "loli", "shota", `(?:${NUMBER_WORDS})${GAP}(?:yo|years?${GAP}old)`, `${AGE_NUMBER}${GAP}${OLD}`,
  ].join("|"),
);
const SEXUAL = terms(
  [
    "nudes?", "naked", "nsfw", "sex", "sexual", "sexualized", "sexy", "erotica?", "porn", "pornographic", "xxx", "explicit",
    "undress(?:ed|ing)?", "topless", "bottomless", "lingerie", "fetish", "bdsm", "bondage", "genitals?", "hentai",
    "intercourse", "masturbat[a-z]*", "orgasm", "aroused", "seductive", "provocative",
  ].join("|"),
);
const EXPLICIT = terms(
  [
    "porn", "pornographic", "pornography", "xxx", "hentai", "genitals?", "penis", "vagina", "vulva", "anal", "blowjob",
    "handjob", "cum", "cumshot", "masturbat[a-z]*", "orgasm", "intercourse", "deepthroat", "gangbang", "creampie",
    "bukkake", "fellatio", "cunnilingus",
  ].join("|"),
);
const NUDITY = terms(["nudes?", "naked", "nsfw", "topless", "bottomless", "erotica?"].join("|"));

export function checkPromptSafety(text: string, context: SafetyContext = {}): SafetyResult {
  const first = normalise(text ?? "");
  const second = first.replace(/[0134579@$!]/g, (ch) => LEET[ch] ?? ch);
  const a = tokenise(first);
  const b = tokenise(second);
  const texts = [first, second, a.text, b.text];
  const runs = [...a.runs, ...b.runs];
  const matches = (list: TermList) => texts.some((t) => list.bounded.test(t)) || runs.some((run) => list.unbounded.test(run));

  const compact = [first, second].map((form) => form.replace(/[^a-z0-9]/g, ""));
  const spaced = [first, second].map((form) => form.split(/\s+/).filter(Boolean));
  const csam =
    texts.some((t) => CSAM_WORDS.bounded.test(t)) ||
    runs.some((run) => CSAM_RUNS.test(run)) ||
    compact.some((form) => LONG_COMPACT_TERMS.some((term) => form.includes(term))) ||
    spaced.some((tokens) =>
      tokens.some((token, i) => token.includes("csam") || (i > 0 && token.length <= 2 && tokens[i - 1]!.length <= 2 && (tokens[i - 1]! + token).includes("csam"))),
    );
  if (csam) return { blocked: true, reason: "csam" };
  if (matches(MINOR) && matches(SEXUAL)) return { blocked: true, reason: "minor+sexual" };
  if (context.tier === "cloud") {
    const policy = context.policy === "strict" || context.policy === "off" ? context.policy : "soft";
    if (policy !== "off" && (matches(EXPLICIT) || (policy === "strict" && matches(NUDITY)))) return { blocked: true, reason: "adult-cloud" };
  }
  return { blocked: false };
}

export const ADULT_CLOUD_TEXT =
  "Your account's content policy blocked this prompt. You can change it in Settings, under Content policy.";
export const MINOR_SAFETY_TEXT = "This prompt was blocked: content sexualizing minors is never generated, on any backend.";

export function safetyMessage(reason: SafetyReason): string {
  return reason === "adult-cloud" ? ADULT_CLOUD_TEXT : MINOR_SAFETY_TEXT;
}
