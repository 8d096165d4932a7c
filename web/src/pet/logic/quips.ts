// The keyword rules of "/pet/quips.json" and the picking of a remark. The file
// is made for editing, so everything here tolerates missing members.
export type QuipMood = "buddy" | "deadpan" | "menace";
export type MoodLines = Partial<Record<QuipMood, string[]>>;

export interface QuipTopic extends MoodLines {
  words?: string[];
}

export interface QuipFile {
  _about?: string;
  sensitive?: string[];
  slacker?: string[];
  topics?: Record<string, QuipTopic>;
  generic?: MoodLines;
}

export const MOOD_COLOURS: Record<QuipMood, string> = { buddy: "#3ddc97", deadpan: "#8a9099", menace: "#ff3b30" };

export interface TopicMatch {
  topic: string;
  hits: number;
  keyword: string; // the first keyword of the topic's list that matched, lower case
}

const patterns = new Map<string, RegExp>();

function escape(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

// Short keywords stand as whole words; longer ones only have to start a word,
// so a stem such as "procrastinat" also matches its longer forms.
function keywordPattern(keyword: string): RegExp {
  let pattern = patterns.get(keyword);
  if (!pattern) {
    const whole = keyword.replace(/\s/g, "").length <= 3;
    pattern = new RegExp(`(?<![\\p{L}\\p{N}])${escape(keyword)}${whole ? "(?![\\p{L}\\p{N}])" : ""}`, "iu");
    patterns.set(keyword, pattern);
  }
  return pattern;
}

export function keywordMatch(text: string, keyword: string): string | null {
  if (!keyword.trim()) return null;
  const found = keywordPattern(keyword).exec(text);
  return found ? found[0].toLowerCase() : null;
}

export function isSensitive(quips: QuipFile, text: string): boolean {
  const lower = text.toLowerCase();
  return (quips.sensitive ?? []).some((word) => word && lower.includes(word.toLowerCase()));
}

// The topic with the most matching keywords (each counted once); the earlier
// topic wins a tie.
export function matchTopic(quips: QuipFile, text: string): TopicMatch | null {
  let best: TopicMatch | null = null;
  for (const [topic, entry] of Object.entries(quips.topics ?? {})) {
    let hits = 0;
    let keyword = "";
    for (const word of new Set(entry.words ?? [])) {
      const found = keywordMatch(text, word);
      if (found === null) continue;
      hits += 1;
      if (!keyword) keyword = found;
    }
    if (hits > 0 && (!best || hits > best.hits)) best = { topic, hits, keyword };
  }
  return best;
}

// Temper starts at 0.45 and moves by a random step of up to ±0.2 per use.
export const START_TEMPER = 0.45;

export function nextTemper(temper: number, random: () => number): number {
  return Math.min(1, Math.max(0, temper + (random() * 2 - 1) * 0.2));
}

export function moodOf(temper: number): QuipMood {
  if (temper < 0.35) return "buddy";
  if (temper > 0.65) return "menace";
  return "deadpan";
}

export const RECENT_LINES = 8;
export const MIN_QUIP_TEXT = 12;

// A remark for a user's message, or null (too short, or nothing to say).
// `recent` holds the line templates used last; the caller remembers `template`.
export function pickQuipLine(quips: QuipFile, text: string, mood: QuipMood, recent: readonly string[], random: () => number): { template: string; text: string } | null {
  if (text.trim().length < MIN_QUIP_TEXT) return null;
  const match = matchTopic(quips, text);
  const lines = (match ? quips.topics?.[match.topic]?.[mood] : undefined) ?? quips.generic?.[mood] ?? [];
  const usable = lines.filter((line) => typeof line === "string" && line.trim());
  if (usable.length === 0) return null;
  const fresh = usable.filter((line) => !recent.slice(-RECENT_LINES).includes(line));
  const pool = fresh.length > 0 ? fresh : usable;
  const template = pool[Math.min(pool.length - 1, Math.floor(random() * pool.length))];
  return { template, text: template.split("{kw}").join(match?.keyword || "that") };
}

export function pickQuip(quips: QuipFile, text: string, mood: QuipMood, recent: readonly string[], random: () => number): string | null {
  return pickQuipLine(quips, text, mood, recent, random)?.text ?? null;
}
