// The vocabulary the main page, the Studio frame and the pet share: window
// events, storage keys and the settings predicates of the companion.
import { useSettingsStore } from "../stores/settings_store";

export const COMPANION_EVENTS = {
  openPet: "velto:open-pet",
  escape: "velto:escape",
  recall: "velto:recall",
  away: "velto:away",
  prefill: "velto:prefill",
  extChat: "velto:ext-chat",
  summon: "velto:summon",
  persona: "velto:persona",
  say: "velto:say",
} as const;

export const COMPANION_CHAT_KEY = "velto-companion-chat";
export const COMPANION_PERSONAS_KEY = "velto-companion-personas";
/**
 * The shared record {messages} of the Studio chat. It has a key of its own:
 * "velto-companion-chat" says where the companion sits, and overwriting it
 * would unseat the companion and keep the roaming sprite at home.
 */
export const STUDIO_CHAT_RECORD_KEY = "velto-companion-studio-chat";
/** The companion's context name while the Studio is shown. */
export const STUDIO_CONTEXT = "studio";
/** The shared record keeps this many of the Studio chat's last messages. */
export const EXT_CHAT_KEEP = 10;

export interface CompanionChatMessage {
  role: string;
  content: string;
}

interface PetSettings {
  petEnabled?: unknown;
  petRoaming?: unknown;
  petComments?: unknown;
}

function petSettings(): PetSettings {
  return useSettingsStore.getState().settings as PetSettings;
}

export function petEnabled(settings: PetSettings = petSettings()): boolean {
  return settings.petEnabled !== false;
}

export function petRoams(settings: PetSettings = petSettings()): boolean {
  return petEnabled(settings) && settings.petRoaming !== false;
}

export function petComments(settings: PetSettings = petSettings()): boolean {
  return petEnabled(settings) && settings.petComments !== false;
}

/** The last entries of a frame's message list whose role and content are texts. */
export function lastTextMessages(messages: unknown, keep = EXT_CHAT_KEEP): CompanionChatMessage[] {
  if (!Array.isArray(messages)) return [];
  const texts = messages.filter(
    (m): m is CompanionChatMessage =>
      !!m && typeof m === "object" && typeof (m as CompanionChatMessage).role === "string" && typeof (m as CompanionChatMessage).content === "string",
  );
  return texts.slice(-keep).map(({ role, content }) => ({ role, content }));
}
