// The editor of one workflow: name, description and its steps as cards.
import { ArrowDown, ArrowLeft, ArrowUp, Trash2 } from "lucide-react";
import { useState } from "react";
import { useAgentWorkflowStore, type Workflow, type WorkflowStep } from "../../../agent/workflow_store";
import { INPUT_CLASS } from "../storage/FolderField";
import { ADD_ORDER, STEP_LABELS, moveStep, newStep, parseArgTemplates } from "./workflow_steps";

const MEMORY_TYPES = [
  { value: "user", label: "User" },
  { value: "feedback", label: "Feedback" },
  { value: "project", label: "Project" },
  { value: "reference", label: "Reference" },
];

function StepFields({ step, toolNames, change }: { step: WorkflowStep; toolNames: readonly string[]; change: (patch: Partial<WorkflowStep>) => void }) {
  const [argsText, setArgsText] = useState(() => JSON.stringify(step.toolArgTemplates ?? {}));
  return (
    <div className="space-y-2 pt-2" onClick={(event) => event.stopPropagation()}>
      <input className={INPUT_CLASS} aria-label="Step label" placeholder="Step label" value={step.label} onChange={(event) => change({ label: event.target.value })} />
      {step.type === "prompt" && (
        <textarea
          className={INPUT_CLASS}
          rows={3}
          aria-label="Prompt text"
          placeholder="Prompt text (use {{variable}} for interpolation)"
          value={step.prompt ?? ""}
          onChange={(event) => change({ prompt: event.target.value })}
        />
      )}
      {step.type === "tool" && (
        <>
          <select className={INPUT_CLASS} aria-label="Tool" value={step.toolName ?? ""} onChange={(event) => change({ toolName: event.target.value })}>
            <option value="">Select tool...</option>
            {toolNames.map((name) => (
              <option key={name} value={name}>
                {name}
              </option>
            ))}
          </select>
          <textarea
            className={`${INPUT_CLASS} font-mono`}
            rows={2}
            aria-label="Argument templates"
            placeholder={'Args JSON: {"query": "{{user_input}}"}'}
            value={argsText}
            onChange={(event) => {
              setArgsText(event.target.value);
              const templates = parseArgTemplates(event.target.value);
              if (templates) change({ toolArgTemplates: templates });
            }}
          />
        </>
      )}
      {step.type === "user_input" && (
        <input
          className={INPUT_CLASS}
          aria-label="Prompt shown to user"
          placeholder="Prompt shown to user"
          value={step.userInputPrompt ?? ""}
          onChange={(event) => change({ userInputPrompt: event.target.value })}
        />
      )}
      {step.type === "memory_save" && step.memorySave && (
        <>
          <select
            className={INPUT_CLASS}
            aria-label="Memory type"
            value={step.memorySave.type || "reference"}
            onChange={(event) => change({ memorySave: { ...step.memorySave!, type: event.target.value } })}
          >
            {MEMORY_TYPES.map((type) => (
              <option key={type.value} value={type.value}>
                {type.label}
              </option>
            ))}
          </select>
          <input
            className={INPUT_CLASS}
            aria-label="Title template"
            placeholder="Title template: Research: {{user_input}}"
            value={step.memorySave.titleTemplate}
            onChange={(event) => change({ memorySave: { ...step.memorySave!, titleTemplate: event.target.value } })}
          />
        </>
      )}
    </div>
  );
}

export function WorkflowEditor({ workflow, toolNames, close }: { workflow: Workflow | null; toolNames: readonly string[]; close: () => void }) {
  const [name, setName] = useState(workflow?.name ?? "");
  const [description, setDescription] = useState(workflow?.description ?? "");
  const [steps, setSteps] = useState<WorkflowStep[]>(() => structuredClone(workflow?.steps ?? []));
  const [openStep, setOpenStep] = useState<string | null>(null);

  const changeStep = (id: string, patch: Partial<WorkflowStep>) => setSteps((was) => was.map((step) => (step.id === id ? { ...step, ...patch } : step)));
  const save = () => {
    if (!name.trim()) return;
    const store = useAgentWorkflowStore.getState();
    if (workflow) store.updateWorkflow(workflow.id, { name, description, steps });
    else store.addWorkflow({ name, description, icon: "Zap", steps, variables: {} });
    close();
  };

  return (
    <div className="space-y-3" data-workflow-editor>
      <div className="flex items-center gap-2">
        <button type="button" aria-label="Back" title="Back" onClick={close}>
          <ArrowLeft className="h-4 w-4" />
        </button>
        <p className="font-medium">{workflow ? "Edit Workflow" : "New Workflow"}</p>
      </div>
      <input className={INPUT_CLASS} aria-label="Workflow name" placeholder="Workflow name" value={name} onChange={(event) => setName(event.target.value)} />
      <input className={INPUT_CLASS} aria-label="Description" placeholder="Description" value={description} onChange={(event) => setDescription(event.target.value)} />
      <p className="font-medium">Steps</p>
      <ol className="space-y-2">
        {steps.map((step, index) => (
          <li
            key={step.id}
            data-step-card={index + 1}
            className="cursor-pointer rounded-md border border-white/10 p-2"
            onClick={() => setOpenStep((was) => (was === step.id ? null : step.id))}
          >
            <div className="flex items-center gap-2">
              <span className="tabular-nums opacity-60">{index + 1}</span>
              <span className="rounded bg-white/10 px-1.5 text-xs">{STEP_LABELS[step.type]}</span>
              <span className="min-w-0 flex-1 truncate">{step.label}</span>
              <span className="flex gap-1" onClick={(event) => event.stopPropagation()}>
                {index > 0 && (
                  <button type="button" aria-label="Move up" title="Move up" onClick={() => setSteps((was) => moveStep(was, index, -1))}>
                    <ArrowUp className="h-4 w-4" />
                  </button>
                )}
                {index < steps.length - 1 && (
                  <button type="button" aria-label="Move down" title="Move down" onClick={() => setSteps((was) => moveStep(was, index, 1))}>
                    <ArrowDown className="h-4 w-4" />
                  </button>
                )}
                <button type="button" aria-label="Delete step" title="Delete step" onClick={() => setSteps((was) => was.filter((other) => other.id !== step.id))}>
                  <Trash2 className="h-4 w-4" />
                </button>
              </span>
            </div>
            {openStep === step.id && <StepFields step={step} toolNames={toolNames} change={(patch) => changeStep(step.id, patch)} />}
          </li>
        ))}
      </ol>
      <div className="flex flex-wrap gap-2">
        {ADD_ORDER.map((type) => (
          <button
            key={type}
            type="button"
            className="kh-tonal"
            onClick={() => {
              const step = newStep(type);
              setSteps((was) => [...was, step]);
              setOpenStep(step.id);
            }}
          >
            + {STEP_LABELS[type]}
          </button>
        ))}
      </div>
      <div className="flex gap-2">
        <button type="button" className="kh-tonal" disabled={!name.trim()} onClick={save}>
          Save
        </button>
        <button type="button" className="kh-tonal" onClick={close}>
          Cancel
        </button>
      </div>
    </div>
  );
}
