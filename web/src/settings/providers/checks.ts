// Connection checks of the provider cards: a plain check with the model
// count, the "Test" button with the engine repair, LM Studio's server status
// and its "Start Server" wait.
import { backendCall } from "../../bridge/backend";
import { isDesktopShell } from "../../bridge/shell";
import { clientFor, type ProviderRecordView } from "../../chat/clients/registry";
import { getProviderConfig, entryIdOf, useProviderStore, type AnyProviderConfig } from "../../providers";
import { statusFromCheck } from "./card_rules";
import { startEngineWithRepair } from "./engine_link";
import type { CardStatus } from "./texts";

export interface CardCheck {
  status: CardStatus;
  reason?: string;
}

function recordView(config: AnyProviderConfig): ProviderRecordView {
  const entryId = entryIdOf(config);
  return {
    id: config.id,
    entryId,
    name: config.name,
    enabled: config.enabled,
    baseUrl: config.baseUrl,
    apiKey: config.apiKey,
    isLocal: config.isLocal,
    managed: !entryId && "managed" in config ? Boolean(config.managed) : false,
  };
}

function clientOf(cardId: string) {
  return clientFor(recordView(getProviderConfig(cardId)));
}

async function reachable(cardId: string): Promise<boolean> {
  try {
    return await clientOf(cardId).checkConnection();
  } catch {
    return false;
  }
}

async function modelCount(cardId: string): Promise<number | undefined> {
  try {
    return (await clientOf(cardId).listModels()).length;
  } catch {
    return undefined;
  }
}

/** A check: not reachable → failed; else the model count decides. */
export async function checkCard(cardId: string): Promise<CardStatus> {
  if (!(await reachable(cardId))) return "failed";
  return statusFromCheck(true, await modelCount(cardId));
}

/** The slot's check on opening: a known engine state answers first. */
export async function checkSlotOnMount(engineState: "connected" | "stopped" | null | undefined): Promise<CardStatus> {
  if (engineState === "connected") return statusFromCheck(true, await modelCount("openai"));
  if (engineState) return engineState;
  return checkCard("openai");
}

/** "Test": a check; a failing engine slot is started with repair and checked again. */
export async function testCard(cardId: string, engineState: "connected" | "stopped" | null | undefined): Promise<CardCheck> {
  const engineSlot = cardId === "openai" && Boolean(useProviderStore.getState().providers.openai?.managed);
  let ok = engineSlot && engineState === "stopped" ? false : await reachable(cardId);
  let reason: string | undefined;
  if (!ok && engineSlot) {
    const repair = await startEngineWithRepair({ repair: true });
    if (repair.ok) ok = await reachable(cardId);
    if (!ok && repair.reason) reason = repair.reason;
  }
  if (!ok) return { status: "failed", reason };
  return { status: statusFromCheck(true, await modelCount(cardId)) };
}

export interface LmStudioStatus {
  running: boolean;
  lmsPresent: boolean;
}

/** LM Studio's server status, in the desktop shell only; nothing when it cannot be read. */
export async function readLmStudioStatus(): Promise<LmStudioStatus | null> {
  if (!isDesktopShell()) return null;
  try {
    const answer = (await backendCall("lmstudio_server_status")) as Record<string, unknown> | null;
    return { running: answer?.running === true, lmsPresent: answer?.lms_present === true };
  } catch {
    return null;
  }
}

export const LMS_START_POLLS = 15;
export const LMS_START_POLL_MS = 2_000;

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Starts LM Studio's server and waits (up to 15 reads 2 s apart) until it runs. Failures throw. */
export async function startLmStudioServer(sleep: (ms: number) => Promise<void> = wait): Promise<boolean> {
  await backendCall("start_lmstudio_server");
  for (let round = 0; round < LMS_START_POLLS; round++) {
    await sleep(LMS_START_POLL_MS);
    if ((await readLmStudioStatus())?.running) return true;
  }
  return false;
}
