// The "Workflow" selector of the Advanced settings panel: the user's
// workflows whose tags match the current model, or Auto for the built-in
// graph; with a workflow picked, its "Workflow parameters" below.
import { useWorkflowStore, type InstalledWorkflow, type WorkflowMode } from "../workflow_store";
import { getMatchingWorkflows, getTagsForWorkflow, getWorkflowForModel } from "../workflow_rules";
import { AUTO_HINT, AUTO_LABEL, compatibleText, kindLabel, NO_TAGGED_HINT, NO_TAGGED_WORKFLOWS } from "./section_texts";
import { WorkflowParameters } from "./WorkflowParameters";

export interface WorkflowSectionProps {
  /** The model file the next render uses. */
  model: string;
  modelType: string;
  mode: "image" | "video";
  /** Motion Control: only the lane's own inputs are program-set. */
  motion?: boolean;
}

/** The workflow the next render with this model runs through, if any. */
export function assignedWorkflowFor(model: string, modelType: string): InstalledWorkflow | undefined {
  return getWorkflowForModel(useWorkflowStore.getState(), model, modelType);
}

export function WorkflowSection({ model, modelType, mode, motion = false }: WorkflowSectionProps) {
  const data = useWorkflowStore();
  const matching = getMatchingWorkflows(data, model, mode as WorkflowMode);
  const picked = getWorkflowForModel(data, model, modelType);
  const pickedId = picked && matching.some((w) => w.id === picked.id) ? picked.id : "";

  const choose = (id: string) => {
    const store = useWorkflowStore.getState();
    store.unassignModelType(modelType);
    if (id) store.assignToModelName(model, id);
    else store.unassignModelName(model);
  };

  const tags = picked ? getTagsForWorkflow(data, picked.id) : [];
  return (
    <div className="space-y-2" data-kh-workflow-section="">
      <label className="block text-xs font-medium">
        Workflow
        <select
          className="mt-1 w-full rounded-md border border-[var(--kh-border)] bg-transparent px-2 py-1 text-sm"
          value={pickedId}
          onChange={(event) => choose(event.target.value)}
          disabled={matching.length === 0}
        >
          <option value="" title={AUTO_HINT}>
            {AUTO_LABEL} ({AUTO_HINT})
          </option>
          {matching.map((w) => (
            <option key={w.id} value={w.id}>
              {String(w.name ?? w.id)} · {kindLabel(w.mode)}
            </option>
          ))}
        </select>
      </label>
      {matching.length === 0 ? (
        <div className="text-xs opacity-70">
          <div className="font-medium">{NO_TAGGED_WORKFLOWS}</div>
          <div>{NO_TAGGED_HINT}</div>
        </div>
      ) : pickedId && tags.length > 0 ? (
        <div className="flex flex-wrap gap-1 text-xs">
          {tags.map((t) => (
            <span key={t.id} className="rounded-full border border-[var(--kh-border)] px-2">
              {t.name}
            </span>
          ))}
        </div>
      ) : (
        <div className="text-xs opacity-70">{compatibleText(matching.length)}</div>
      )}
      {picked && pickedId ? <WorkflowParameters workflow={picked} path={motion ? "lane" : "workflow"} /> : null}
    </div>
  );
}
