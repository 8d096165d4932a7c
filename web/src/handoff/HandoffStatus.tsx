// The shell's line for a running graphics-memory hand-off: the current
// phase and its detail, gone once the render is done or failed.
import { useEffect, useState } from "react";
import { onHandoff, type HandoffDetail, type HandoffPhase } from "./events";

const LABELS: Record<HandoffPhase, (kind: string) => string> = {
  deciding: () => "Checking graphics memory…",
  freeing_vram: () => "Freeing graphics memory…",
  loading_image_model: (kind) => `Loading the ${kind} model…`,
  generating: (kind) => `Generating the ${kind}…`,
  restoring_text: () => "Reloading the chat model…",
  done: () => "",
  error: () => "",
};

export function handoffLabel(event: HandoffDetail): string {
  return LABELS[event.phase]?.(event.kind) ?? "";
}

export function HandoffStatus() {
  const [current, setCurrent] = useState<HandoffDetail | null>(null);
  useEffect(() => onHandoff((event) => setCurrent(event.terminal ? null : event)), []);
  if (!current) return null;
  return (
    <div
      role="status"
      data-kh-handoff=""
      data-phase={current.phase}
      className="flex items-center gap-2 border-b border-sky-500/30 bg-sky-500/10 px-4 py-1.5 text-xs text-sky-200"
    >
      <span className="h-1.5 w-1.5 animate-pulse rounded-full bg-sky-300" aria-hidden="true" />
      <span>{handoffLabel(current)}</span>
      {current.detail && <span className="opacity-70">{current.detail}</span>}
    </div>
  );
}
