// The header's navigation items and which of them a mode shows.
import type { ViewId } from "../../stores/ui_store";

export type AppMode = "local" | "cloud";
export type NavItemId = "chat" | "create" | "studio" | "veltites" | "voice" | "compare" | "benchmark" | "models" | "settings" | "pet";

export interface NavItem {
  id: NavItemId;
  label: string;
  view: ViewId | null;
  shown: "always" | "cloud" | "local" | "pet";
}

export const NAV_ITEMS: readonly NavItem[] = [
  { id: "chat", label: "Chat", view: "chat", shown: "always" },
  { id: "create", label: "Create", view: "create", shown: "always" },
  { id: "studio", label: "Studio", view: "studio", shown: "always" },
  { id: "veltites", label: "Veltites", view: "veltites", shown: "cloud" },
  { id: "voice", label: "Voice", view: "voice", shown: "local" },
  { id: "compare", label: "Compare", view: null, shown: "always" },
  { id: "benchmark", label: "Benchmark", view: "benchmark", shown: "local" },
  { id: "models", label: "Models", view: "models", shown: "local" },
  { id: "settings", label: "Settings", view: "settings", shown: "always" },
  { id: "pet", label: "Pet", view: null, shown: "pet" },
];

export function visibleNavItems(mode: AppMode, petEnabled: boolean): NavItem[] {
  return NAV_ITEMS.filter((item) => {
    if (item.shown === "cloud") return mode === "cloud";
    if (item.shown === "local") return mode === "local";
    if (item.shown === "pet") return petEnabled;
    return true;
  });
}

// Views a mode does not offer; landing on one of them means going to chat.
export function isViewHidden(view: ViewId, mode: AppMode): boolean {
  if (mode === "cloud") return view === "voice" || view === "models" || view === "benchmark";
  return view === "veltites";
}

export function isNavItemCurrent(item: NavItem, currentView: ViewId, isComparing: boolean): boolean {
  if (item.id === "pet") return false;
  if (item.id === "compare") return isComparing;
  return !isComparing && item.view === currentView;
}
