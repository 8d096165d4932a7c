// Where a chosen preset lands: its fixed provider (the openai slot for the
// built-in engine and for OpenAI-compatible servers that may take the slot),
// an existing OpenAI-compatible entry at the same address, or a new entry.
import { normalizedBase } from "./slot_handover";
import type { OpenAIEntry, ProviderConfig, ProviderPreset } from "./provider_types";

export type Placement = { kind: "slot" } | { kind: "entry-existing"; entryId: string } | { kind: "entry-new" };

export function providerPlacement(
  slot: ProviderConfig | undefined,
  entries: readonly OpenAIEntry[],
  preset: Pick<ProviderPreset, "providerId" | "baseUrl" | "managed">,
): Placement {
  if (preset.providerId !== "openai" || preset.managed) return { kind: "slot" };
  const address = normalizedBase(preset.baseUrl);
  const existing = entries.find((entry) => normalizedBase(entry.baseUrl) === address);
  if (existing) return { kind: "entry-existing", entryId: existing.entryId };
  if (!slot || !slot.enabled || (!slot.managed && normalizedBase(slot.baseUrl) === address)) return { kind: "slot" };
  return { kind: "entry-new" };
}
