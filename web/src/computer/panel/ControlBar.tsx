// The control bar, for a window that does not shrink into the panel: who is
// in control and where, the autonomy switch, Stop, how to stop and pause, the
// screen task's progress and the notice. It sits above the bottom of the main
// area and keeps its height plus 44 + 8 pixels clear there.
import { useEffect, useRef } from "react";
import { BetaBadge } from "../texts";
import { useComputerUseStore } from "../computer_store";
import { pressStop } from "../executor_control";
import { setAutonomous } from "./actions";
import { controlLine } from "./panel_logic";
import { NoticeLine, TaskProgressLines } from "./RunActivity";

export const CONTROL_TITLE = "Velto AI is controlling this computer";
export const BAR_GAP_PX = 44 + 8;
export const BAR_CLEAR_VAR = "--kh-computer-bar-clear";

export function ControlBar() {
  const state = useComputerUseStore();
  const bar = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const element = bar.current;
    const root = document.documentElement;
    if (!element) return;
    const publish = () => root.style.setProperty(BAR_CLEAR_VAR, `${element.offsetHeight + BAR_GAP_PX}px`);
    publish();
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(publish) : null;
    observer?.observe(element);
    window.addEventListener("resize", publish);
    return () => {
      observer?.disconnect();
      window.removeEventListener("resize", publish);
      root.style.removeProperty(BAR_CLEAR_VAR);
    };
  }, []);
  const app = state.currentApp ? state.currentApp.name || state.currentApp.key : null;
  return (
    <div
      ref={bar}
      role="region"
      aria-label={CONTROL_TITLE}
      data-testid="computer-control-bar"
      className="fixed left-1/2 z-[70] w-[min(44rem,calc(100vw-2rem))] -translate-x-1/2 rounded-xl border border-white/15 bg-neutral-950/95 p-3 text-sm text-neutral-100 shadow-2xl motion-safe:transition-[bottom]"
      style={{ bottom: `${BAR_GAP_PX}px` }}
    >
      <div className="flex items-center gap-2">
        <span aria-hidden className="h-2 w-2 rounded-full bg-emerald-400" />
        <span className="flex-1 font-medium" data-testid="computer-control-title">
          {CONTROL_TITLE}
          {app ? ` in ${app}` : ""}
        </span>
        <BetaBadge feature="computer-control" />
        <button type="button" role="switch" aria-checked={state.autonomous} className="rounded bg-white/10 px-2 py-0.5 text-xs" onClick={() => void setAutonomous(!state.autonomous)}>
          Autonomous
        </button>
        <button type="button" className="rounded bg-red-600 px-2 py-0.5 text-xs text-white" title={state.stopShortcut ?? undefined} aria-keyshortcuts={state.stopShortcut ?? undefined} onClick={() => void pressStop()}>
          Stop{state.stopShortcut ? ` (${state.stopShortcut})` : ""}
        </button>
      </div>
      {!state.prompt && (
        <p className="mt-1 text-xs opacity-80" data-testid="computer-control-line">
          {controlLine(state.autonomous, state.stopShortcut, state.pauseShortcut)}
        </p>
      )}
      <div className="mt-1">
        <TaskProgressLines />
      </div>
      <NoticeLine dismissable />
    </div>
  );
}
