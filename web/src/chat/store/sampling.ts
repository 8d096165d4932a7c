// Sampling values of a request: the per-conversation values with their
// limits, and the resolution from conversation, persona preset, settings and
// defaults to the options a chat client receives.
import type { ConversationSampling } from "./types";

export const SAMPLING_LIMITS: Readonly<Record<keyof ConversationSampling, readonly [number, number]>> = Object.freeze({
  temperature: [0, 2],
  topP: [0, 1],
  maxTokens: [0, 1_000_000],
  topK: [0, 1000],
  minP: [0, 1],
  repeatPenalty: [0, 2],
  presencePenalty: [-2, 2],
  frequencyPenalty: [-2, 2],
  dryMultiplier: [0, 5],
});

const WHOLE_NUMBER_KEYS = new Set<keyof ConversationSampling>(["maxTokens", "topK"]);

export const SAMPLING_KEYS = Object.keys(SAMPLING_LIMITS) as (keyof ConversationSampling)[];
export const EXTRA_SAMPLING_KEYS = [
  "topK",
  "minP",
  "repeatPenalty",
  "presencePenalty",
  "frequencyPenalty",
  "dryMultiplier",
] as const satisfies readonly (keyof ConversationSampling)[];

export const DEFAULT_TEMPERATURE = 0.7;
export const DEFAULT_TOP_P = 0.9;
export const DEFAULT_MAX_TOKENS = 0;

// Keeps the known keys with finite numbers, clamped into their limits.
export function sanitizeSampling(value: unknown): ConversationSampling {
  const out: ConversationSampling = {};
  if (!value || typeof value !== "object") return out;
  const record = value as Record<string, unknown>;
  for (const key of SAMPLING_KEYS) {
    const raw = record[key];
    if (typeof raw !== "number" || !Number.isFinite(raw)) continue;
    const [low, high] = SAMPLING_LIMITS[key];
    const clamped = Math.min(high, Math.max(low, raw));
    out[key] = WHOLE_NUMBER_KEYS.has(key) ? Math.round(clamped) : clamped;
  }
  return out;
}

export interface SamplingSettings {
  temperature?: number;
  topP?: number;
  topK?: number;
  maxTokens?: number;
}

// What a request carries: the conversation's own fields, resolved.
export type RequestSampling = ConversationSampling;

function finite(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
}

// The values sent with one request. `preset` is the persona preset in force
// (see `personaPresetFor`).
export function resolveRequestSampling(
  conversation: ConversationSampling | undefined,
  preset: ConversationSampling | undefined,
  settings: SamplingSettings | undefined,
): RequestSampling {
  const own = sanitizeSampling(conversation);
  const persona = sanitizeSampling(preset);
  const pick = (key: "temperature" | "topP" | "maxTokens", fallback: number): number =>
    own[key] ?? persona[key] ?? finite(settings?.[key]) ?? fallback;
  const temperature = pick("temperature", DEFAULT_TEMPERATURE);
  const topP = pick("topP", DEFAULT_TOP_P);
  const maxTokens = pick("maxTokens", DEFAULT_MAX_TOKENS);
  const out: RequestSampling = {};
  if (temperature !== DEFAULT_TEMPERATURE) out.temperature = temperature;
  if (topP !== DEFAULT_TOP_P) out.topP = topP;
  if (maxTokens > 0) out.maxTokens = maxTokens;
  for (const key of EXTRA_SAMPLING_KEYS) {
    const value = own[key] ?? persona[key];
    if (value !== undefined) out[key] = value;
  }
  if (out.topK === undefined) {
    const topK = finite(settings?.topK);
    if (topK !== undefined) out.topK = topK;
  }
  return out;
}

interface PresetSource {
  personaEnabled?: boolean;
  personaId?: string;
  groupModels?: string[];
  groupPersonas?: Record<string, string>;
}

interface PersonaWithSampling {
  id: string;
  sampling?: unknown;
}

// The persona preset of a request: the model's group persona in a group chat,
// else the conversation's persona while personas are on.
export function personaPresetFor(
  conversation: PresetSource | undefined,
  model: string,
  personas: readonly PersonaWithSampling[],
): ConversationSampling | undefined {
  if (!conversation) return undefined;
  let personaId: string | undefined;
  if ((conversation.groupModels?.length ?? 0) >= 2) personaId = conversation.groupPersonas?.[model];
  else if (conversation.personaEnabled) personaId = conversation.personaId;
  if (!personaId) return undefined;
  const persona = personas.find((entry) => entry.id === personaId);
  return persona?.sampling ? sanitizeSampling(persona.sampling) : undefined;
}
