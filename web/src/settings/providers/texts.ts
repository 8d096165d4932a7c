// The user-facing texts of the "Providers" section.
import { KEY_IN_MEMORY_NOTICE, MAX_EXTRA_MODEL_IDS } from "../../providers";

export type CardStatus = "idle" | "connected" | "failed" | "stopped" | "no-models";

export const STATUS_TEXT: Record<CardStatus, string> = {
  idle: "",
  connected: "Connected",
  failed: "Failed",
  stopped: "Not running",
  "no-models": "Reachable, no models",
};

export const STATUS_TOOLTIP: Partial<Record<CardStatus, string>> = {
  stopped: "The engine is installed but not started yet. It starts when you pick a chat model, or when you press Test.",
  "no-models":
    "The server answered, but it offers no models, so no chat can run on it yet. Load or download a model in that backend, then press Test again.",
};

export const CLOUD_CARD_TEXT = "Signed in with your Velto AI account. The address is fixed and needs no key.";

export function managedCardText(baseUrl: string): string {
  return baseUrl ? `Velto Engine, runs locally on ${baseUrl}, nothing to configure.` : "Velto Engine, runs locally, nothing to configure.";
}

export const DISABLED_NOTE = "Switched off, so its models are not offered in the chat model picker. Press Enable to use it again.";
export const ENGINE_DISABLED_NOTE =
  "Switched off. Its models stay in the chat model picker, and picking one switches it back on for the chat. Press Enable to switch it on without picking a model.";

export const KEY_SAVED_TEXT = "The key is saved in the system keychain.";
export { KEY_IN_MEMORY_NOTICE };

export const DEFAULT_KEY_PLACEHOLDER = "sk-…";
export const ENDPOINT_PLACEHOLDER = "http://localhost:...";

export const CLICK_AGAIN_TO_REMOVE = "Click again to remove";
export const removeOccupantTooltip = (label: string, displaced: string) => `Remove ${label} and put ${displaced} back in the local slot`;
export const forgetEntryTooltip = (name: string) => `Forget ${name} and stop offering it here`;

export const EXTRA_IDS_LABEL = "Model IDs the server does not list";
export const EXTRA_IDS_NOTE = `They appear in the model list next to the ones the server names. Up to ${MAX_EXTRA_MODEL_IDS}.`;

// Standby card notes: the displaced server was switched off by the user, it
// was taken over, or the occupant holds the slot switched off.
export const standbySwitchedOffNote = (displaced: string, occupant: string) =>
  "You switched " + displaced + " off, so the local OpenAI compatible slot went back to" + " " + occupant +
  ", which holds it now. Press Enable to switch " + displaced + " " + "back on and give it the slot again.";
export const standbyTakenOverNote = (displaced: string, occupant: string) =>
  `${occupant} took over the local OpenAI compatible slot from ${displaced}. Press Run side by side to keep both, each with its own models. Press Enable to hand the slot back to ${displaced}.`;
export const standbyOccupantOffNote = (displaced: string, occupant: string) =>
  `${occupant} holds the local OpenAI compatible slot and is switched off, so no local backend is running in it. Press Enable to give the slot back to ${displaced}, or Run side by side to keep both.`;

export const CLOUD_CONFIRM_TITLE = "Enable Cloud Provider";
export const CLOUD_CONFIRM_TEXT = "Cloud providers send your data to external servers. Your conversations will no longer be fully private or offline.";
export const CLOUD_CONFIRM_HINT = "For maximum privacy, use Ollama or a local backend instead.";

export const KEY_LOST_TITLE = "API Key Will Be Lost";
export const KEY_LOST_TEXT =
  "The current OpenAI-compatible backend has an API key set, and this device has no OS keychain Velto AI could safely park it in. Switching backends clears it from this slot, and it will NOT survive an app restart while parked.";
export const KEY_LOST_HINT = "If you switch back to this backend later, you will need to enter the key again.";

export const ENGINE_MISSING_TEXT = "Velto Engine is missing from your providers. Restore it below.";
export const RESTORE_ENGINE = "Restore Velto Engine";
export const NO_BACKEND_ENABLED = "No backend is enabled. Press Enable on one above, or add one below, to start chatting.";
export const NO_BACKEND_CONFIGURED = "No backend configured. Add one below to start chatting.";
