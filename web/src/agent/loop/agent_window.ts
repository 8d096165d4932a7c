// How much the agent may send per call: its context window (agent turns load
// Ollama models with the larger agent window), the send budget left after the
// previous call's tool schemas and the persona note, and the sampling values.
import { getModelContextInfoCached } from "../../backends/ollama/context";
import { windowForClass } from "../../bridge/local_transport";
import { getProviderForModel } from "../../chat/clients";
import { contextBackendOf } from "../../chat/context/context_backend";
import { estimateTokens } from "../../chat/context/token_estimate";
import { personaPresetFor, resolveRequestSampling, type Conversation, type RequestSampling } from "../../chat/store";
import { sendBudgetFor } from "../../chat/send/plain_turn";
import { loadedContextLength } from "../../providers";
import { useSettingsStore } from "../../stores/settings_store";

export const AGENT_MIN_WINDOW = 8192;
export const MIN_AGENT_SEND_BUDGET = 4096;
export const SMALL_MODEL_MAX_TEMPERATURE = 0.3;
export const SMALL_MODEL_MEMORY_WINDOW = 4096;

const positive = (value: unknown): number | undefined =>
  typeof value === "number" && Number.isFinite(value) && value > 0 ? Math.floor(value) : undefined;

export interface WindowFacts {
  /** The setting `contextWindowOverride`. */
  override?: number;
  ollama: boolean;
  /** The Ollama model's maximum window, when known. */
  ollamaModelMax?: number;
  /** The model's window as its provider reports it, when known. */
  modelWindow?: number;
  /** What an OpenAI-style server has loaded for the model, when it says. */
  loadedWindow?: number;
}

/** The agent's window from what is known about the model. */
export function agentWindowFrom(facts: WindowFacts): number {
  const override = positive(facts.override);
  if (override) return override;
  if (facts.ollama) return windowForClass("agent", positive(facts.ollamaModelMax) ?? 0);
  const known = positive(facts.modelWindow);
  if (!known) return AGENT_MIN_WINDOW;
  const window = Math.max(known, AGENT_MIN_WINDOW);
  const loaded = positive(facts.loadedWindow);
  return loaded && loaded < window ? loaded : window;
}

/** The context window of an agent run with `model`; never throws. */
export async function agentContextWindow(model: string): Promise<number> {
  const facts: WindowFacts = { override: useSettingsStore.getState().settings.contextWindowOverride, ollama: false };
  try {
    if (positive(facts.override)) return agentWindowFrom(facts);
    const backend = contextBackendOf(model);
    if (backend.kind === "ollama") {
      const info = await getModelContextInfoCached(backend.modelId).catch(() => null);
      return agentWindowFrom({ ...facts, ollama: true, ollamaModelMax: info?.known ? info.max : undefined });
    }
    const { provider, modelId } = getProviderForModel(model);
    facts.modelWindow = await provider.getContextLength(modelId).catch(() => undefined);
    if (backend.target && backend.kind !== "cloud") {
      facts.loadedWindow = await loadedContextLength(backend.target, backend.modelId).catch(() => undefined);
    }
  } catch {
    // nothing known: the floor below
  }
  return agentWindowFrom(facts);
}

/**
 * The send budget of one call: the model's budget less the tool schemas of
 * the previous call (never below 4096 nor above the budget itself), less the
 * persona note (at least 1 remains).
 */
export function budgetAfterSchemas(full: number, previousSchemaTokens: number, noteTokens: number): number {
  const afterSchemas = Math.min(full, Math.max(MIN_AGENT_SEND_BUDGET, full - Math.max(0, previousSchemaTokens)));
  return Math.max(1, afterSchemas - Math.max(0, noteTokens));
}

export function agentSendBudget(model: string, window: number, previousSchemaTokens: number, noteTokens: number): number {
  return budgetAfterSchemas(sendBudgetFor(model, window), previousSchemaTokens, noteTokens);
}

/** Tokens of the tool schemas a call sends natively (prompt-based tools ride in the system prompt). */
export function schemaTokens(schemas: readonly unknown[]): number {
  return schemas.length ? estimateTokens(JSON.stringify(schemas)) : 0;
}

/** The author's note of the conversation's persona, when personas are on and it has one. */
export function personaNoteTokens(conversation: Pick<Conversation, "personaEnabled" | "personaId">): number {
  if (!conversation.personaEnabled || !conversation.personaId) return 0;
  const persona = useSettingsStore.getState().personas.find((entry) => entry.id === conversation.personaId);
  const note = typeof persona?.note === "string" ? persona.note.trim() : "";
  return note ? estimateTokens(note) : 0;
}

/** The sampling of an agent call: the conversation's or persona's preset with topK; small models at most 0.3. */
export function agentSampling(conversation: Conversation, model: string): RequestSampling {
  const state = useSettingsStore.getState();
  const sampling = resolveRequestSampling(conversation.sampling, personaPresetFor(conversation, model, state.personas), state.settings);
  if (state.settings.smallModelMode) sampling.temperature = Math.min(sampling.temperature ?? 0.7, SMALL_MODEL_MAX_TEMPERATURE);
  return sampling;
}

/** The window remembered context may fill: capped in small-model mode. */
export function memoryWindow(window: number): number {
  return useSettingsStore.getState().settings.smallModelMode ? Math.min(window, SMALL_MODEL_MEMORY_WINDOW) : window;
}
