// The four tabs of the Settings page, the tab kept between openings and the
// focus request another view leaves before switching to Settings.
import { readWebStorage, writeWebStorage } from "../../stores/web_storage";

export type SettingsTabId = "general" | "backends" | "agent" | "voice-remote";

export const SETTINGS_TABS: readonly { id: SettingsTabId; label: string }[] = [
  { id: "general", label: "General" },
  { id: "backends", label: "AI Backends" },
  { id: "agent", label: "Agent" },
  { id: "voice-remote", label: "Voice & Remote" },
];

export const SETTINGS_TAB_KEY = "kh-settings-tab";

export function isSettingsTab(value: unknown): value is SettingsTabId {
  return SETTINGS_TABS.some((tab) => tab.id === value);
}

export function tabLabel(tab: SettingsTabId): string {
  return SETTINGS_TABS.find((entry) => entry.id === tab)?.label ?? tab;
}

/** The stored tab when it is one of the four, else "general". */
export function readStoredTab(): SettingsTabId {
  const stored = readWebStorage(SETTINGS_TAB_KEY);
  return isSettingsTab(stored) ? stored : "general";
}

/** Remembers the tab; a write the storage refuses is ignored. */
export function storeTab(tab: SettingsTabId): void {
  writeWebStorage(SETTINGS_TAB_KEY, tab);
}

export interface SettingsFocus {
  tab: SettingsTabId;
  section?: string;
}

// Sections other views name by themselves, with the tab that holds them.
const SECTION_TABS: Record<string, SettingsTabId> = {
  providers: "backends",
  comfyui: "backends",
  "comfyui-nodes": "backends",
  "coding-agent": "agent",
};

/**
 * A focus request as views leave it: {tab, section}, or a single name that is
 * either a tab or a section another view links to. Anything else is no request.
 */
export function readFocus(value: unknown): SettingsFocus | null {
  if (typeof value === "string") {
    if (isSettingsTab(value)) return { tab: value };
    const tab = SECTION_TABS[value];
    return tab ? { tab, section: value } : null;
  }
  if (!value || typeof value !== "object") return null;
  const { tab, section } = value as { tab?: unknown; section?: unknown };
  const named = typeof section === "string" && section ? section : undefined;
  if (isSettingsTab(tab)) return named ? { tab, section: named } : { tab };
  return named ? readFocus(named) : null;
}

/** The section a focus request scrolls into view, and how long after opening. */
export const FOCUS_SCROLL_MS = 60;
export const SCROLLED_SECTIONS: Record<string, string> = { "comfyui-nodes": "ComfyUI node packs" };
