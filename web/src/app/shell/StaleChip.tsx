// The header chip for a stale active Ollama model.
import { RefreshCw, X } from "lucide-react";
import { useState } from "react";
import { providerOfKey, modelIdOfKey } from "../../providers";
import { staleChipText } from "../logic/banners";
import { refreshAndReload, useStaleRefreshStore } from "../services/stale_models";
import { useModelHealthStore } from "../../models/model_health_store";
import { useUiStore } from "../../stores/ui_store";
import { useShellModels } from "./use_shell_state";

// Dismissed for this page only.
const dismissedThisSession = new Set<string>();

export function StaleChip() {
  const { activeModel } = useShellModels();
  const stale = useModelHealthStore((state) => state.staleModels);
  const view = useUiStore((state) => state.currentView);
  const pulling = useStaleRefreshStore((state) => state.pulling);
  const [, redraw] = useState(0);
  if (!activeModel || view === "create" || providerOfKey(activeModel) !== "ollama") return null;
  const name = modelIdOfKey(activeModel);
  if (!stale.includes(name) || dismissedThisSession.has(name)) return null;
  return (
    <div data-kh-stale-chip className="flex items-center gap-1 rounded-full border border-amber-500/40 bg-amber-500/10 px-2 py-0.5 text-xs text-amber-300" title={staleChipText(name)}>
      <span>stale</span>
      <span className="kh-sr-only">{staleChipText(name)}</span>
      <button type="button" className="flex items-center gap-1 hover:text-amber-100" disabled={Boolean(pulling[name])} onClick={() => void refreshAndReload(name)}>
        <RefreshCw size={11} />
        Refresh
      </button>
      <button
        type="button"
        aria-label="Dismiss"
        className="hover:text-amber-100"
        onClick={() => {
          dismissedThisSession.add(name);
          redraw((n) => n + 1);
        }}
      >
        <X size={11} />
      </button>
    </div>
  );
}
