// Computer control inside the chat view: the place for prompt cards, the
// start and stop notes above the input, and under each computer tool call
// the chat permission card, the screen task's steps and the screenshots.
import { useEffect, useId, useLayoutEffect, useMemo, useState } from "react";
import { useComputerUseStore } from "../computer_store";
import { answerChatQuestion, dismissStop } from "../executor_control";
import { shotsOfCall, useShotsStore, type Shot } from "../frames";
import { BetaBadge } from "../texts";
import { chatAskPlace, type ChatAskPlace } from "./panel_logic";
import { PromptCard } from "./PromptCard";

export const START_NOTE_MS = 2500;
export const CHAT_ASK_TITLE = "Allow computer control in this chat?";
export const CHAT_ASK_BODY =
  "Velto AI may look at your screen and use the mouse and the keyboard, in this chat only. It still asks before it touches an app. Stop at any time with Ctrl+Alt+Esc.";

/** Where the open chat question shows right now, or null when none is open. */
export function useChatAskPlace(): ChatAskPlace | null {
  const ask = useComputerUseStore((state) => state.chatAsk);
  const hosts = useComputerUseStore((state) => state.chatAskHosts.length);
  const surface = useComputerUseStore((state) => state.surface);
  const slots = useComputerUseStore((state) => state.questionSlots.length);
  return ask ? chatAskPlace({ voice: ask.voice, hosts, surface, slots }) : null;
}

/** A place in the chat view that shows the prompt card while the surface is the window (the first registered one does). */
export function ComputerQuestionSlot() {
  const id = useId();
  const first = useComputerUseStore((state) => state.questionSlots[0] === id);
  const prompt = useComputerUseStore((state) => state.prompt);
  const surface = useComputerUseStore((state) => state.surface);
  const askPlace = useChatAskPlace();
  useEffect(() => {
    useComputerUseStore.getState().addQuestionSlot(id);
    return () => useComputerUseStore.getState().removeQuestionSlot(id);
  }, [id]);
  const chatAsk = first && askPlace === "slot";
  if (!first || surface !== "window" || (!prompt && !chatAsk)) return null;
  return (
    <div className="space-y-2 px-3 pb-2" data-testid="computer-prompt-slot">
      {chatAsk && <ChatAskCard />}
      {prompt && <PromptCard prompt={prompt} placement="chat" />}
    </div>
  );
}

/** The start note (2500 ms after a chat was allowed) and the stop note until dismissed, while the surface is the window. */
export function ComputerChatNotes() {
  const surface = useComputerUseStore((state) => state.surface);
  const startNote = useComputerUseStore((state) => state.startNote);
  const shrinks = useComputerUseStore((state) => state.shrinks);
  const stopped = useComputerUseStore((state) => state.stopped);
  const stopShortcut = useComputerUseStore((state) => state.stopShortcut);
  const [, tick] = useState(0);
  const startShown = startNote !== null && Date.now() - startNote < START_NOTE_MS && shrinks !== false && !(stopped && stopped.time >= startNote);
  useEffect(() => {
    if (!startShown || startNote === null) return;
    const timer = setTimeout(() => tick((n) => n + 1), Math.max(0, startNote + START_NOTE_MS - Date.now()));
    return () => clearTimeout(timer);
  }, [startShown, startNote]);
  if (surface !== "window") return null;
  return (
    <>
      {startShown && (
        <div role="status" className="mb-2 rounded border border-emerald-500/40 bg-emerald-500/10 px-3 py-1.5 text-xs" data-testid="computer-start-note">
          Velto AI is controlling this computer <span className="opacity-70">Stop: {stopShortcut ? stopShortcut : "Ctrl+Alt+Esc"}</span>
        </div>
      )}
      {stopped && !stopped.dismissed && (
        <div role="status" className="mb-2 flex items-start gap-2 rounded border border-white/15 bg-white/5 px-3 py-1.5 text-xs" data-testid="computer-stop-note">
          <span className="flex-1">{`Computer control stopped. ${stopped.message}`}</span>
          <button type="button" aria-label="Dismiss" className="rounded bg-white/10 px-1.5" onClick={dismissStop}>
            Dismiss
          </button>
        </div>
      )}
    </>
  );
}

/** The chat question: allow computer control in this chat, or deny. */
export function ChatAskCard() {
  return (
    <div className="mt-1 rounded border border-sky-500/50 bg-sky-500/10 p-2 text-sm" data-testid="computer-chat-ask" role="group" aria-label={CHAT_ASK_TITLE}>
      <div className="flex items-center font-medium">
        {CHAT_ASK_TITLE}
        <BetaBadge feature="computer-control" />
      </div>
      <p className="mt-1 text-xs opacity-80">{CHAT_ASK_BODY}</p>
      <div className="mt-2 flex gap-2">
        <button type="button" className="rounded bg-emerald-600 px-2 py-0.5 text-xs text-white" onClick={() => answerChatQuestion(true)}>
          Allow
        </button>
        <button type="button" className="rounded bg-white/10 px-2 py-0.5 text-xs" onClick={() => answerChatQuestion(false)}>
          Deny
        </button>
      </div>
    </div>
  );
}

/** The chat question under the tool call that asks (not in voice mode); while shown there, no other place shows it. */
function ChatPermissionCard({ callId }: { callId: string | undefined }) {
  const id = useId();
  const ask = useComputerUseStore((state) => state.chatAsk);
  const place = useChatAskPlace();
  const mine = ask !== null && !ask.voice && !(ask.callId && callId && ask.callId !== callId);
  // Registered before paint, so the fallback places never flash.
  useLayoutEffect(() => {
    if (!mine) return;
    useComputerUseStore.getState().addChatAskHost(id);
    return () => useComputerUseStore.getState().removeChatAskHost(id);
  }, [id, mine]);
  if (!mine || place !== "call") return null;
  return <ChatAskCard />;
}

function TaskSteps() {
  const task = useComputerUseStore((state) => state.task);
  if (!task) return null;
  if (task.steps.length === 0) {
    return <div className="mt-1 text-xs opacity-80" data-testid="computer-task-steps">{`${task.blind ? "Reading the window" : "Looking at the screen"} with ${task.modelLabel}`}</div>;
  }
  const shown = task.steps.slice(-4);
  const earlier = task.steps.length - shown.length;
  return (
    <ul className="mt-1 space-y-0.5 text-xs" data-testid="computer-task-steps">
      {earlier > 0 && <li className="opacity-60">{`${earlier} earlier step${earlier === 1 ? "" : "s"}`}</li>}
      {shown.map((step, index) => {
        const running = index === shown.length - 1 && task.phase === "acting";
        return (
          <li key={step.n} className="flex items-center gap-1.5">
            <span aria-hidden className={running ? "animate-spin" : step.ok ? "text-emerald-400" : "text-red-400"}>
              {running ? "◌" : step.ok ? "✓" : "✗"}
            </span>
            {`Step ${step.n}: ${step.label}`}
          </li>
        );
      })}
    </ul>
  );
}

function ShotStrip({ shots }: { shots: readonly Shot[] }) {
  const [open, setOpen] = useState<Shot | null>(null);
  if (shots.length === 0) return null;
  return (
    <>
      <div className="mt-1 flex flex-wrap gap-1" data-testid="computer-shots">
        {shots.map((shot, index) =>
          shot.src ? (
            <button key={`${shot.frameId}-${index}`} type="button" title={shot.caption} aria-label={shot.caption} className="h-12 w-20 overflow-hidden rounded border border-white/15" onClick={() => setOpen(shot)}>
              <img src={shot.src} alt={shot.caption} className="h-full w-full object-cover" />
            </button>
          ) : (
            <span key={`withheld-${index}`} className="flex h-12 max-w-[10rem] items-center rounded border border-white/15 px-1 text-[10px] opacity-70">
              {shot.caption}
            </span>
          ),
        )}
      </div>
      {open && (
        <div role="dialog" aria-modal="true" aria-label={open.caption} data-testid="computer-shot-view" className="fixed inset-0 z-[95] flex items-center justify-center bg-black/70 p-4" onClick={() => setOpen(null)} onKeyDown={(event) => event.key === "Escape" && setOpen(null)}>
          <figure className="max-h-full max-w-full rounded bg-neutral-900 p-2" onClick={(event) => event.stopPropagation()}>
            <figcaption className="mb-1 flex items-center justify-between text-sm">
              {open.caption}
              <button type="button" autoFocus className="rounded bg-white/10 px-2 text-xs" onClick={() => setOpen(null)}>
                Close
              </button>
            </figcaption>
            {open.src && <img src={open.src} alt={open.caption} className="max-h-[80vh] max-w-[90vw]" />}
          </figure>
        </div>
      )}
    </>
  );
}

const FINISHED = new Set(["completed", "cached", "failed", "rejected", "done", "error"]);

/** What stands under a `computer_use` or `computer_task` call. */
export function ComputerCallExtras({ callId, toolName, status }: { callId: string | undefined; toolName: string; status: string }) {
  const all = useShotsStore((state) => state.shots);
  const shots = useMemo(() => (callId ? shotsOfCall(all, callId) : []), [all, callId]);
  const running = !FINISHED.has(status);
  return (
    <>
      {running && <ChatPermissionCard callId={callId} />}
      {running && toolName === "computer_task" && <TaskSteps />}
      <ShotStrip shots={shots} />
    </>
  );
}
