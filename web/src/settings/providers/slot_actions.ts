// The provider store operations behind the section's buttons: switching
// providers on and off, handing the openai slot back and forth with its
// keys, running two servers side by side and placing a chosen preset.
// Each answers the card to open (a provider id, or "openai:" and an entry id).
import { dispatchWindowEvent, MODELS_REFRESH_EVENT } from "../../app/events";
import {
  ENTRY_PREFIX,
  displacedServer,
  forgetDisplaced,
  isSameServer,
  providerPlacement,
  returnToDisplaced,
  swapBack,
  takeSlot,
  useProviderStore,
  type DisplacedServer,
  type FixedProviderId,
  type ProviderConfig,
  type ProviderPreset,
} from "../../providers";
import { dropParkedKey, parkKey, takeParkedKey } from "../../providers/parked_keys";
import { normalizedBase } from "../../providers/slot_handover";

const store = () => useProviderStore.getState();
const slotNow = () => store().providers.openai;
export const refreshModels = () => dispatchWindowEvent(MODELS_REFRESH_EVENT);
export const entryCardId = (entryId: string) => ENTRY_PREFIX + entryId;

/** The key a server gets back when it returns: its parked key (read once), else the key it carried. */
async function restoredKey(server: DisplacedServer): Promise<string> {
  return (await takeParkedKey(server.name)) || server.apiKey || "";
}

/** Parks the slot's key under its current server's name before the slot changes hands. */
async function parkSlotKey(slot: ProviderConfig): Promise<boolean> {
  return slot.apiKey ? parkKey(slot.name, slot.apiKey) : true;
}

/** The displaced server takes the slot back; the occupant is kept as displaced (switched off when `markKeptOff`). */
export async function swapSlotBack(markKeptOff = false): Promise<string | null> {
  const slot = slotNow();
  const displaced = slot && displacedServer(slot);
  if (!displaced) return null;
  await parkSlotKey(slot);
  const key = await restoredKey(displaced);
  const next = swapBack(slotNow(), markKeptOff);
  if (!next) return null;
  store().setProviderConfig("openai", { ...next, apiKey: key });
  refreshModels();
  return "openai";
}

/** The dot button and "Enable"/"Disable" of a fixed card. */
export async function setProviderEnabled(id: FixedProviderId, enabled: boolean): Promise<string | null> {
  if (id === "openai" && !enabled) {
    const displaced = displacedServer(slotNow());
    // A server the user switched off does not come back when the other one goes off.
    if (displaced && !displaced.disabledByUser) return swapSlotBack(true);
  }
  store().setProviderConfig(id, { enabled, disabledByUser: !enabled });
  refreshModels();
  return enabled ? id : null;
}

export function setEntryEnabled(entryId: string, enabled: boolean): string | null {
  store().updateOpenAIEntry(entryId, { enabled, disabledByUser: !enabled });
  refreshModels();
  return enabled ? entryCardId(entryId) : null;
}

/** "Remove" on the slot's occupant: the displaced server gets the slot and its key back. */
export async function removeSlotOccupant(): Promise<string | null> {
  const slot = slotNow();
  const displaced = displacedServer(slot);
  if (slot.managed || !displaced) return null;
  const key = await restoredKey(displaced);
  const next = returnToDisplaced(slotNow());
  if (!next) return null;
  store().setProviderConfig("openai", { ...next, displaced: undefined, apiKey: key });
  refreshModels();
  return "openai";
}

/** "Remove" on the standby card: the displaced server is forgotten, with its parked key. */
export function forgetStandby(): void {
  const slot = slotNow();
  const displaced = displacedServer(slot);
  const patch = forgetDisplaced(slot);
  if (!displaced || !patch) return;
  store().setProviderConfig("openai", patch);
  void dropParkedKey(displaced.name);
}

export function removeEntry(entryId: string): void {
  store().removeOpenAIEntry(entryId);
  refreshModels();
}

function entryAt(baseUrl: string) {
  const address = normalizedBase(baseUrl);
  return store().openaiEntries.find((entry) => normalizedBase(entry.baseUrl) === address);
}

/** An entry for `server`: the one at its address, else a new one holding `key`. */
async function entryFor(server: { name: string; baseUrl: string; isLocal: boolean }, key: () => Promise<string>): Promise<{ entryId: string; existed: boolean }> {
  const existing = entryAt(server.baseUrl);
  if (existing) return { entryId: existing.entryId, existed: true };
  const entryId = store().addOpenAIEntry({ name: server.name, baseUrl: server.baseUrl, isLocal: server.isLocal });
  const value = await key();
  if (value) store().setOpenAIEntryApiKey(entryId, value);
  return { entryId, existed: false };
}

/** "Run side by side": both servers stay, one of them as an entry of its own. */
export async function runSideBySide(): Promise<string | null> {
  const slot = slotNow();
  const displaced = displacedServer(slot);
  if (!displaced) return null;
  let entryId: string;
  if (displaced.managed) {
    // The occupant moves out and the engine gets the slot back.
    ({ entryId } = await entryFor(slot, async () => slot.apiKey));
    store().updateOpenAIEntry(entryId, slot.enabled ? { enabled: true } : { enabled: false, disabledByUser: true });
    const key = await restoredKey(displaced);
    store().setProviderConfig("openai", {
      enabled: true,
      disabledByUser: false,
      name: displaced.name,
      baseUrl: displaced.baseUrl,
      isLocal: displaced.isLocal,
      managed: true,
      apiKey: key,
      displaced: undefined,
    });
  } else {
    // The displaced server moves out; the occupant keeps the slot.
    const placed = await entryFor(displaced, () => restoredKey(displaced));
    entryId = placed.entryId;
    if (placed.existed) store().updateOpenAIEntry(entryId, { enabled: true });
    store().setProviderConfig("openai", { displaced: undefined });
  }
  refreshModels();
  return entryCardId(entryId);
}

/** The enabled occupant whose key a preset would clear from the slot, if any. */
export function occupantLosingKey(preset: ProviderPreset): ProviderConfig | null {
  if (preset.providerId !== "openai") return null;
  const state = store();
  const slot = state.providers.openai;
  if (providerPlacement(slot, state.openaiEntries, preset).kind !== "slot") return null;
  if (!slot?.enabled || !slot.apiKey) return null;
  return isSameServer(slot, presetServer(preset)) ? null : slot;
}

/** Parks the key of the occupant a preset would displace; answers whether it is safe. */
export async function parkOccupantKey(occupant: ProviderConfig): Promise<boolean> {
  return parkKey(occupant.name, occupant.apiKey);
}

function presetServer(preset: ProviderPreset) {
  return { name: preset.name, baseUrl: preset.baseUrl, isLocal: preset.isLocal, managed: Boolean(preset.managed) };
}

/** Puts a chosen preset where it belongs and answers the card to open. */
export function applyPreset(preset: ProviderPreset): string {
  const state = store();
  if (preset.providerId === "ollama") {
    state.setProviderConfig("ollama", { enabled: true, baseUrl: preset.baseUrl });
    refreshModels();
    return "ollama";
  }
  if (preset.providerId === "anthropic") {
    state.setProviderConfig("anthropic", { enabled: true, name: preset.name, baseUrl: preset.baseUrl, isLocal: false });
    refreshModels();
    return "anthropic";
  }
  const placement = providerPlacement(state.providers.openai, state.openaiEntries, preset);
  let card: string;
  if (placement.kind === "entry-existing") {
    state.updateOpenAIEntry(placement.entryId, { enabled: true });
    card = entryCardId(placement.entryId);
  } else if (placement.kind === "entry-new") {
    card = entryCardId(state.addOpenAIEntry({ name: preset.name, baseUrl: preset.baseUrl, isLocal: preset.isLocal }));
  } else {
    const slot = state.providers.openai;
    const server = presetServer(preset);
    const apiKey = isSameServer(slot, server) ? slot.apiKey : "";
    state.setProviderConfig("openai", takeSlot(slot, { ...server, apiKey }));
    card = "openai";
  }
  refreshModels();
  return card;
}
