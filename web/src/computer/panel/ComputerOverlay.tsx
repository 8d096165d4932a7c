// The one overlay of computer control in the App: the pause dialog, the
// panel, or the control bar with a prompt card at the bottom when no place in
// the chat view can show it (and the chat question there when its tool call
// is not on screen). The document root mirrors the surface.
import { useEffect, useState } from "react";
import { createPortal } from "react-dom";
import { useComputerUseStore } from "../computer_store";
import { ChatAskCard, useChatAskPlace } from "./ChatParts";
import { ControlBar } from "./ControlBar";
import { sampleBusy, startComputerLoops } from "./loops";
import { Panel } from "./Panel";
import { PauseDialog } from "./PauseDialog";
import { PromptCard } from "./PromptCard";
import { BUSY_LINGER_MS } from "./panel_logic";

export const SURFACE_ATTRIBUTE = "data-computer-surface";

function useWindowWidth(): number {
  const [width, setWidth] = useState(() => window.innerWidth);
  useEffect(() => {
    const onResize = () => setWidth(window.innerWidth);
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  return width;
}

/** Whether the page was busy within the last 4000 ms. */
function useRecentlyBusy(): boolean {
  const [recent, setRecent] = useState(false);
  useEffect(() => {
    let lastBusy = sampleBusy() ? Date.now() : 0;
    const sample = () => {
      if (sampleBusy()) lastBusy = Date.now();
      setRecent(lastBusy > 0 && Date.now() - lastBusy <= BUSY_LINGER_MS);
    };
    sample();
    const timer = setInterval(sample, 500);
    const unsubscribe = useComputerUseStore.subscribe(sample);
    return () => {
      clearInterval(timer);
      unsubscribe();
    };
  }, []);
  return recent;
}

export function ComputerOverlay() {
  useEffect(() => startComputerLoops(), []);
  const surface = useComputerUseStore((state) => state.surface);
  const paused = useComputerUseStore((state) => state.paused);
  const shrinks = useComputerUseStore((state) => state.shrinks);
  const stopped = useComputerUseStore((state) => state.stopped);
  const prompt = useComputerUseStore((state) => state.prompt);
  const slots = useComputerUseStore((state) => state.questionSlots);
  const width = useWindowWidth();
  const recentlyBusy = useRecentlyBusy();
  const askPlace = useChatAskPlace();

  useEffect(() => {
    document.documentElement.setAttribute(SURFACE_ATTRIBUTE, surface);
  }, [surface]);
  useEffect(() => () => document.documentElement.removeAttribute(SURFACE_ATTRIBUTE), []);

  // Any surface but the window hides the App's root: the panel and the pause dialog stand beside it.
  if (surface === "pause") return createPortal(<PauseDialog fill />, document.body);
  if (surface === "panel") return createPortal(<Panel windowWidth={width} />, document.body);
  const bar = shrinks !== true && !stopped && recentlyBusy;
  return (
    <>
      {paused && <PauseDialog fill />}
      {bar && <ControlBar />}
      {((prompt && slots.length === 0) || askPlace === "bottom") && (
        <div className="fixed inset-x-0 bottom-3 z-[85] flex flex-col items-center gap-2" data-testid="computer-prompt-fallback">
          {askPlace === "bottom" && (
            <div className="w-[min(30rem,calc(100vw-2rem))] rounded-lg bg-neutral-900 shadow-xl">
              <ChatAskCard />
            </div>
          )}
          {prompt && slots.length === 0 && <PromptCard prompt={prompt} placement="bottom" />}
        </div>
      )}
    </>
  );
}
