// The REA row of the Plugins menu: a switch for the setting and a line that
// tells how far the plug-in has come.
import { useSettingsStore } from "../stores/settings_store";
import { REA_PLUGIN, useReaRuntime } from "./rea_runtime";

export const REA_DESCRIPTION =
  "Reads JavaScript and Electron apps, .NET, Go and Rust programs, Flutter, SQLite and WebAssembly as it is. Ghidra, Hopper, JADX and Frida are used where you have them installed; Velto AI installs none of them. It works best with a model of about 27B and a context window of 64K or more; smaller ones often stop before an answer. Use it on software you own or are allowed to examine.";

export function reaStatusLine(phase: string, tools: number, error: string | null): string | null {
  switch (phase) {
    case "fetching":
      return `Getting the official REA ${REA_PLUGIN.version} package…`;
    case "starting":
      return "Starting REA…";
    case "on":
      return `${tools} reverse engineering tools for Agent and Code. ${REA_DESCRIPTION}`;
    case "error":
      return error;
    default:
      return null;
  }
}

export function ReaPluginRow() {
  const enabled = useSettingsStore((s) => s.settings.reaPluginEnabled === true);
  const update = useSettingsStore((s) => s.updateSettings);
  const { phase, tools, error } = useReaRuntime();
  const line = enabled ? reaStatusLine(phase, tools, error) : null;
  return (
    <div className="flex flex-col gap-1 px-3 py-2">
      <div className="flex items-center justify-between gap-3">
        <div>
          <span className="font-medium">{REA_PLUGIN.name}</span> <span className="text-xs opacity-70">reverse engineering</span>
        </div>
        <button
          type="button"
          role="switch"
          aria-checked={enabled}
          aria-label={REA_PLUGIN.title}
          title={enabled ? "Stop REA" : `${REA_PLUGIN.title}: tools for Agent and Code that take apart apps and files (${REA_PLUGIN.license})`}
          onClick={() => update({ reaPluginEnabled: !enabled })}
          className={`h-5 w-9 rounded-full transition-colors ${enabled ? "bg-blue-600" : "bg-gray-400"}`}
        >
          <span className={`block h-4 w-4 rounded-full bg-white transition-transform ${enabled ? "translate-x-4" : "translate-x-0.5"}`} />
        </button>
      </div>
      {line && <p className={`text-xs ${phase === "error" ? "text-red-500" : "opacity-80"}`}>{line}</p>}
    </div>
  );
}
