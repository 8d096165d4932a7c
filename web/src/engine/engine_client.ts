// The interface's client of the built-in engine and its embeddings server:
// starts and swaps are tracked so other requests wait for them, and the
// openai slot follows the port the engine actually answers on.
import { useSettingsStore } from "../stores/settings_store";
import * as commands from "./engine_commands";
import type { EmbedStatus, EngineStatus, EngineTuning } from "./engine_commands";
import { announceEngineStatus } from "./engine_notices";
import { followEnginePort, trackEngineOperation } from "./engine_slot";

export const ENGINE_PORT = 8127;
export const EMBED_PORT = 8128;

export function embedBaseUrl(): string {
  return `http://127.0.0.1:${EMBED_PORT}/v1`;
}

export function engineTuning(tuning?: EngineTuning): EngineTuning {
  return tuning ?? { ...useSettingsStore.getState().settings.builtinEngine };
}

function validPort(port: unknown): port is number {
  return typeof port === "number" && Number.isInteger(port) && port > 0 && port <= 65535;
}

async function followAnswer(operation: Promise<EngineStatus>): Promise<EngineStatus> {
  const status = await trackEngineOperation(operation);
  if (status && validPort(status.port)) followEnginePort(status.port);
  return status;
}

export function startBundledEngine(modelPath: string, tuning?: EngineTuning): Promise<EngineStatus> {
  return followAnswer(commands.startBundledEngine(modelPath, engineTuning(tuning)));
}

export function swapBundledModel(modelPath: string, tuning?: EngineTuning): Promise<EngineStatus> {
  return followAnswer(commands.swapBundledModel(modelPath, engineTuning(tuning)));
}

export function stopBundledEngine(): Promise<unknown> {
  return commands.stopBundledEngine();
}

// The engine's status; the slot follows the running port (else the usual
// one) and the status notices hear of it.
export async function bundledEngineStatus(): Promise<EngineStatus> {
  const status = await commands.bundledEngineStatus();
  followEnginePort(status?.running && validPort(status.port) ? status.port : ENGINE_PORT);
  announceEngineStatus(status);
  return status;
}

export function startBundledEmbed(modelPath: string): Promise<unknown> {
  return commands.startBundledEmbed(modelPath);
}

export function stopBundledEmbed(): Promise<unknown> {
  return commands.stopBundledEmbed();
}

export function bundledEmbedStatus(): Promise<EmbedStatus> {
  return commands.bundledEmbedStatus();
}
