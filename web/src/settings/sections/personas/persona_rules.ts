// The persona editor's fields and how they become what the settings store
// keeps: per-persona sampling and the reminder note with its depth.
import { sanitizeSampling } from "../../../chat/store/sampling";
import type { ConversationSampling } from "../../../chat/store/types";

export type SamplingKey = keyof ConversationSampling;

export interface SamplingField {
  key: SamplingKey;
  label: string;
  step: number;
  min: number;
  max: number;
}

export const PERSONA_SAMPLING_FIELDS: readonly SamplingField[] = [
  { key: "temperature", label: "Temperature", step: 0.05, min: 0, max: 2 },
  { key: "topP", label: "Top P", step: 0.01, min: 0, max: 1 },
  { key: "topK", label: "Top K", step: 1, min: 0, max: 1000 },
  { key: "minP", label: "Min P", step: 0.01, min: 0, max: 1 },
  { key: "maxTokens", label: "Max tokens", step: 128, min: 0, max: 1_000_000 },
  { key: "repeatPenalty", label: "Repeat penalty", step: 0.01, min: 0, max: 2 },
  { key: "presencePenalty", label: "Presence penalty", step: 0.05, min: -2, max: 2 },
  { key: "frequencyPenalty", label: "Frequency penalty", step: 0.05, min: -2, max: 2 },
  { key: "dryMultiplier", label: "DRY multiplier", step: 0.05, min: 0, max: 5 },
];

export const DEFAULT_REMINDER_DEPTH = 4;
export const MAX_REMINDER_DEPTH = 50;

export type SamplingDraft = Partial<Record<SamplingKey, string>>;

const WHOLE_KEYS = new Set<SamplingKey>(["topK", "maxTokens"]);

/** The typed sampling fields as stored sampling; nothing when no field holds a usable number. */
export function samplingFromDraft(draft: SamplingDraft): ConversationSampling | undefined {
  const numbers: Record<string, number> = {};
  for (const { key } of PERSONA_SAMPLING_FIELDS) {
    const text = draft[key]?.trim();
    if (!text) continue;
    const value = Number(text);
    if (!Number.isFinite(value)) continue;
    numbers[key] = WHOLE_KEYS.has(key) ? Math.trunc(value) : value;
  }
  const clean = sanitizeSampling(numbers);
  return Object.keys(clean).length > 0 ? clean : undefined;
}

/** Stored sampling back as field texts, for editing. */
export function draftFromSampling(sampling: unknown): SamplingDraft {
  const clean = sanitizeSampling(sampling);
  const draft: SamplingDraft = {};
  for (const key of Object.keys(clean) as SamplingKey[]) draft[key] = String(clean[key]);
  return draft;
}

/** The reminder as stored: nothing for a blank note, else the trimmed note and a depth within 0–50. */
export function reminderFromDraft(note: string, depth: string): { note: string; noteDepth: number } | undefined {
  const text = note.trim();
  if (!text) return undefined;
  const typed = depth.trim() === "" ? Number.NaN : Number(depth);
  const noteDepth = Number.isFinite(typed) ? Math.min(MAX_REMINDER_DEPTH, Math.max(0, Math.round(typed))) : DEFAULT_REMINDER_DEPTH;
  return { note: text, noteDepth };
}

export const PERSONA_ICON_NAMES = [
  "Bot",
  "Code",
  "Feather",
  "BarChart3",
  "Zap",
  "User",
  "Globe",
  "Shield",
  "Flame",
  "Skull",
  "GraduationCap",
  "Sword",
  "Clock",
  "Laugh",
  "Crown",
  "Brain",
  "Anchor",
  "HelpCircle",
  "Sparkles",
  "Heart",
  "MessageCircle",
  "Search",
  "Mic",
] as const;

export type PersonaIconName = (typeof PERSONA_ICON_NAMES)[number];

/** The icon a persona's tile shows; an unknown name shows "Bot". */
export function personaIconName(icon: unknown): PersonaIconName {
  return typeof icon === "string" && (PERSONA_ICON_NAMES as readonly string[]).includes(icon) ? (icon as PersonaIconName) : "Bot";
}

/** The tile's picture: only a data URL of an image counts. */
export function personaImage(imageDataUrl: unknown): string | null {
  return typeof imageDataUrl === "string" && imageDataUrl.startsWith("data:image/") ? imageDataUrl : null;
}
