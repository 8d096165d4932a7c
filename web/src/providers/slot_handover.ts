// Hand-over of the openai slot between the built-in engine and other servers.
// Each function answers the patch (or the whole next slot) and changes nothing.
import type { DisplacedServer, ProviderConfig } from "./provider_types";

export interface SlotServer {
  name: string;
  baseUrl: string;
  isLocal: boolean;
  managed?: boolean;
  apiKey?: string;
}

// A base address as compared: trimmed, without trailing "/", lower-cased.
export function normalizedBase(url: string): string {
  return String(url ?? "")
    .trim()
    .replace(/\/+$/, "")
    .toLowerCase();
}

export function isSameServer(a: SlotServer, b: SlotServer): boolean {
  return normalizedBase(a.baseUrl) === normalizedBase(b.baseUrl) && a.name === b.name && Boolean(a.managed) === Boolean(b.managed);
}

function asDisplaced(server: SlotServer): DisplacedServer {
  return {
    name: server.name,
    baseUrl: server.baseUrl,
    isLocal: server.isLocal,
    managed: Boolean(server.managed),
    apiKey: server.apiKey ?? "",
  };
}

// The slot after `next` takes it; the old server is kept as displaced when it
// was enabled and is a different server.
export function takeSlot(slot: ProviderConfig, next: SlotServer): ProviderConfig {
  const taken: ProviderConfig = {
    ...slot,
    enabled: true,
    name: next.name,
    baseUrl: next.baseUrl,
    isLocal: next.isLocal,
    managed: Boolean(next.managed),
    disabledByUser: false,
    apiKey: next.apiKey ?? slot.apiKey,
  };
  if (slot.enabled && !isSameServer(slot, next)) taken.displaced = asDisplaced(slot);
  return taken;
}

export function displacedServer(slot: ProviderConfig): DisplacedServer | null {
  const displaced = slot.displaced;
  if (!displaced || isSameServer(displaced, slot)) return null;
  return displaced;
}

// Takes the slot for the displaced server and keeps the current one as
// displaced (marked switched off by the user when `markKeptDisabled`).
export function swapBack(slot: ProviderConfig, markKeptDisabled = false): ProviderConfig | null {
  const displaced = displacedServer(slot);
  if (!displaced) return null;
  const current = asDisplaced(slot);
  const next = takeSlot({ ...slot, enabled: true }, displaced);
  next.displaced = markKeptDisabled ? { ...current, disabledByUser: true } : current;
  return next;
}

// Back to a displaced server that is not the engine; no displaced record is left.
export function returnToDisplaced(slot: ProviderConfig): ProviderConfig | null {
  const displaced = displacedServer(slot);
  if (slot.managed || !displaced) return null;
  const next: ProviderConfig = {
    ...slot,
    enabled: true,
    name: displaced.name,
    baseUrl: displaced.baseUrl,
    isLocal: displaced.isLocal,
    managed: displaced.managed,
    apiKey: displaced.apiKey,
    disabledByUser: false,
  };
  delete next.displaced;
  return next;
}

export function forgetDisplaced(slot: ProviderConfig): { displaced: undefined } | null {
  const displaced = displacedServer(slot);
  if (!displaced || displaced.managed) return null;
  return { displaced: undefined };
}
