// The engine side of the openai slot: when the built-in engine loses the slot
// its model is released 30 s later (a quick switch back keeps it loaded);
// when it gets the slot back after a release, the regained hook runs.
import { isDesktopShell } from "../bridge/shell";
import { stopBundledEngine } from "../engine/engine_commands";
import { logger } from "../bridge/logger";
import { notifyEngineDisplaced, notifyEngineRegained } from "./hooks";
import type { ProviderConfig } from "./provider_types";

export const ENGINE_RELEASE_DELAY_MS = 30_000;

let releaseTimer: ReturnType<typeof setTimeout> | null = null;
let engineReleased = false;
let currentSlot: () => ProviderConfig | undefined = () => undefined;

export function slotHoldsEngine(slot: ProviderConfig | undefined): boolean {
  return Boolean(slot && slot.managed && slot.enabled);
}

function cancelRelease(): void {
  if (releaseTimer !== null) clearTimeout(releaseTimer);
  releaseTimer = null;
}

function regained(): void {
  if (!engineReleased || !isDesktopShell()) return;
  engineReleased = false;
  notifyEngineRegained();
}

async function releaseEngine(): Promise<void> {
  releaseTimer = null;
  try {
    await stopBundledEngine();
    engineReleased = true;
    logger.info("[builtin-slot] engine lost the local slot, released its model");
  } catch (error) {
    logger.warn("[builtin-slot] could not release the displaced engine", { error: String(error) });
    return;
  }
  // The slot may have come back while the stop ran.
  if (slotHoldsEngine(currentSlot())) regained();
}

export function watchEngineSlot(readSlot: () => ProviderConfig | undefined): void {
  currentSlot = readSlot;
}

export function engineSlotChanged(previous: ProviderConfig | undefined, next: ProviderConfig | undefined): void {
  if (slotHoldsEngine(next)) {
    cancelRelease();
    regained();
    return;
  }
  if (!slotHoldsEngine(previous)) return;
  if (next?.enabled) notifyEngineDisplaced(next.name);
  if (!isDesktopShell()) return;
  cancelRelease();
  releaseTimer = setTimeout(() => void releaseEngine(), ENGINE_RELEASE_DELAY_MS);
}

export function resetEngineReleaseForTests(): void {
  cancelRelease();
  engineReleased = false;
}
