// The interface's layout and navigation state ("velto-ai-ui"). Only the panel
// widths, the two collapsed flags and `sidebarOpen` are kept between runs.
import { create } from "zustand";
import { persist } from "zustand/middleware";
import { quotaStorage } from "./quota_storage";

export type ViewId = "chat" | "create" | "studio" | "veltites" | "voice" | "benchmark" | "models" | "settings";
export const VIEW_IDS: readonly ViewId[] = ["chat", "create", "studio", "veltites", "voice", "benchmark", "models", "settings"];

export const UI_STORE_KEY = "velto-ai-ui";

// Where the Settings page should open: {tab, section}, or one tab or section name.
export type SettingsFocusRequest = string | { tab: string; section?: string };

export const WIDTH_LIMITS = {
  sidebarWidth: [200, 480],
  agentPanelWidth: [200, 640],
  explorerWidth: [200, 640],
} as const;

type WidthField = keyof typeof WIDTH_LIMITS;

export interface UiState {
  currentView: ViewId;
  sidebarOpen: boolean;
  cloudGateOpen: boolean;
  cloudTeaser: string | null;
  pendingCloudModel: string | null;
  settingsFocus: SettingsFocusRequest | null;
  sidebarWidth: number;
  agentPanelWidth: number;
  agentPanelCollapsed: boolean;
  explorerWidth: number;
  explorerCollapsed: boolean;
  modelAskSeq: number;
  setView: (view: ViewId) => void;
  openSettingsAt: (focus: SettingsFocusRequest) => void;
  toggleSidebar: () => void;
  setSidebarOpen: (open: boolean) => void;
  setCloudGateOpen: (open: boolean) => void;
  setCloudTeaser: (teaser: string | null) => void;
  setPendingCloudModel: (model: string | null) => void;
  setSidebarWidth: (width: number) => void;
  setAgentPanelWidth: (width: number) => void;
  setAgentPanelCollapsed: (collapsed: boolean) => void;
  setExplorerWidth: (width: number) => void;
  setExplorerCollapsed: (collapsed: boolean) => void;
}

export type PersistedUi = Pick<
  UiState,
  "sidebarOpen" | "sidebarWidth" | "agentPanelWidth" | "agentPanelCollapsed" | "explorerWidth" | "explorerCollapsed"
>;

export function clampWidth(field: WidthField, width: number, fallback: number): number {
  const [min, max] = WIDTH_LIMITS[field];
  if (!Number.isFinite(width)) return fallback;
  return Math.min(max, Math.max(min, Math.round(width)));
}

const DEFAULTS = {
  sidebarWidth: 250,
  agentPanelWidth: 240,
  explorerWidth: 280,
};

export const useUiStore = create<UiState>()(
  persist(
    (set, get) => ({
      currentView: "chat",
      sidebarOpen: true,
      cloudGateOpen: false,
      cloudTeaser: null,
      pendingCloudModel: null,
      settingsFocus: null,
      sidebarWidth: DEFAULTS.sidebarWidth,
      agentPanelWidth: DEFAULTS.agentPanelWidth,
      agentPanelCollapsed: true,
      explorerWidth: DEFAULTS.explorerWidth,
      explorerCollapsed: false,
      modelAskSeq: 0,
      setView: (view) => set({ currentView: view, settingsFocus: null }),
      openSettingsAt: (focus) => set({ currentView: "settings", settingsFocus: focus }),
      toggleSidebar: () => set({ sidebarOpen: !get().sidebarOpen }),
      setSidebarOpen: (open) => set({ sidebarOpen: open }),
      setCloudGateOpen: (open) => set({ cloudGateOpen: open }),
      setCloudTeaser: (teaser) => set({ cloudTeaser: teaser }),
      setPendingCloudModel: (model) => set({ pendingCloudModel: model }),
      setSidebarWidth: (width) => set({ sidebarWidth: clampWidth("sidebarWidth", width, get().sidebarWidth) }),
      setAgentPanelWidth: (width) => set({ agentPanelWidth: clampWidth("agentPanelWidth", width, get().agentPanelWidth) }),
      setAgentPanelCollapsed: (collapsed) => set({ agentPanelCollapsed: collapsed }),
      setExplorerWidth: (width) => set({ explorerWidth: clampWidth("explorerWidth", width, get().explorerWidth) }),
      setExplorerCollapsed: (collapsed) => set({ explorerCollapsed: collapsed }),
    }),
    {
      name: UI_STORE_KEY,
      version: 0,
      storage: quotaStorage<PersistedUi>(),
      partialize: (state): PersistedUi => ({
        sidebarOpen: state.sidebarOpen,
        sidebarWidth: state.sidebarWidth,
        agentPanelWidth: state.agentPanelWidth,
        agentPanelCollapsed: state.agentPanelCollapsed,
        explorerWidth: state.explorerWidth,
        explorerCollapsed: state.explorerCollapsed,
      }),
      merge: (persisted, current) => {
        const stored = (persisted && typeof persisted === "object" ? persisted : {}) as Partial<Record<keyof PersistedUi, unknown>>;
        const flag = (value: unknown, fallback: boolean) => (typeof value === "boolean" ? value : fallback);
        const width = (field: WidthField, value: unknown) =>
          typeof value === "number" ? clampWidth(field, value, current[field]) : current[field];
        return {
          ...current,
          sidebarOpen: flag(stored.sidebarOpen, current.sidebarOpen),
          sidebarWidth: width("sidebarWidth", stored.sidebarWidth),
          agentPanelWidth: width("agentPanelWidth", stored.agentPanelWidth),
          agentPanelCollapsed: flag(stored.agentPanelCollapsed, current.agentPanelCollapsed),
          explorerWidth: width("explorerWidth", stored.explorerWidth),
          explorerCollapsed: flag(stored.explorerCollapsed, current.explorerCollapsed),
        };
      },
    },
  ),
);
