// The Workflows view of the dialog: installing from files, a folder or
// pasted JSON, the result of each file, the packs they lack, and the
// installed workflows with their tags.
import { Trash2 } from "lucide-react";
import { useRef, useState } from "react";
import { useWorkflowStore } from "../workflow_store";
import { getTagsForWorkflow } from "../workflow_rules";
import {
  CHOOSE_FILES,
  CHOOSE_FOLDER,
  COMPATIBILITY_TAGS,
  IMPORTING,
  INSTALL_HEADING,
  INSTALL_PASTED,
  NAME_PLACEHOLDER,
  PASTE_PLACEHOLDER,
  removeTitle,
} from "./dialog_texts";
import { folderJsonFiles, importSummary, importWorkflowFiles, NO_JSON_IN_FOLDER_TEXT, type FileImportProgress, type WorkflowFile } from "./file_import";
import { importAndInstall, workflowNameFor } from "./install";
import { MissingPacksPanel } from "./MissingPacksPanel";
import { readNodeDefinitions, type DefinitionsReader } from "./node_definitions";
import { kindLabel } from "./section_texts";
import { TagChips } from "./TagChips";
import { useConfirmTwice } from "./use_confirm_twice";

export interface WorkflowsTabProps {
  readDefinitions?: DefinitionsReader;
  onOpenNodePacks?: () => void;
}

type Outcome = { kind: "single"; ok: boolean; message: string } | { kind: "many"; progress: FileImportProgress } | { kind: "note"; message: string };

export function WorkflowsTab({ readDefinitions = readNodeDefinitions, onOpenNodePacks }: WorkflowsTabProps) {
  const data = useWorkflowStore();
  const [name, setName] = useState("");
  const [pasted, setPasted] = useState("");
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<Outcome | null>(null);
  const [missing, setMissing] = useState<string[]>([]);
  const filesInput = useRef<HTMLInputElement>(null);
  const folderInput = useRef<HTMLInputElement>(null);
  const confirm = useConfirmTwice();

  const importFiles = async (files: WorkflowFile[]) => {
    setBusy(true);
    setMissing([]);
    try {
      const result = await importWorkflowFiles(files, name, readDefinitions, (progress) => {
        if (files.length > 1) setOutcome({ kind: "many", progress });
      });
      if (files.length === 1) setOutcome({ kind: "single", ok: result.lines[0].ok, message: result.lines[0].message });
      else setOutcome({ kind: "many", progress: result });
      setMissing(result.missingNodeTypes);
    } finally {
      setBusy(false);
    }
  };

  const pickedFiles = (list: FileList | null) => {
    const files = [...(list ?? [])].filter((f) => /\.json$/i.test(f.name));
    if (files.length > 0) void importFiles(files);
  };
  const pickedFolder = (list: FileList | null) => {
    const files = folderJsonFiles([...(list ?? [])]);
    if (files.length === 0) setOutcome({ kind: "note", message: NO_JSON_IN_FOLDER_TEXT });
    else void importFiles(files);
  };
  const installPasted = async () => {
    setBusy(true);
    setMissing([]);
    try {
      const result = await importAndInstall(pasted, workflowNameFor(name, undefined), readDefinitions, "pasted JSON");
      setOutcome({ kind: "single", ok: result.ok, message: result.message });
      setMissing(result.missingNodeTypes);
      if (result.ok) setPasted("");
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="space-y-4">
      <section className="space-y-2">
        <h3 className="text-sm font-semibold">{INSTALL_HEADING}</h3>
        <input
          type="text"
          className="w-full rounded-md border border-[var(--kh-border)] bg-transparent px-2 py-1 text-sm"
          placeholder={NAME_PLACEHOLDER}
          aria-label={NAME_PLACEHOLDER}
          value={name}
          onChange={(event) => setName(event.target.value)}
        />
        <div className="flex gap-2">
          <button type="button" className="rounded-md border border-[var(--kh-border)] px-3 py-1 text-sm" disabled={busy} onClick={() => filesInput.current?.click()}>
            {CHOOSE_FILES}
          </button>
          <button type="button" className="rounded-md border border-[var(--kh-border)] px-3 py-1 text-sm" disabled={busy} onClick={() => folderInput.current?.click()}>
            {CHOOSE_FOLDER}
          </button>
          <input
            ref={filesInput}
            type="file"
            accept=".json,application/json"
            multiple
            hidden
            data-kh-workflow-files=""
            onChange={(event) => {
              pickedFiles(event.target.files);
              event.target.value = "";
            }}
          />
          <input
            ref={(node) => {
              folderInput.current = node;
              node?.setAttribute("webkitdirectory", "");
            }}
            type="file"
            hidden
            data-kh-workflow-folder=""
            onChange={(event) => {
              pickedFolder(event.target.files);
              event.target.value = "";
            }}
          />
        </div>
        <textarea
          className="h-24 w-full rounded-md border border-[var(--kh-border)] bg-transparent px-2 py-1 font-mono text-xs"
          placeholder={PASTE_PLACEHOLDER}
          aria-label={PASTE_PLACEHOLDER}
          value={pasted}
          onChange={(event) => setPasted(event.target.value)}
        />
        <button type="button" className="kh-primary rounded-md px-3 py-1 text-sm" disabled={busy || pasted.trim() === ""} onClick={() => void installPasted()}>
          {busy ? IMPORTING : INSTALL_PASTED}
        </button>
        <ImportOutcome outcome={outcome} />
        {missing.length > 0 ? <MissingPacksPanel types={missing} onOpenNodePacks={onOpenNodePacks} /> : null}
      </section>

      <ul className="space-y-2">
        {data.installedWorkflows.map((workflow) => (
          <li key={workflow.id} className="space-y-1 rounded-md border border-[var(--kh-border)] p-2 text-sm" data-kh-workflow={workflow.id}>
            <div className="flex items-center gap-2">
              <span className="font-medium">{String(workflow.name ?? workflow.id)}</span>
              <span className="text-xs opacity-60">
                {kindLabel(workflow.mode)} · {String(workflow.source ?? "")}
              </span>
              <button
                type="button"
                className={`ml-auto rounded p-1 ${confirm.armed === workflow.id ? "text-[var(--kh-danger)]" : "opacity-60"}`}
                title={removeTitle("workflow")}
                aria-label={removeTitle("workflow")}
                onClick={() => {
                  if (confirm.click(workflow.id)) useWorkflowStore.getState().removeWorkflow(workflow.id);
                }}
              >
                <Trash2 size={14} />
              </button>
            </div>
            {typeof workflow.description === "string" && workflow.description ? <p className="text-xs opacity-70">{workflow.description}</p> : null}
            <TagChips
              label={COMPATIBILITY_TAGS}
              tags={data.tags}
              chosen={getTagsForWorkflow(data, workflow.id).map((t) => t.id)}
              onChange={(ids) => useWorkflowStore.getState().setWorkflowTags(workflow.id, ids)}
            />
          </li>
        ))}
      </ul>
    </div>
  );
}

function ImportOutcome({ outcome }: { outcome: Outcome | null }) {
  if (!outcome) return null;
  if (outcome.kind === "note") return <p className="text-sm">{outcome.message}</p>;
  if (outcome.kind === "single") {
    return (
      <p className={`text-sm ${outcome.ok ? "" : "text-[var(--kh-danger)]"}`} role={outcome.ok ? "status" : "alert"}>
        {outcome.message}
      </p>
    );
  }
  return (
    <div className="space-y-1 text-sm" role="status">
      <p className="font-medium">{importSummary(outcome.progress)}</p>
      <ul className="text-xs">
        {outcome.progress.lines.map((line, i) => (
          <li key={i} className={line.ok ? "" : "text-[var(--kh-danger)]"}>
            {line.name}: {line.message}
          </li>
        ))}
      </ul>
    </div>
  );
}
