// Veltites, their jobs and inbox items: shapes, limits, looks and the texts
// derived from them.

export interface Veltite {
  id: string;
  name: string;
  color: string;
  emoji: string;
  personality: string;
  traits: string[];
  description: string;
  instructions: string;
  web: boolean;
  notes: string[];
  starters: string[];
  mcpServerIds: string[];
}

export type ScheduleKind = "none" | "once" | "hourly" | "daily" | "weekdays" | "weekly";

export interface Schedule {
  kind: ScheduleKind;
  at?: string;
  every?: number;
  time?: string;
  dow?: number;
}

export interface Job {
  id: string;
  bot: string;
  task: string;
  sched: Schedule;
  web: boolean;
  agent: boolean;
  enabled: boolean;
}

export interface InboxItem {
  id: string;
  bot: string;
  at: string | number;
  text: string;
  read: boolean;
}

export const LIMITS = {
  emoji: 8,
  description: 160,
  instructions: 6000,
  note: 200,
  notesInPrompt: 20,
  traits: 5,
  starters: 4,
  starter: 120,
  taskMin: 3,
  taskMax: 1500,
} as const;

export const DEFAULT_EMOJI = "🤖";
export const DEFAULT_TIME = "08:00";
export const DEFAULT_EVERY = 3;
export const HOURLY_CHOICES = [1, 2, 3, 4, 6, 12] as const;
export const DAY_NAMES = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"] as const;

export const COLOURS: readonly { name: string; label: string; filter: string }[] = [
  { name: "red", label: "Red", filter: "none" },
  { name: "orange", label: "Orange", filter: "hue-rotate(28deg) saturate(1.1)" },
  { name: "gold", label: "Gold", filter: "hue-rotate(48deg) saturate(1.2) brightness(1.1)" },
  { name: "green", label: "Green", filter: "hue-rotate(118deg)" },
  { name: "teal", label: "Teal", filter: "hue-rotate(165deg)" },
  { name: "blue", label: "Blue", filter: "hue-rotate(205deg)" },
  { name: "purple", label: "Purple", filter: "hue-rotate(265deg)" },
  { name: "pink", label: "Pink", filter: "hue-rotate(322deg) saturate(1.1)" },
  { name: "mono", label: "Silver", filter: "grayscale(1) contrast(1.15) brightness(1.25)" },
];

export const PERSONALITIES: readonly { label: string; description: string }[] = [
  { label: "Sassy", description: "witty, quick and a little sarcastic" },
  { label: "Wise", description: "calm, thoughtful and patient" },
  { label: "Hyper", description: "excitable, fast and full of energy" },
  { label: "Chill", description: "laid-back and easygoing" },
  { label: "Grumpy", description: "grumpy on the surface but secretly caring" },
  { label: "Poetic", description: "dreamy and lyrical, fond of a good metaphor" },
  { label: "Serious", description: "professional, focused and precise" },
  { label: "Goofy", description: "silly and playful, loves jokes and puns" },
  { label: "Heroic", description: "bold, dramatic and encouraging" },
  { label: "Mysterious", description: "cryptic and dry, fond of hints" },
];

export const TRAITS = [
  "Funny",
  "Brief",
  "Detailed",
  "Encouraging",
  "Curious",
  "Blunt",
  "Nerdy",
  "Patient",
  "Bossy",
  "Shy",
  "Loyal",
  "Creative",
  "Cautious",
  "Playful",
] as const;

export const EMOJI_CHOICES = ["🤖", "💵", "🧾", "📣", "🔎", "📝", "💰", "🧳", "🏡", "🗓️", "✍️", "📚", "🍳", "💪", "🗣️"] as const;

/** "c", the time in base 36 and five random base-36 characters. */
export function newCloudId(now: number = Date.now(), random: () => number = Math.random): string {
  let tail = "";
  for (let index = 0; index < 5; index += 1) tail += Math.floor(random() * 36).toString(36);
  return `c${now.toString(36)}${tail}`;
}

export function newVeltite(): Veltite {
  return {
    id: newCloudId(),
    name: "",
    color: "red",
    emoji: DEFAULT_EMOJI,
    personality: "",
    traits: [],
    description: "",
    instructions: "",
    web: true,
    notes: [],
    starters: [],
    mcpServerIds: [],
  };
}

export function newJob(bot: string): Job {
  return { id: newCloudId(), bot, task: "", sched: { kind: "daily", time: DEFAULT_TIME }, web: true, agent: false, enabled: true };
}

/** A schedule of the new kind, starting again from 08:00 and every 3 hours. */
export function scheduleOfKind(kind: ScheduleKind): Schedule {
  switch (kind) {
    case "hourly":
      return { kind, every: DEFAULT_EVERY };
    case "daily":
    case "weekdays":
      return { kind, time: DEFAULT_TIME };
    case "weekly":
      return { kind, time: DEFAULT_TIME, dow: 1 };
    default:
      return { kind };
  }
}

/** One remembered note: white space collapsed, at most 200 characters; null when empty. */
export function cleanNote(text: string): string | null {
  const note = text.replace(/\s+/g, " ").trim().slice(0, LIMITS.note);
  return note ? note : null;
}

export function toggleTrait(traits: readonly string[], trait: string): string[] {
  if (traits.includes(trait)) return traits.filter((item) => item !== trait);
  return traits.length >= LIMITS.traits ? [...traits] : [...traits, trait];
}

/** The Veltite as it is saved: every field inside its limits. */
export function limitVeltite(bot: Veltite): Veltite {
  return {
    ...bot,
    name: bot.name.trim(),
    emoji: Array.from(bot.emoji.trim()).slice(0, LIMITS.emoji).join("") || DEFAULT_EMOJI,
    description: bot.description.replace(/[\r\n]+/g, " ").slice(0, LIMITS.description),
    instructions: bot.instructions.slice(0, LIMITS.instructions),
    traits: bot.traits.slice(0, LIMITS.traits),
    notes: bot.notes.map(cleanNote).filter((note): note is string => note !== null),
    starters: bot.starters
      .map((starter) => starter.trim().slice(0, LIMITS.starter))
      .filter(Boolean)
      .slice(0, LIMITS.starters),
  };
}

export function canSaveJob(job: Pick<Job, "task">): boolean {
  return job.task.trim().length >= LIMITS.taskMin;
}

// ---- looks ----------------------------------------------------------------------

function hexToHsl(hex: string): { h: number; s: number; l: number } | null {
  const match = /^#([0-9a-f]{6})$/i.exec(hex.trim());
  if (!match) return null;
  const value = parseInt(match[1], 16);
  const r = ((value >> 16) & 255) / 255;
  const g = ((value >> 8) & 255) / 255;
  const b = (value & 255) / 255;
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  const d = max - min;
  if (d === 0) return { h: 0, s: 0, l };
  const s = d / (1 - Math.abs(2 * l - 1));
  let h: number;
  if (max === r) h = ((g - b) / d) % 6;
  else if (max === g) h = (b - r) / d + 2;
  else h = (r - g) / d + 4;
  h *= 60;
  if (h < 0) h += 360;
  return { h, s, l };
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

/** The filter that tints the red logo towards a custom "#rrggbb" colour. */
export function customColourFilter(hex: string): string | null {
  const hsl = hexToHsl(hex);
  if (!hsl) return null;
  const { h, s, l } = hsl;
  if (s < 0.12) return `grayscale(1) contrast(1.15) brightness(${(0.45 + 1.6 * l).toFixed(2)})`;
  return `hue-rotate(${Math.round(h - 4)}deg) saturate(${(0.5 + 0.8 * s).toFixed(2)}) brightness(${clamp(0.55 + 1.1 * l, 0.5, 1.6).toFixed(2)})`;
}

export function colourFilter(color: string): string {
  const named = COLOURS.find((entry) => entry.name === color);
  if (named) return named.filter;
  return customColourFilter(color) ?? COLOURS[0].filter;
}

// ---- texts ----------------------------------------------------------------------

function localDateTime(at: string | number): string | null {
  const date = new Date(at);
  if (Number.isNaN(date.getTime())) return null;
  return date.toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
}

export function scheduleText(sched: Schedule | undefined): string {
  const time = sched?.time || DEFAULT_TIME;
  switch (sched?.kind) {
    case "once": {
      const when = sched.at ? localDateTime(sched.at) : null;
      return when ? `Once, ${when}` : "Once";
    }
    case "hourly":
      return `Every ${sched.every ?? DEFAULT_EVERY}h`;
    case "daily":
      return `Daily, ${time}`;
    case "weekly":
      return `Weekly, ${DAY_NAMES[sched.dow ?? 1] ?? DAY_NAMES[1]} ${time}`;
    case "weekdays":
      return `Weekdays, ${time}`;
    default:
      return "Runs on request";
  }
}

export function jobRowText(job: Job): string {
  let text = scheduleText(job.sched);
  if (job.web) text += " · checks the web";
  if (job.agent) text += " · research mode";
  if (!job.enabled) text += " · paused";
  return text;
}

/** The system prompt of a chat with a Veltite: the base prompt, then who it is. */
export function veltiteSystemPrompt(base: string, bot: Veltite): string {
  let prompt = `${base} You are "${bot.name.trim()}", a Veltite: a small, loyal helper made by Velto, the first and original of the Veltos, whom you call Master Velto. Mention him only now and then, and only when it feels natural.`;
  const personality = PERSONALITIES.find((entry) => entry.label.toLowerCase() === bot.personality.trim().toLowerCase());
  if (personality) {
    prompt += ` Your personality is ${personality.label.toLowerCase()}: ${personality.description}. Let it show in how you talk, without ever getting in the way of being useful.`;
  }
  if (bot.traits.length > 0) {
    prompt += ` Your traits and interests: ${bot.traits.join(", ")}. Let them colour how you talk, and bring up the interests naturally.`;
  }
  if (bot.notes.length > 0) {
    prompt += ` What you remember about this person (use it naturally, never recite it): ${bot.notes.slice(0, LIMITS.notesInPrompt).join("; ")}.`;
  }
  if (bot.description.trim()) prompt += ` Your job: ${bot.description.trim()}.`;
  if (bot.instructions.trim()) prompt += ` Your instructions from the person who made you: ${bot.instructions.trim()}`;
  return prompt;
}
