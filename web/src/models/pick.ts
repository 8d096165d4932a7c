// Carrying out a pick from a model picker: swapping the openai slot back to a
// displaced server, taking the slot for the built-in engine (one engine switch
// at a time), the store's pick, and making the engine serve the picked file.
import { activateBuiltinModel } from "../engine/bundled_models";
import { isEngineSlotActive } from "../engine/engine_slot";
import { logger } from "../bridge/logger";
import { parseModelKey, modelIdOfKey } from "../providers/model_keys";
import { ENGINE_BASE_URL } from "../providers/presets";
import { useProviderStore } from "../providers/provider_store";
import { swapBack, takeSlot } from "../providers/slot_handover";
import { isEngineRow } from "./grouping";
import { noteSwapBack, useModelStore } from "./model_store";
import { dismissModelNotice, showModelNotice } from "./notices";
import { engineStartFailedText } from "./inventory";
import { releaseSwapLock, STILL_SWITCHING_TEXT, takeSwapLock } from "./swap_lock";
import { ENGINE_GROUP_NAME } from "./types";

export const SWAP_BACK_NOTICE_MS = 45_000;
export const ENGINE_SLOT_TAKEN_TEXT = "Switched your chat provider to the Velto Engine for this model.";
export const ENGINE_FILE_GONE_TEXT =
  "the file behind that row is not in the Velto Engine folder any more. Check Settings, AI Backends, Model Storage.";

export function swappedBackText(server: string): string {
  return `Switched your chat provider to ${server} for this model.`;
}

function setSlot(next: ReturnType<typeof takeSlot>): void {
  const { id: _id, ...patch } = next;
  useProviderStore.getState().setProviderConfig("openai", patch);
}

// A notice that goes away once the given pick is no longer the active one.
function noticeWhilePicked(key: string, text: string, pick: string): void {
  showModelNotice({ key, text, kind: "info", durationMs: SWAP_BACK_NOTICE_MS });
  const unsubscribe = useModelStore.subscribe((state) => {
    if (state.activeModel !== pick) {
      unsubscribe();
      dismissModelNotice(key);
    }
  });
}

export async function pickModel(name: string | null): Promise<void> {
  const store = useModelStore.getState();
  if (!name) {
    store.setActiveModel(null);
    return;
  }
  const row = store.models.find((model) => model.name === name);

  // 1. A model of the server the engine displaced: that server gets the slot back.
  if (row?.fromDisplacedServer) {
    const slot = useProviderStore.getState().providers.openai;
    const next = swapBack(slot);
    if (next) {
      noteSwapBack();
      setSlot(next);
      noticeWhilePicked("slot-swapped-back", swappedBackText(next.name), name);
    }
  }

  // 2. An engine model: one engine switch at a time; the engine takes the slot.
  const engineRow = row !== undefined && isEngineRow(row);
  let slotTaken = false;
  if (engineRow) {
    if (!takeSwapLock()) {
      showModelNotice({ key: "engine-switching", text: STILL_SWITCHING_TEXT, kind: "info", durationMs: 5_000 });
      return;
    }
    if (!isEngineSlotActive()) {
      const slot = useProviderStore.getState().providers.openai;
      setSlot(takeSlot(slot, { name: ENGINE_GROUP_NAME, baseUrl: ENGINE_BASE_URL, isLocal: true, managed: true }));
      slotTaken = true;
      showModelNotice({ key: "engine-slot-taken", text: ENGINE_SLOT_TAKEN_TEXT, kind: "info", durationMs: null });
    }
  }

  // 3. The store's pick.
  const previous = store.activeModel;
  try {
    useModelStore.getState().setActiveModel(name);

    // 4. The engine serves the picked file.
    if (isEngineSlotActive() && parseModelKey(name).providerId === "openai" && !parseModelKey(name).entryId) {
      let failure: string | null = null;
      try {
        const ok = await activateBuiltinModel(name);
        if (!ok && engineRow) failure = ENGINE_FILE_GONE_TEXT;
      } catch (error) {
        failure = error instanceof Error ? error.message : String(error);
      }
      if (failure !== null) {
        const text = (slotTaken ? ENGINE_SLOT_TAKEN_TEXT + " " : "") + engineStartFailedText(row?.displayName ?? modelIdOfKey(name), failure);
        logger.warn("[useModels] the picked engine model did not start", { model: name, error: failure });
        showModelNotice({ key: "engine-error", text, kind: "error", durationMs: null });
        useModelStore.getState().setActiveModel(previous);
      } else {
        dismissModelNotice("engine-error");
      }
    }
  } finally {
    if (engineRow) {
      releaseSwapLock();
      dismissModelNotice("engine-slot-taken");
    }
  }
}
