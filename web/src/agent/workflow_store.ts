// Saved agent workflows: the three built-ins first, then the user's own.
import { create } from "zustand";
import { persist } from "zustand/middleware";
import { quotaStorage } from "../stores/quota_storage";

export const AGENT_WORKFLOWS_KEY = "velto-ai-agent-workflows";

export type WorkflowStepType = "prompt" | "tool" | "condition" | "loop" | "user_input" | "memory_save";

export interface WorkflowStep {
  id: string;
  type: WorkflowStepType;
  label: string;
  prompt?: string;
  allowedTools?: string[];
  toolName?: string;
  toolArgs?: Record<string, unknown>;
  toolArgTemplates?: Record<string, string>;
  condition?: { source: string; operator: "contains" | "not_contains" | "equals" | "not_equals" | "truthy" | "falsy"; value?: string; thenStepId?: string; elseStepId?: string };
  loop?: { bodyStepIds: string[]; maxIterations: number; condition?: WorkflowStep["condition"] };
  userInputPrompt?: string;
  memorySave?: { type: string; titleTemplate: string; contentTemplate: string; tags?: string[] };
}

export interface Workflow {
  id: string;
  name: string;
  description: string;
  icon: string;
  steps: WorkflowStep[];
  variables: Record<string, string>;
  isBuiltIn: boolean;
  createdAt: number;
  updatedAt: number;
}

export const BUILTIN_WORKFLOWS: readonly Workflow[] = [
  {
    id: "builtin-research-topic",
    name: "Research Topic",
    description: "Search the web for a topic, read the best source and save a summary to memory.",
    icon: "search",
    isBuiltIn: true,
    createdAt: 0,
    updatedAt: 0,
    variables: {},
    steps: [
      { id: "ask", type: "user_input", label: "Topic", userInputPrompt: "What topic should I research?" },
      { id: "search", type: "tool", label: "Search the web", toolName: "web_search", toolArgTemplates: { query: "{{user_input}}" } },
      {
        id: "pick",
        type: "prompt",
        label: "Pick the best source",
        allowedTools: [],
        prompt: "From these search results, pick the single best URL for researching \"{{user_input}}\". Answer with the URL only.\n\n{{last_output}}",
      },
      { id: "fetch", type: "tool", label: "Read the page", toolName: "web_fetch", toolArgTemplates: { url: "{{last_output}}" } },
      { id: "summary", type: "prompt", label: "Summarise", allowedTools: [], prompt: "Summarise this content about \"{{user_input}}\" in bullet points:\n\n{{last_output}}" },
      {
        id: "save",
        type: "memory_save",
        label: "Save to memory",
        memorySave: { type: "reference", titleTemplate: "Research: {{user_input}}", contentTemplate: "{{last_output}}", tags: ["research", "workflow"] },
      },
    ],
  },
  {
    id: "builtin-summarize-url",
    name: "Summarize URL",
    description: "Read a web page and summarise it.",
    icon: "link",
    isBuiltIn: true,
    createdAt: 0,
    updatedAt: 0,
    variables: {},
    steps: [
      { id: "ask", type: "user_input", label: "URL", userInputPrompt: "Enter the URL to summarize:" },
      { id: "fetch", type: "tool", label: "Read the page", toolName: "web_fetch", toolArgTemplates: { url: "{{user_input}}" } },
      { id: "summary", type: "prompt", label: "Summarise", allowedTools: [], prompt: "Write a concise summary of this page with its key points as bullet points:\n\n{{last_output}}" },
    ],
  },
  {
    id: "builtin-code-review",
    name: "Code Review",
    description: "Read a file and review it.",
    icon: "code",
    isBuiltIn: true,
    createdAt: 0,
    updatedAt: 0,
    variables: {},
    steps: [
      { id: "ask", type: "user_input", label: "File", userInputPrompt: "Enter the file path to review:" },
      { id: "read", type: "tool", label: "Read the file", toolName: "file_read", toolArgTemplates: { path: "{{user_input}}" } },
      {
        id: "review",
        type: "prompt",
        label: "Review",
        allowedTools: [],
        prompt:
          "Review this code. Give a structured review of bugs, security, performance, style and improvements, marking each finding with a severity of critical, warning or info:\n\n{{last_output}}",
      },
    ],
  },
];

interface WorkflowState {
  workflows: Workflow[];
  addWorkflow: (workflow: Omit<Workflow, "id" | "createdAt" | "updatedAt" | "isBuiltIn"> & Partial<Pick<Workflow, "id">>) => string;
  updateWorkflow: (id: string, patch: Partial<Workflow>) => void;
  removeWorkflow: (id: string) => void;
  duplicateWorkflow: (id: string) => string | null;
  getWorkflow: (id: string) => Workflow | undefined;
}

const newId = () => `wf-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 8)}`;

/** A stored list as it loads: old or empty lists become the built-ins, missing built-ins go in front. */
export function migrateWorkflows(stored: unknown, version: number): Workflow[] {
  const list = Array.isArray(stored) ? (stored.filter((w) => w && typeof w === "object" && typeof (w as Workflow).id === "string") as Workflow[]) : [];
  if (version < 1 || list.length === 0) return BUILTIN_WORKFLOWS.map((w) => ({ ...w }));
  const missing = BUILTIN_WORKFLOWS.filter((b) => !list.some((w) => w.id === b.id));
  return [...missing.map((w) => ({ ...w })), ...list];
}

export const useAgentWorkflowStore = create<WorkflowState>()(
  persist(
    (set, get) => ({
      workflows: BUILTIN_WORKFLOWS.map((w) => ({ ...w })),
      addWorkflow: (input) => {
        const now = Date.now();
        const id = input.id ?? newId();
        set({ workflows: [...get().workflows, { ...input, id, isBuiltIn: false, createdAt: now, updatedAt: now }] });
        return id;
      },
      updateWorkflow: (id, patch) =>
        set({ workflows: get().workflows.map((w) => (w.id === id ? { ...w, ...patch, id, updatedAt: Date.now() } : w)) }),
      removeWorkflow: (id) => set({ workflows: get().workflows.filter((w) => w.id !== id || w.isBuiltIn) }),
      duplicateWorkflow: (id) => {
        const source = get().getWorkflow(id);
        if (!source) return null;
        const now = Date.now();
        const copy: Workflow = { ...structuredClone(source), id: newId(), name: `${source.name} (copy)`, isBuiltIn: false, createdAt: now, updatedAt: now };
        set({ workflows: [...get().workflows, copy] });
        return copy.id;
      },
      getWorkflow: (id) => get().workflows.find((w) => w.id === id),
    }),
    {
      name: AGENT_WORKFLOWS_KEY,
      version: 1,
      storage: quotaStorage<{ workflows: Workflow[] }>(),
      partialize: (state) => ({ workflows: state.workflows }),
      migrate: (stored, version) => ({ workflows: migrateWorkflows((stored as { workflows?: unknown } | undefined)?.workflows, version) }) as never,
      merge: (persisted, current) => ({ ...current, workflows: migrateWorkflows((persisted as { workflows?: unknown } | undefined)?.workflows, 1) }),
    },
  ),
);
