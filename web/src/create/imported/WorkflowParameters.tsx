// "Workflow parameters": the editable settings of the picked workflow,
// grouped by node, with search, changed marks and a reset. A change is
// stored as an override; going back to the file's value removes it.
import { useMemo, useState } from "react";
import { useWorkflowStore, type InstalledWorkflow } from "../workflow_store";
import { isApiWorkflow, isRecord, nodeEntries, type Workflow } from "./api_workflow";
import { editableFields, type EditableField, type EditableNode } from "./editable_fields";
import { FieldInput } from "./FieldInput";
import type { InjectionPath } from "./program_fields";
import {
  CHANGED_MARK_TITLE,
  changedText,
  COMFY_SILENT_TEXT,
  NO_PARAMETER_MATCH,
  PARAMETERS_TITLE,
  resetTitle,
  SEARCH_PLACEHOLDER,
  setByText,
} from "./section_texts";
import { findSlots, type ParameterMap } from "./slots";
import { useNodeDefinitions } from "./use_node_definitions";
import type { DefinitionsReader } from "./node_definitions";

export interface WorkflowParametersProps {
  workflow: InstalledWorkflow;
  path: InjectionPath;
  /** For tests: where the node definitions come from. */
  readDefinitions?: DefinitionsReader;
}

const EMPTY: Record<string, Record<string, unknown>> = {};

function matches(node: EditableNode, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  const texts = [node.title, node.classType, ...node.fields.map((f) => f.inputKey), ...node.setByKh];
  return texts.some((t) => t.toLowerCase().includes(q));
}

function isChanged(field: EditableField, overrides: Record<string, Record<string, unknown>>): boolean {
  return overrides[field.nodeId]?.[field.inputKey] !== undefined;
}

export function WorkflowParameters({ workflow, path, readDefinitions }: WorkflowParametersProps) {
  const graph: Workflow = useMemo(() => (isApiWorkflow(workflow.workflow) ? workflow.workflow : {}), [workflow.workflow]);
  const map: ParameterMap = useMemo(
    () => (isRecord(workflow.parameterMap) ? (workflow.parameterMap as ParameterMap) : findSlots(graph)),
    [workflow.parameterMap, graph],
  );
  const classes = useMemo(() => [...new Set(nodeEntries(graph).map(([, n]) => n.class_type))], [graph]);
  const { definitions, silent } = useNodeDefinitions(classes, readDefinitions);
  const overrides = useWorkflowStore((s) => s.paramOverrides[workflow.id] ?? EMPTY);
  const [query, setQuery] = useState("");
  const [open, setOpen] = useState<Record<string, boolean>>({});

  const nodes = useMemo(() => editableFields(graph, map, definitions, path), [graph, map, definitions, path]);
  const shown = nodes.filter((n) => matches(n, query));
  const searching = query.trim() !== "";
  const changedIn = (node: EditableNode) => node.fields.filter((f) => isChanged(f, overrides)).length;
  const changedTotal = nodes.reduce((sum, n) => sum + changedIn(n), 0);

  const store = () => useWorkflowStore.getState();
  const change = (field: EditableField, value: unknown) => {
    const backToFile = value === field.fileValue && !field.autoByKh;
    store().setParamOverride(workflow.id, field.nodeId, field.inputKey, backToFile ? undefined : value);
  };

  return (
    <section className="space-y-2" aria-label={PARAMETERS_TITLE} data-kh-workflow-parameters="">
      <div className="flex items-center gap-2">
        <h4 className="text-xs font-semibold">{PARAMETERS_TITLE}</h4>
        <button
          type="button"
          className="ml-auto text-xs underline disabled:opacity-50"
          title={resetTitle(changedTotal)}
          disabled={changedTotal === 0}
          onClick={() => store().resetParamOverrides(workflow.id)}
        >
          Reset
        </button>
      </div>
      {silent ? <p className="text-xs opacity-70">{COMFY_SILENT_TEXT}</p> : null}
      <input
        type="search"
        className="w-full rounded-md border border-[var(--kh-border)] bg-transparent px-2 py-1 text-xs"
        placeholder={SEARCH_PLACEHOLDER}
        aria-label={SEARCH_PLACEHOLDER}
        value={query}
        onChange={(event) => setQuery(event.target.value)}
      />
      {searching && shown.length === 0 ? <p className="text-xs opacity-70">{NO_PARAMETER_MATCH}</p> : null}
      {shown.map((node) => {
        const expanded = searching || open[node.nodeId] === true;
        const changed = changedIn(node);
        return (
          <div key={node.nodeId} className="rounded-md border border-[var(--kh-border)]" data-kh-node={node.nodeId}>
            <button
              type="button"
              className="flex w-full items-center gap-2 px-2 py-1 text-left text-xs"
              aria-expanded={expanded}
              onClick={() => setOpen((o) => ({ ...o, [node.nodeId]: !expanded }))}
            >
              <span className="font-medium">{node.title}</span>
              <span className="opacity-60">{node.classType}</span>
              {changed > 0 ? <span className="ml-auto text-[var(--kh-accent)]">{changedText(changed)}</span> : null}
            </button>
            {expanded ? (
              <div className="space-y-1 px-2 pb-2">
                {node.setByKh.length > 0 ? <p className="text-[11px] opacity-60">{setByText(node.setByKh)}</p> : null}
                {node.fields.map((field) => {
                  const stored = overrides[field.nodeId]?.[field.inputKey];
                  return (
                    <div key={field.inputKey} className="flex items-center gap-2 text-xs">
                      <span className="w-32 shrink-0 truncate" title={field.inputKey}>
                        {field.inputKey}
                        {stored !== undefined ? (
                          <span className="ml-1 text-[var(--kh-accent)]" title={CHANGED_MARK_TITLE} aria-label={CHANGED_MARK_TITLE}>
                            •
                          </span>
                        ) : null}
                      </span>
                      <FieldInput field={field} value={stored} onChange={(value) => change(field, value)} />
                    </div>
                  );
                })}
              </div>
            ) : null}
          </div>
        );
      })}
    </section>
  );
}
