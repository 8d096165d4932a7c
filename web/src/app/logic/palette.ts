// The command palette's entries and matching.
import type { AppMode } from "./nav";

export type PaletteGroup = "Chat" | "Go to" | "Models" | "App";

export interface PaletteEntry {
  id: string;
  label: string;
  group: PaletteGroup;
  mark?: string;
  run: () => void;
}

export interface PaletteModel {
  name: string;
  label: string;
  cloud: boolean;
  mark?: string;
}

export interface PaletteActions {
  newConversation: () => void;
  focusChatInput: () => void;
  exportChat: () => void;
  goTo: (view: "chat" | "create" | "studio" | "voice" | "benchmark" | "models" | "settings") => void;
  openCompare: () => void;
  toggleSidebar: () => void;
  toggleTheme: () => void;
  useModel: (name: string) => void;
  showShortcuts: () => void;
  quit: () => void;
}

export interface PaletteContext {
  mode: AppMode;
  inShell: boolean;
  models: readonly PaletteModel[];
  activeModel: string | null;
  query: string;
}

export function paletteEntries(context: PaletteContext, actions: PaletteActions): PaletteEntry[] {
  const entries: PaletteEntry[] = [
    { id: "new-conversation", label: "New conversation", group: "Chat", run: actions.newConversation },
    { id: "focus-chat-input", label: "Focus chat input", group: "Chat", run: actions.focusChatInput },
    { id: "export-chat", label: "Export chat as Markdown", group: "Chat", run: actions.exportChat },
    { id: "go-chat", label: "Chat", group: "Go to", run: () => actions.goTo("chat") },
    { id: "go-create", label: "Create", group: "Go to", run: () => actions.goTo("create") },
    { id: "go-studio", label: "Studio (images, video, 3D)", group: "Go to", run: () => actions.goTo("studio") },
    { id: "go-compare", label: "Compare models", group: "Go to", run: actions.openCompare },
  ];
  if (context.mode === "local") {
    entries.push(
      { id: "go-voice", label: "Voice", group: "Go to", run: () => actions.goTo("voice") },
      { id: "go-benchmark", label: "Benchmark", group: "Go to", run: () => actions.goTo("benchmark") },
      { id: "go-models", label: "Models", group: "Go to", run: () => actions.goTo("models") },
    );
  }
  entries.push(
    { id: "go-settings", label: "Settings", group: "Go to", run: () => actions.goTo("settings") },
    { id: "toggle-sidebar", label: "Toggle sidebar", group: "Go to", run: actions.toggleSidebar },
    { id: "toggle-theme", label: "Toggle dark/light mode", group: "Go to", run: actions.toggleTheme },
  );
  for (const model of context.models) {
    if (model.name === context.activeModel) continue;
    if (context.mode === "cloud" && !model.cloud) continue;
    entries.push({ id: `model:${model.name}`, label: "Use " + model.label, group: "Models", mark: model.mark, run: () => actions.useModel(model.name) });
  }
  entries.push({ id: "show-shortcuts", label: "Keyboard shortcuts", group: "App", run: actions.showShortcuts });
  if (context.inShell && context.query.trim()) entries.push({ id: "quit", label: "Quit Velto AI", group: "App", run: actions.quit });
  return entries;
}

export function termScore(entry: Pick<PaletteEntry, "label" | "group">, term: string): number {
  const label = entry.label.toLowerCase();
  const needle = term.toLowerCase();
  if (!needle) return 0;
  if (label.startsWith(needle)) return 4;
  if (label.split(/[^\p{L}\p{N}]+/u).some((word) => word && word.startsWith(needle))) return 3;
  if (label.includes(needle)) return 2;
  if (entry.group.toLowerCase().includes(needle)) return 1;
  return 0;
}

// The entries that match every term of the query, best first; the list order
// breaks ties. An empty query keeps every entry in list order.
export function filterPalette<T extends Pick<PaletteEntry, "label" | "group">>(entries: readonly T[], query: string): T[] {
  const terms = query.trim().split(/\s+/).filter(Boolean);
  if (terms.length === 0) return [...entries];
  const scored: { entry: T; score: number; index: number }[] = [];
  entries.forEach((entry, index) => {
    let total = 0;
    for (const term of terms) {
      const score = termScore(entry, term);
      if (score <= 0) return;
      total += score;
    }
    scored.push({ entry, score: total, index });
  });
  scored.sort((a, b) => b.score - a.score || a.index - b.index);
  return scored.map((item) => item.entry);
}
