// The two-click reset at the foot of every tab: the first click arms a
// button for a few seconds, a second click on the armed button resets.
import { useEffect, useRef, useState } from "react";
import { resetEverything, resetTab } from "./resets";
import { tabLabel, type SettingsTabId } from "./tabs";

export const ARM_LAPSE_MS = 4000;
export const CONFIRMATION_MS = 3000;

type ResetKind = "tab" | "all";

function useTimer() {
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const clear = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };
  const start = (ms: number, run: () => void) => {
    clear();
    timer.current = setTimeout(() => {
      timer.current = null;
      run();
    }, ms);
  };
  useEffect(() => clear, []);
  return { start, clear };
}

export function ResetBlock({ tab }: { tab: SettingsTabId }) {
  const label = tabLabel(tab);
  const [armed, setArmed] = useState<ResetKind | null>(null);
  const [confirmation, setConfirmation] = useState("");
  const armTimer = useTimer();
  const confirmTimer = useTimer();

  // Another tab disarms both buttons.
  useEffect(() => {
    setArmed(null);
    armTimer.clear();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [tab]);

  const press = (kind: ResetKind) => {
    if (armed !== kind) {
      setArmed(kind);
      armTimer.start(ARM_LAPSE_MS, () => setArmed(null));
      return;
    }
    armTimer.clear();
    setArmed(null);
    if (kind === "tab") {
      resetTab(tab);
      setConfirmation(`${label} settings restored to defaults`);
    } else {
      resetEverything();
      setConfirmation("All settings restored to defaults");
    }
    confirmTimer.start(CONFIRMATION_MS, () => setConfirmation(""));
  };

  const button = (kind: ResetKind) =>
    `kh-control ${armed === kind ? "border-red-500/60 text-red-300" : ""}`;

  return (
    <div data-kh-reset-block className="mt-6 space-y-2 border-t border-white/10 pt-4 text-sm">
      <div className="flex flex-wrap items-start gap-3">
        <button type="button" className={button("tab")} data-armed={armed === "tab"} onClick={() => press("tab")}>
          {armed === "tab" ? `Click again to reset ${label}` : `Reset ${label} to defaults`}
        </button>
        <div className="space-y-1">
          <button type="button" className={button("all")} data-armed={armed === "all"} onClick={() => press("all")}>
            {armed === "all" ? "Click again to reset everything" : "Reset all settings"}
          </button>
          <p className="text-xs opacity-60">Every tab, not just {label}.</p>
        </div>
      </div>
      <p className="text-xs opacity-60">Personas, memories, conversations, workflows and MCP servers are kept.</p>
      {confirmation && (
        <p role="status" className="text-xs text-emerald-400">
          {confirmation}
        </p>
      )}
    </div>
  );
}
