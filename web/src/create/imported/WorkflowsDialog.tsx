// The "Workflows & tags" dialog: the user's ComfyUI workflows, the tags of
// ComfyUI models, the tags themselves, and a page on how the pairing works.
import { useEffect, useState } from "react";
import { Modal } from "../../ui/Modal";
import { useWorkflowStore } from "../workflow_store";
import { DIALOG_TITLE, HOW_IT_WORKS, TAB_LABELS } from "./dialog_texts";
import { HowItWorks } from "./HowItWorks";
import { openNodePackSettings } from "./MissingPacksPanel";
import { ModelsTab } from "./ModelsTab";
import type { DefinitionsReader } from "./node_definitions";
import { TagsTab } from "./TagsTab";
import { WorkflowsTab } from "./WorkflowsTab";

export interface WorkflowsDialogProps {
  open: boolean;
  onClose: () => void;
  /** Opens Settings at the ComfyUI node packs; the default goes there through the interface store. */
  onOpenNodePacks?: () => void;
  readDefinitions?: DefinitionsReader;
}

type Page = keyof typeof TAB_LABELS | "how";

export function WorkflowsDialog({ open, onClose, onOpenNodePacks, readDefinitions }: WorkflowsDialogProps) {
  const [page, setPage] = useState<Page>("workflows");
  useEffect(() => {
    if (open && !useWorkflowStore.getState().managerNoticeSeen) useWorkflowStore.getState().setManagerNoticeSeen();
  }, [open]);

  const openPacks = () => {
    onClose();
    (onOpenNodePacks ?? openNodePackSettings)();
  };

  const tab = (value: Page, label: string) => (
    <button
      key={value}
      type="button"
      role="tab"
      aria-selected={page === value}
      className={`rounded-md px-3 py-1 text-sm ${page === value ? "bg-[var(--kh-accent)] text-white" : "opacity-80"}`}
      onClick={() => setPage(value)}
    >
      {label}
    </button>
  );

  return (
    <Modal open={open} onClose={onClose} title={DIALOG_TITLE} maxWidth="max-w-2xl">
      <div className="space-y-4">
        <div role="tablist" className="flex gap-1">
          {(Object.keys(TAB_LABELS) as (keyof typeof TAB_LABELS)[]).map((key) => tab(key, TAB_LABELS[key]))}
          <span className="ml-auto">{tab("how", HOW_IT_WORKS)}</span>
        </div>
        <div className="max-h-[60vh] overflow-y-auto" role="tabpanel">
          {page === "workflows" ? <WorkflowsTab readDefinitions={readDefinitions} onOpenNodePacks={openPacks} /> : null}
          {page === "models" ? <ModelsTab /> : null}
          {page === "tags" ? <TagsTab /> : null}
          {page === "how" ? <HowItWorks /> : null}
        </div>
      </div>
    </Modal>
  );
}
