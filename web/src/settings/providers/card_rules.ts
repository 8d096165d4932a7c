// The rules behind what a provider card shows: the status a connection check
// gives, the label and key hint of a record, whether a preset is already on,
// which standby note applies and when the notices show.
import {
  displacedServer,
  PROVIDER_PRESETS,
  type DisplacedServer,
  type OpenAIEntry,
  type PersistedProviders,
  type ProviderConfig,
  type ProviderPreset,
} from "../../providers";
import { normalizedBase } from "../../providers/slot_handover";
import { DEFAULT_KEY_PLACEHOLDER, type CardStatus } from "./texts";

/** Not reachable → "failed"; reachable with no models → "no-models"; else "connected" (an unknown count too). */
export function statusFromCheck(reachable: boolean, modelCount?: number | null): CardStatus {
  if (!reachable) return "failed";
  return modelCount === 0 ? "no-models" : "connected";
}

const sameAddress = (a: string, b: string) => Boolean(a.trim()) && normalizedBase(a) === normalizedBase(b);

/** The OpenAI-compatible preset a server is, by name first, then by address. */
export function openaiPresetOf(server: { name: string; baseUrl: string }): ProviderPreset | undefined {
  const openai = PROVIDER_PRESETS.filter((preset) => preset.providerId === "openai");
  return openai.find((preset) => preset.name === server.name) ?? openai.find((preset) => sameAddress(preset.baseUrl, server.baseUrl));
}

const CUSTOM_LABEL = "Custom (OpenAI-compat)";

/** The card title of a fixed provider. */
export function cardLabel(config: ProviderConfig): string {
  if (config.id === "ollama" || config.id === "anthropic") {
    return PROVIDER_PRESETS.find((preset) => preset.id === config.id)?.name ?? config.name;
  }
  if (config.id === "openai") return openaiPresetOf(config)?.name ?? CUSTOM_LABEL;
  return config.name;
}

export function keyPlaceholder(config: ProviderConfig | OpenAIEntry): string {
  const preset =
    config.id === "anthropic" ? PROVIDER_PRESETS.find((candidate) => candidate.id === "anthropic") : openaiPresetOf(config);
  return preset?.placeholder ?? DEFAULT_KEY_PLACEHOLDER;
}

export function isLmStudio(server: { name: string; baseUrl: string }): boolean {
  return openaiPresetOf(server)?.id === "lmstudio";
}

/** Whether a preset's provider (or an enabled entry at its address) is already on. */
export function presetActive(preset: ProviderPreset, state: PersistedProviders): boolean {
  if (preset.providerId === "ollama" || preset.providerId === "anthropic") return Boolean(state.providers[preset.providerId]?.enabled);
  const slot = state.providers.openai;
  if (preset.managed) return Boolean(slot?.enabled && slot.managed);
  if (slot?.enabled && !slot.managed && sameAddress(preset.baseUrl, slot.baseUrl)) return true;
  return state.openaiEntries.some((entry) => entry.enabled && sameAddress(preset.baseUrl, entry.baseUrl));
}

export type StandbyNote = "switched-off" | "taken-over" | "occupant-off";

/** The standby card's server, when the slot has one different from its occupant. */
export function standbyServer(slot: ProviderConfig | undefined): DisplacedServer | null {
  return slot ? displacedServer(slot) : null;
}

export function standbyNote(slot: ProviderConfig, displaced: DisplacedServer): StandbyNote {
  if (!slot.enabled) return "occupant-off";
  return displaced.disabledByUser ? "switched-off" : "taken-over";
}

/** The slot is missing, or holds neither the engine nor a displaced engine, and the user kept the engine. */
export function engineMissing(state: PersistedProviders): boolean {
  if (state.engineOptedOut) return false;
  const slot = state.providers.openai;
  if (!slot) return true;
  return !slot.managed && !slot.displaced?.managed;
}

export type BackendNotice = "none-enabled" | "none-configured" | null;

export function backendNotice(state: PersistedProviders): BackendNotice {
  const fixed = Object.values(state.providers).filter(Boolean);
  if (fixed.some((config) => config.enabled) || state.openaiEntries.some((entry) => entry.enabled)) return null;
  return fixed.length + state.openaiEntries.length === 0 ? "none-configured" : "none-enabled";
}
