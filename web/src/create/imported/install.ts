// Storing an imported graph as a workflow record: a manual workflow with the
// same name (any letter case) is updated in place, keeping its id and time.
import { useWorkflowStore, type InstalledWorkflow } from "../workflow_store";
import type { Workflow } from "./api_workflow";
import { importWorkflowText, type ImportResult } from "./import_text";
import type { DefinitionsReader } from "./node_definitions";
import { findSlots, workflowKind, workflowModelTypes } from "./slots";

export const DEFAULT_WORKFLOW_NAME = "Imported Workflow";

export function workflowNameFor(typed: string | undefined, fileName: string | undefined): string {
  const fromField = (typed ?? "").trim();
  if (fromField) return fromField;
  const fromFile = (fileName ?? "").replace(/\.json$/i, "").trim();
  return fromFile || DEFAULT_WORKFLOW_NAME;
}

function newWorkflowId(): string {
  return globalThis.crypto?.randomUUID?.() ?? `wf_${Date.now()}_${Math.random().toString(36).slice(2, 10)}`;
}

/** Stores the graph under the name; "installed" for a new record, "updated" for one replaced in place. */
export function installImportedWorkflow(name: string, graph: Workflow, source = "file", now = Date.now()): "installed" | "updated" {
  const store = useWorkflowStore.getState();
  const existing = store.installedWorkflows.find(
    (w) => w.source === "manual" && typeof w.name === "string" && w.name.toLowerCase() === name.toLowerCase(),
  );
  const record: InstalledWorkflow = {
    id: existing?.id ?? newWorkflowId(),
    name,
    description: "Imported from " + source,
    source: "manual",
    sourceUrl: "",
    modelTypes: workflowModelTypes(graph),
    mode: workflowKind(graph),
    workflow: graph,
    parameterMap: findSlots(graph),
    installedAt: existing?.installedAt ?? now,
  };
  store.installWorkflow(record);
  return existing ? "updated" : "installed";
}

export interface ImportOutcome {
  ok: boolean;
  message: string;
  missingNodeTypes: string[];
}

/** The whole import of one text: read, convert, store, and the message the user sees. */
export async function importAndInstall(text: string, name: string, readDefinitions: DefinitionsReader, source = "file"): Promise<ImportOutcome> {
  let result: ImportResult;
  try {
    result = await importWorkflowText(text, readDefinitions);
    if (!result.ok) return { ok: false, message: result.reason, missingNodeTypes: result.missingNodeTypes ?? [] };
    const done = installImportedWorkflow(name, result.graph, source);
    let message = `${done === "updated" ? "Updated" : "Installed"} "${name}".`;
    if (result.format === "ui") message += ` Converted from the regular ComfyUI format${result.notes.length ? ` (${result.notes.join(", ")})` : ""}.`;
    return { ok: true, message, missingNodeTypes: [] };
  } catch (error) {
    return { ok: false, message: "Import failed: " + (error instanceof Error ? error.message : String(error)), missingNodeTypes: [] };
  }
}
