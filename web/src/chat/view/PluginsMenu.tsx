// The chat's Plugins menu: REA for Agent and Code, and Create.
import { useState } from "react";
import { ReaPluginRow } from "../../agent/ReaPluginRow";
import { CreatePluginRow } from "../create/CreatePluginRow";

export const PLUGINS_LABEL = "Plugins";

export function PluginsMenu() {
  const [open, setOpen] = useState(false);
  return (
    <div className="relative text-xs">
      <button type="button" aria-expanded={open} aria-haspopup="menu" onClick={() => setOpen(!open)}>
        {PLUGINS_LABEL}
      </button>
      {open && (
        <div role="menu" aria-label={PLUGINS_LABEL} className="absolute right-0 z-20 mt-1 w-80 rounded border border-white/10 bg-neutral-900 py-1 text-sm">
          <ReaPluginRow />
          <CreatePluginRow />
        </div>
      )}
    </div>
  );
}
