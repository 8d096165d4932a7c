// "Velto AI has paused": the user takes over or lets it continue, with an
// optional instruction. Escape takes over.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useComputerUseStore } from "../computer_store";
import { answerTakeover, MAX_INSTRUCTION_CHARS } from "../executor_control";
import { pauseReason } from "./panel_logic";
import { RunActivity } from "./RunActivity";

export const PAUSE_TITLE = "Velto AI has paused";

export function PauseDialog({ fill }: { fill: boolean }) {
  const pauseWhy = useComputerUseStore((state) => state.pauseWhy);
  const pauseAsked = useComputerUseStore((state) => state.pauseAsked);
  const [instruction, setInstruction] = useState("");
  const takeOver = useRef<HTMLButtonElement>(null);
  useEffect(() => takeOver.current?.focus(), []);
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== "Escape") return;
    event.preventDefault();
    void answerTakeover(false);
  };
  const dialog = (
    <div
      role="alertdialog"
      aria-label={PAUSE_TITLE}
      aria-modal="true"
      data-testid="computer-pause-dialog"
      className="flex max-h-full w-full max-w-md flex-col gap-2 rounded-lg border border-white/15 bg-neutral-900 p-4 text-sm text-neutral-100 shadow-2xl"
      onKeyDown={onKeyDown}
    >
      <h2 className="text-base font-semibold">{PAUSE_TITLE}</h2>
      <p>{pauseReason({ pauseWhy, pauseAsked })}</p>
      <RunActivity />
      <textarea
        className="w-full rounded border border-white/15 bg-black/30 p-2 text-xs"
        rows={2}
        maxLength={MAX_INSTRUCTION_CHARS}
        placeholder="Add an instruction for Velto AI (optional)"
        aria-label="Add an instruction for Velto AI (optional)"
        value={instruction}
        onChange={(event) => setInstruction(event.target.value)}
      />
      <div className="flex justify-end gap-2">
        <button ref={takeOver} type="button" className="rounded bg-emerald-600 px-3 py-1 text-xs font-medium text-white" onClick={() => void answerTakeover(false)}>
          Take over
        </button>
        <button type="button" data-default="" className="rounded bg-white/10 px-3 py-1 text-xs" onClick={() => void answerTakeover(true, instruction)}>
          Let it continue
        </button>
      </div>
      <p className="text-[11px] opacity-60">Escape takes over.</p>
    </div>
  );
  if (!fill) return dialog;
  return <div className="fixed inset-0 z-[90] flex items-center justify-center bg-black/60 p-3">{dialog}</div>;
}
