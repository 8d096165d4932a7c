// The "Advanced settings" side panel: 320 wide from the right, closed by
// Escape, the backdrop or "Close". Opening moves the focus to "Close";
// closing gives it back to where it was.
import { SlidersHorizontal, X } from "lucide-react";
import { useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { onMac } from "../screen/lane_facts";
import { deriveIntent, useCreateStore } from "../create_store";
import { CloudImageCount, StudioOptions } from "./CloudSections";
import { ExpertSection } from "./ExpertSection";
import { OutputSection } from "./OutputSection";
import { panelModel, panelSections } from "./panel_rules";
import type { PanelLists } from "./panel_lists";
import { PromptSection } from "./PromptSection";
import { QualitySection } from "./QualitySection";
import { MOTION_WORKFLOW_NOTE, WorkflowSlot, useMotionRunsWorkflow } from "./workflow_slot";

export const PANEL_TITLE = "Advanced settings";
export const PANEL_TOOLTIP = "All advanced settings. Sampler, seed, LoRA, VAE and more.";

export interface AdvancedSettingsPanelProps {
  open: boolean;
  onClose: () => void;
  lists: PanelLists;
}

export function AdvancedSettingsPanel({ open, onClose, lists }: AdvancedSettingsPanelProps) {
  const closeRef = useRef<HTMLButtonElement>(null);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;

  useLayoutEffect(() => {
    if (!open) return;
    const before = document.activeElement as HTMLElement | null;
    closeRef.current?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopPropagation();
      onCloseRef.current();
    };
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("keydown", onKey);
      if (before && before.isConnected) before.focus();
    };
  }, [open]);

  if (!open) return null;
  return createPortal(
    <div className="fixed inset-0 z-40">
      <div className="absolute inset-0 bg-black/40" data-testid="panel-backdrop" onClick={onClose} />
      <aside
        role="dialog"
        aria-modal="true"
        aria-label={PANEL_TITLE}
        className="absolute right-0 top-0 flex h-full w-[320px] flex-col overflow-y-auto bg-neutral-900 p-4 text-neutral-100 shadow-xl"
      >
        <header className="mb-2 flex items-center justify-between">
          <h2 className="text-base font-semibold">{PANEL_TITLE}</h2>
          <button ref={closeRef} type="button" aria-label="Close" title="Close" className="rounded p-1 hover:bg-white/10" onClick={onClose}>
            <X size={16} />
          </button>
        </header>
        <PanelContent lists={lists} />
      </aside>
    </div>,
    document.body,
  );
}

export function PanelContent({ lists }: { lists: PanelLists }) {
  const state = useCreateStore();
  const intent = deriveIntent(state);
  const model = panelModel(state);
  const motionWorkflow = useMotionRunsWorkflow(intent === "motion" && state.backend === "local", model.name, model.type);
  const sections = panelSections(state, { mac: onMac(), motionWorkflow });
  const cloud = state.backend === "cloud";
  return (
    <div className="flex flex-col">
      <PromptSection state={state} />
      {cloud && (intent === "image" || intent === "edit") && <CloudImageCount state={state} />}
      {sections.studio ? (
        <StudioOptions state={state} id={sections.studio} />
      ) : (
        <>
          {motionWorkflow && <p className="py-2 text-xs text-neutral-400">{MOTION_WORKFLOW_NOTE}</p>}
          {sections.quality && <QualitySection state={state} sections={sections} />}
          <OutputSection state={state} sections={sections} />
          {sections.expert && <ExpertSection state={state} sections={sections} lists={lists} />}
          {sections.workflow && (
            <WorkflowSlot model={model.name} modelType={model.type} mode={state.mode} motion={intent === "motion"} />
          )}
        </>
      )}
    </div>
  );
}

/** The composer's settings button with the panel it opens. */
export function AdvancedSettingsButton({ lists }: { lists: PanelLists }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button
        type="button"
        aria-label={PANEL_TITLE}
        title={PANEL_TOOLTIP}
        aria-expanded={open}
        className="rounded p-2 hover:bg-white/10"
        onClick={() => setOpen(true)}
      >
        <SlidersHorizontal size={16} />
      </button>
      <AdvancedSettingsPanel open={open} onClose={() => setOpen(false)} lists={lists} />
    </>
  );
}
