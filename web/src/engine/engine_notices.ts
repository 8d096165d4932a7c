// Tells the user what the engine's status says about how it runs: on the
// processor only, or with a sanity or image note from the backend. Each
// state is announced once while it lasts; the notice shows for five minutes.
import { logger } from "../bridge/logger";
import type { EngineStatus } from "./engine_commands";

export const ENGINE_NOTICE_MS = 5 * 60_000;
export const ENGINE_CPU_ONLY_TEXT =
  "The Velto Engine is running on the processor only, so answers come more slowly than on a graphics card.";

export interface EngineNotice {
  key: string;
  text: string;
  durationMs: number;
}

const listeners = new Set<(notice: EngineNotice) => void>();
let announced = new Set<string>();

export function onEngineNotice(listener: (notice: EngineNotice) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function noteText(value: unknown): string {
  return typeof value === "string" ? value.trim() : "";
}

function currentStates(status: EngineStatus): EngineNotice[] {
  if (!status?.running) return [];
  const states: EngineNotice[] = [];
  if (status.cpuOnly === true) states.push({ key: "cpu-only", text: ENGINE_CPU_ONLY_TEXT, durationMs: ENGINE_NOTICE_MS });
  const sanity = noteText(status.sanityNote);
  if (sanity) states.push({ key: "sanity:" + sanity, text: sanity, durationMs: ENGINE_NOTICE_MS });
  const image = noteText(status.imageNote);
  if (image) states.push({ key: "image:" + image, text: image, durationMs: ENGINE_NOTICE_MS });
  return states;
}

// Announces each state the status shows that was not shown by the previous
// status; a state that went away may be announced again when it comes back.
export function announceEngineStatus(status: EngineStatus): void {
  const states = currentStates(status);
  const next = new Set(states.map((state) => state.key));
  for (const state of states) {
    if (announced.has(state.key)) continue;
    logger.info("[builtin-engine] " + state.text);
    for (const listener of [...listeners]) listener(state);
  }
  announced = next;
}

export function resetEngineNoticesForTests(): void {
  announced = new Set();
  listeners.clear();
}
