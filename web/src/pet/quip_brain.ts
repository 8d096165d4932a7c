// The quip bubbles' decisions: silence after a sensitive word, the 75 s and
// 0.55 rules, the mood's temper and the last eight lines.
import { START_TEMPER, isSensitive, moodOf, nextTemper, pickQuipLine, type QuipFile, type QuipMood } from "./logic/quips";

export const SILENCE_MS = 10 * 60_000;
export const QUIP_GAP_MS = 75_000;
export const QUIP_CHANCE = 0.55;

export interface QuipContext {
  visible: boolean;
  dialogOpen: boolean;
}

export class QuipBrain {
  temper = START_TEMPER;
  silencedUntil = 0;
  lastQuipAt = -Infinity;
  recent: string[] = [];

  constructor(private readonly random: () => number = Math.random) {}

  silenced(now: number): boolean {
    return now < this.silencedUntil;
  }

  // Reads a sensitive word (and starts the silence); true when it did.
  checkSensitive(quips: QuipFile, text: string, now: number): boolean {
    if (!isSensitive(quips, text)) return false;
    this.silencedUntil = now + SILENCE_MS;
    return true;
  }

  nextMood(): QuipMood {
    this.temper = nextTemper(this.temper, this.random);
    return moodOf(this.temper);
  }

  remember(line: string): void {
    this.recent.push(line);
    if (this.recent.length > 8) this.recent.shift();
  }

  // A remark for a new user message, or null.
  react(quips: QuipFile, text: string, now: number, context: QuipContext): { line: string; mood: QuipMood } | null {
    if (this.checkSensitive(quips, text, now) || this.silenced(now)) return null;
    if (!context.visible || context.dialogOpen || now - this.lastQuipAt < QUIP_GAP_MS) return null;
    if (this.random() >= QUIP_CHANCE) return null;
    const mood = this.nextMood();
    const picked = pickQuipLine(quips, text, mood, this.recent, this.random);
    if (!picked) return null;
    this.lastQuipAt = now;
    this.remember(picked.template);
    return { line: picked.text, mood };
  }
}

let cached: Promise<QuipFile> | null = null;

// "/pet/quips.json", read once; a missing or broken file means no remarks.
export function loadQuips(): Promise<QuipFile> {
  cached ??= fetch("/pet/quips.json")
    .then((response) => (response.ok ? response.json() : {}))
    .catch(() => ({}));
  return cached;
}
