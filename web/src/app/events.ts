// The window events the shell listens to or sends.
export const COMMAND_PALETTE_EVENT = "kh-command-palette";
export const SHOW_SHORTCUTS_EVENT = "kh-show-shortcuts";
export { QUOTA_EXCEEDED_EVENT } from "../stores/quota_storage";
export const CREDITS_EXHAUSTED_EVENT = "kh:credits-exhausted";
export const MODELS_REFRESH_EVENT = "kh-models-refresh";
export const OPEN_PET_EVENT = "velto:open-pet";

export function dispatchWindowEvent(name: string, detail?: unknown): void {
  if (typeof window === "undefined") return;
  window.dispatchEvent(detail === undefined ? new Event(name) : new CustomEvent(name, { detail }));
}
