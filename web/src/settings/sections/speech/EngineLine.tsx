// One local speech engine: its name, whether it works, the install button
// and, under it, the install error or why it is needed.
import { Check, Loader2, X } from "lucide-react";
import type { ReactNode } from "react";
import { BUTTON_CLASS } from "../storage/FolderField";
import { isInstallable, type EngineState } from "./use_speech_engines";

export function EngineLine({
  title,
  engine,
  state,
  tooltip,
  explanation,
  onInstall,
  note,
}: {
  title: string;
  engine: string;
  state: EngineState;
  tooltip: string;
  explanation: string;
  onInstall: () => void;
  note?: ReactNode;
}) {
  const installable = isInstallable(state);
  const available = state.probe?.available === true;
  return (
    <div className="space-y-1" data-kh-engine={engine}>
      <div className="flex items-center justify-between gap-3">
        <span className="flex items-center gap-2">
          {state.loading ? (
            <Loader2 size={14} className="animate-spin" aria-label="Checking" />
          ) : available ? (
            <Check size={14} className="text-emerald-400" aria-label="Installed" />
          ) : (
            <X size={14} className="text-red-400" aria-label="Not installed" />
          )}
          <span className="font-medium">{title}</span>
          <span className="opacity-70">{engine}</span>
        </span>
        {installable && (
          <button type="button" className={BUTTON_CLASS} title={tooltip} disabled={state.installing} onClick={onInstall}>
            {state.installing ? "Installing…" : "Download & Install"}
          </button>
        )}
      </div>
      {state.installError ? (
        <p role="alert" className="whitespace-pre-wrap text-xs text-red-400">
          {state.installError}
        </p>
      ) : (
        installable && !state.installing && <p className="text-xs opacity-70">{explanation}</p>
      )}
      {note}
    </div>
  );
}
