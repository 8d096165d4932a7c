// The "Agent Workflows" section: the list of workflows, or the editor of one.
import { Code, Copy, FileText, Pencil, Search, Trash2, Zap, type LucideIcon } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { getToolRegistry } from "../../agent/tool_layer";
import { useAgentWorkflowStore, type Workflow } from "../../agent/workflow_store";
import { WorkflowEditor } from "./agent/WorkflowEditor";

export const DELETE_ARM_MS = 3000;

const ICONS: Record<string, LucideIcon> = { search: Search, filetext: FileText, code: Code, zap: Zap };

export function workflowIcon(name: string): LucideIcon {
  return ICONS[name.replace(/[-_\s]/g, "").toLowerCase()] ?? Zap;
}

// Tool names are read once, when the page loads.
let toolNamesAtLoad: string[] | null = null;
function toolNames(): string[] {
  toolNamesAtLoad ??= getToolRegistry()
    .getAll()
    .map((tool) => tool.name)
    .sort();
  return toolNamesAtLoad;
}

function WorkflowRow({ workflow, edit }: { workflow: Workflow; edit: () => void }) {
  const [armed, setArmed] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const Icon = workflowIcon(workflow.icon);
  const remove = () => {
    if (armed) {
      if (timer.current) clearTimeout(timer.current);
      useAgentWorkflowStore.getState().removeWorkflow(workflow.id);
      return;
    }
    setArmed(true);
    timer.current = setTimeout(() => setArmed(false), DELETE_ARM_MS);
  };
  return (
    <li data-workflow={workflow.id} className="group flex items-center gap-2 rounded-md border border-white/10 p-2">
      <Icon aria-hidden="true" className="h-4 w-4 shrink-0 opacity-70" />
      <span className="min-w-0 flex-1">
        <span className="block font-medium">{workflow.name}</span>
        <span className="block text-xs opacity-70">{workflow.description}</span>
        <span className="block text-xs opacity-50">{workflow.steps.length} steps</span>
      </span>
      <span className="flex gap-1 opacity-0 transition-opacity focus-within:opacity-100 group-hover:opacity-100">
        {!workflow.isBuiltIn && (
          <button type="button" aria-label="Edit" title="Edit" onClick={edit}>
            <Pencil className="h-4 w-4" />
          </button>
        )}
        <button type="button" aria-label="Duplicate" title="Duplicate" onClick={() => useAgentWorkflowStore.getState().duplicateWorkflow(workflow.id)}>
          <Copy className="h-4 w-4" />
        </button>
        {!workflow.isBuiltIn && (
          <button
            type="button"
            aria-label={armed ? "Confirm delete" : "Delete"}
            title={armed ? "Confirm delete" : "Delete"}
            className={armed ? "text-red-500" : ""}
            onClick={remove}
          >
            <Trash2 className="h-4 w-4" />
          </button>
        )}
      </span>
    </li>
  );
}

export function AgentWorkflowsSection() {
  const workflows = useAgentWorkflowStore((state) => state.workflows);
  // undefined: the list; null: a new workflow; else the one being edited.
  const [editing, setEditing] = useState<Workflow | null | undefined>(undefined);
  if (editing !== undefined) return <WorkflowEditor workflow={editing} toolNames={toolNames()} close={() => setEditing(undefined)} />;
  const builtIn = workflows.filter((workflow) => workflow.isBuiltIn);
  const custom = workflows.filter((workflow) => !workflow.isBuiltIn);
  const group = (title: string, list: Workflow[]) =>
    list.length > 0 && (
      <div className="space-y-1">
        <p className="text-xs font-semibold uppercase opacity-60">{title}</p>
        <ul className="space-y-1">
          {list.map((workflow) => (
            <WorkflowRow key={workflow.id} workflow={workflow} edit={() => setEditing(workflow)} />
          ))}
        </ul>
      </div>
    );
  return (
    <>
      {workflows.length === 0 && <p className="text-xs opacity-70">No workflows yet.</p>}
      {group("Built-in", builtIn)}
      {group("Custom", custom)}
      <button type="button" className="kh-tonal" onClick={() => setEditing(null)}>
        Create Workflow
      </button>
    </>
  );
}
