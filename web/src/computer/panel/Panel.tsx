// The status panel: the whole window once the window has shrunk into it,
// else a card in its corner of the page. Head with status, Beta badge, Pause
// and Stop; the run's activity; the open prompt or the shortcut line.
import { BetaBadge } from "../texts";
import { useComputerUseStore } from "../computer_store";
import { pressPause, pressStop } from "../executor_control";
import { ChatAskCard, useChatAskPlace } from "./ChatParts";
import { Grip } from "./Grip";
import { PauseDialog } from "./PauseDialog";
import { PromptCard } from "./PromptCard";
import { RunActivity, useRunActivityWord } from "./RunActivity";
import { headStatus, PANEL_FILLS_AT, PANEL_HEIGHT, PANEL_WIDTH, shortcutLine } from "./panel_logic";

const CORNER_PLACE: Record<string, string> = {
  top_left: "top-3 left-3",
  top_right: "top-3 right-3",
  bottom_right: "bottom-3 right-3",
  bottom_left: "bottom-3 left-3",
};

export function Panel({ windowWidth }: { windowWidth: number }) {
  const state = useComputerUseStore();
  const activity = useRunActivityWord();
  const askHere = useChatAskPlace() === "panel";
  const fills = windowWidth <= PANEL_FILLS_AT;
  const status = headStatus({ paused: state.paused, prompt: state.prompt ?? (askHere ? state.chatAsk : null), task: state.task, activity });
  const place = fills ? "inset-0" : CORNER_PLACE[state.corner] ?? CORNER_PLACE.top_right;
  const size = fills ? undefined : { width: `calc(${PANEL_WIDTH}px * var(--kh-ui-scale, 1))`, height: `calc(${PANEL_HEIGHT}px * var(--kh-ui-scale, 1))` };
  return (
    <section
      aria-label="Computer control"
      data-testid="computer-panel"
      data-corner={state.corner}
      data-fills={fills ? "" : undefined}
      className={`fixed z-[80] flex flex-col gap-2 border border-white/15 bg-neutral-950/95 p-3 text-neutral-100 shadow-2xl ${fills ? "" : "rounded-xl"} ${place}`}
      style={size}
    >
      <header className="flex items-center gap-2">
        <Grip />
        <span aria-hidden className={`h-2 w-2 rounded-full ${state.paused ? "bg-amber-400" : state.prompt ? "bg-sky-400" : "bg-emerald-400"}`} />
        <span className="flex-1 truncate text-sm font-medium" data-testid="computer-panel-status">
          {status}
        </span>
        <BetaBadge feature="computer-control" />
        <button type="button" className="rounded bg-white/10 px-2 py-0.5 text-xs" title={state.pauseShortcut ?? undefined} aria-keyshortcuts={state.pauseShortcut ?? undefined} onClick={() => void pressPause()}>
          Pause
        </button>
        <button type="button" className="rounded bg-red-600 px-2 py-0.5 text-xs text-white" title={state.stopShortcut ?? undefined} aria-keyshortcuts={state.stopShortcut ?? undefined} onClick={() => void pressStop()}>
          Stop
        </button>
      </header>
      {state.paused ? (
        <PauseDialog fill={false} />
      ) : (
        <>
          <RunActivity />
          {state.prompt ? (
            <PromptCard prompt={state.prompt} placement="panel" />
          ) : askHere ? (
            <ChatAskCard />
          ) : (
            <footer className="text-[11px] opacity-60" data-testid="computer-shortcuts">
              {shortcutLine(state.pauseShortcut, state.stopShortcut)}
            </footer>
          )}
        </>
      )}
    </section>
  );
}
