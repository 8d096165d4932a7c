// The composer under the stage: the prompt box with its negative prompt, and
// the row with the prompt history, the factor control, the workflow manager
// button, the pickers, images per run and the Create button.
import { History, Trash2, X } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useCreateStore } from "../create_store";
import { useWorkflowStore } from "../workflow_store";
import { CANCEL_GRACE_MS, enhanceFactorHint, imagesPerRunLabel, type CreateBlock, type Lane } from "./composer_rules";

export const CLEAR_CONFIRM_MS = 4000;
const PROMPT_MAX_HEIGHT = 200;

export function PromptBox({ placeholder, canRun, onRun }: { placeholder: string; canRun: boolean; onRun: () => void }) {
  const prompt = useCreateStore((s) => s.prompt);
  const ref = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    const box = ref.current;
    if (!box) return;
    box.style.height = "auto";
    box.style.height = `${Math.min(box.scrollHeight, PROMPT_MAX_HEIGHT)}px`;
  }, [prompt]);
  return (
    <textarea
      ref={ref}
      aria-label="Prompt"
      rows={2}
      value={prompt}
      placeholder={placeholder}
      onChange={(event) => useCreateStore.getState().setPrompt(event.target.value)}
      onKeyDown={(event) => {
        if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
          event.preventDefault();
          if (canRun) onRun();
        }
      }}
      className="w-full resize-none rounded-lg border border-black/10 bg-transparent px-3 py-2 text-sm outline-none focus:border-[var(--accent,#6366f1)] dark:border-white/10"
      style={{ maxHeight: PROMPT_MAX_HEIGHT }}
    />
  );
}

export function NegativePrompt({ takesNegative }: { takesNegative: boolean }) {
  const show = useCreateStore((s) => s.showNegative);
  const text = useCreateStore((s) => s.negativePrompt);
  if (!takesNegative) return null;
  return (
    <div className="flex flex-col gap-1">
      <button
        type="button"
        className="self-start text-xs opacity-70 hover:opacity-100"
        aria-pressed={show}
        title="Say what the render should avoid"
        onClick={() => useCreateStore.getState().setShowNegative(!show)}
      >
        Negative
      </button>
      {show && (
        <textarea
          aria-label="Negative prompt"
          rows={1}
          value={text}
          placeholder="What to avoid…"
          onChange={(event) => useCreateStore.getState().setNegativePrompt(event.target.value)}
          className="w-full resize-none rounded-lg border border-black/10 bg-transparent px-3 py-1 text-xs outline-none dark:border-white/10"
        />
      )}
    </div>
  );
}

export function PromptHistory() {
  const history = useCreateStore((s) => s.promptHistory);
  const [open, setOpen] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  if (history.length === 0) return null;
  const clearAll = () => {
    if (confirming) {
      if (timer.current) clearTimeout(timer.current);
      setConfirming(false);
      useCreateStore.getState().clearPromptHistory();
      setOpen(false);
      return;
    }
    setConfirming(true);
    timer.current = setTimeout(() => setConfirming(false), CLEAR_CONFIRM_MS);
  };
  return (
    <div className="relative">
      <button type="button" className="kh-control" aria-expanded={open} title="Prompt history" onClick={() => setOpen(!open)}>
        <History size={14} aria-hidden />
      </button>
      {open && (
        <div role="dialog" aria-label="Prompt history" className="absolute bottom-full left-0 z-20 mb-2 w-80 rounded-lg border border-black/10 bg-[var(--panel,#fff)] p-2 shadow-lg dark:border-white/10 dark:bg-neutral-900">
          <div className="mb-1 flex items-center justify-between text-xs font-medium">
            <span>Prompt history</span>
            <button type="button" className="kh-control" title="Delete every remembered prompt" onClick={clearAll}>
              <Trash2 size={12} aria-hidden />
              {confirming ? "Click again to clear" : "Clear all"}
            </button>
          </div>
          <ul className="max-h-64 overflow-auto">
            {history.map((text) => (
              <li key={text} className="flex items-center gap-1">
                <button
                  type="button"
                  className="min-w-0 flex-1 truncate rounded px-1 py-0.5 text-left text-xs hover:bg-black/5 dark:hover:bg-white/5"
                  onClick={() => {
                    useCreateStore.getState().setPrompt(text);
                    setOpen(false);
                  }}
                >
                  {text}
                </button>
                <button type="button" title="Remove this prompt" aria-label="Remove this prompt" onClick={() => useCreateStore.getState().removeFromPromptHistory(text)}>
                  <X size={12} />
                </button>
              </li>
            ))}
          </ul>
        </div>
      )}
    </div>
  );
}

const CLOUD_TARGETS = [
  { value: "2k", label: "2K" },
  { value: "4k", label: "4K" },
  { value: "8k", label: "8K" },
];

export function FactorControl({ backend, isMac }: { backend: Lane; isMac: boolean }) {
  const factor = useCreateStore((s) => (isMac ? s.macUpscaleScale : s.upscaleFactor));
  const target = useCreateStore((s) => s.targetResolution);
  const hint = enhanceFactorHint(backend, isMac);
  if (backend === "cloud") {
    return (
      <div role="group" aria-label="Target resolution" title={hint} className="flex gap-1">
        {CLOUD_TARGETS.map((entry) => (
          <button key={entry.value} type="button" className="kh-control" aria-pressed={target === entry.value} onClick={() => useCreateStore.getState().setTargetResolution(entry.value)}>
            {entry.label}
          </button>
        ))}
      </div>
    );
  }
  const set = (n: number) => (isMac ? useCreateStore.getState().setMacUpscaleScale(n) : useCreateStore.getState().setUpscaleFactor(n));
  return (
    <div role="group" aria-label="Enlargement" title={hint} className="flex gap-1">
      {[2, 4].map((n) => (
        <button key={n} type="button" className="kh-control" aria-pressed={factor === n} onClick={() => set(n)}>
          {n}x
        </button>
      ))}
    </div>
  );
}

export function WorkflowButton({ intent, onOpen }: { intent: string; onOpen: () => void }) {
  const seen = useWorkflowStore((s) => s.managerNoticeSeen);
  const own = intent === "video" || intent === "animate" || intent === "motion";
  return (
    <button type="button" className="kh-control relative" title="Workflows & tags" onClick={onOpen}>
      {own ? "Use your own ComfyUI workflow" : "Workflows"}
      {!seen && <span aria-hidden className="absolute -right-0.5 -top-0.5 h-2 w-2 rounded-full bg-[var(--accent,#6366f1)]" />}
    </button>
  );
}

export function ImagesPerRun({ limit, cloudCredits }: { limit: number; cloudCredits?: number | null }) {
  const backend = useCreateStore((s) => s.backend);
  const n = useCreateStore((s) => (backend === "cloud" ? s.cloudImageCount : s.batchSize));
  if (limit <= 1) return null;
  const set = (value: number) => (backend === "cloud" ? useCreateStore.getState().setCloudImageCount(value) : useCreateStore.getState().setBatchSize(value));
  const options = Array.from({ length: limit }, (_, i) => i + 1);
  const total = backend === "cloud" && typeof cloudCredits === "number" ? cloudCredits * Math.min(n, limit) : null;
  return (
    <select aria-label="Images per run" className="kh-control" value={Math.min(n, limit)} onChange={(event) => set(Number(event.target.value))}>
      {options.map((value) => (
        <option key={value} value={value}>
          {imagesPerRunLabel(value, value === Math.min(n, limit) ? total : null)}
        </option>
      ))}
    </select>
  );
}

/**
 * Create, or Cancel while a run goes. A Cancel within 400 ms of pressing
 * Create is taken for the second half of a double click and ignored.
 */
export function CreateButton({ running, block, onCreate, onCancel }: { running: boolean; block: CreateBlock; onCreate: () => void; onCancel: () => void }) {
  const pressedAt = useRef<number | null>(null);
  if (running) {
    return (
      <button
        type="button"
        className="kh-control rounded-full px-5 py-2 font-medium"
        onClick={() => {
          const at = pressedAt.current;
          if (at !== null && performance.now() - at < CANCEL_GRACE_MS) return;
          onCancel();
        }}
      >
        Cancel
      </button>
    );
  }
  return (
    <button
      type="button"
      className="rounded-full bg-[var(--accent,#6366f1)] px-5 py-2 font-medium text-white disabled:opacity-40"
      disabled={!block.enabled}
      title={block.enabled ? undefined : block.title || undefined}
      onClick={() => {
        pressedAt.current = performance.now();
        onCreate();
      }}
    >
      Create
    </button>
  );
}

export function ComposerRow({ children }: { children: ReactNode }) {
  return <div className="flex flex-wrap items-center gap-2">{children}</div>;
}
