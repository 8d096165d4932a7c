// Shapes shared by the agent tool layer: tool definitions, the run context
// every executor receives, and the record of one finished tool call.

export type ToolCategory = "filesystem" | "terminal" | "desktop" | "web" | "system" | "image" | "video" | "workflow";

export const TOOL_CATEGORIES: readonly ToolCategory[] = [
  "filesystem",
  "terminal",
  "desktop",
  "web",
  "system",
  "image",
  "video",
  "workflow",
];

export type PermissionLevel = "auto" | "confirm" | "blocked";

export interface JsonSchema {
  type?: string;
  description?: string;
  properties?: Record<string, JsonSchema>;
  required?: string[];
  enum?: unknown[];
  items?: JsonSchema;
  default?: unknown;
  [keyword: string]: unknown;
}

export interface ToolDefinition {
  name: string;
  description: string;
  inputSchema: JsonSchema;
  category: ToolCategory;
  source: "builtin" | "external";
  serverId?: string;
}

export type ToolArgs = Record<string, unknown>;

export interface ChatArtifact {
  name: string;
  content: string;
  mime: string;
}

export type CodeAgentMode = "ask" | "bypass" | "plan";

export interface RunContext {
  token: string;
  chatId?: string;
  conversationId?: string;
  workspace?: WorkspaceBinding | null;
  model?: string;
  artifactMode?: boolean;
  readOnlyShellTurn?: boolean;
  mode?: CodeAgentMode;
  artifacts: ChatArtifact[];
  /** Nesting depth of workflow runs that led to this call. */
  workflowDepth?: number;
  /** The id of the tool call being run (the screenshots of a computer call are listed under it). */
  callId?: string;
  /** The run belongs to a voice conversation. */
  voice?: boolean;
}

export interface WorkspaceBinding {
  kind: "folder" | "sandbox";
  path?: string;
  extraPaths?: string[];
}

export type ToolExecutor = (args: ToolArgs, ctx: RunContext, signal?: AbortSignal) => Promise<string>;

export type ToolCallStatus = "completed" | "cached" | "failed" | "rejected";

export interface ToolCallResult {
  id: string;
  toolName: string;
  status: ToolCallStatus;
  result?: string;
  error?: string;
  errorHint?: string;
  dispatchedArgs?: ToolArgs;
  argsHash?: string;
  sideEffectKey?: string | null;
  startedAt: number;
  completedAt: number;
  durationMs: number;
  cacheHit?: boolean;
  schemaValidated?: boolean;
}

/** The tools that change state or make media. */
export const STATE_CHANGING_TOOLS: ReadonlySet<string> = new Set([
  "file_write",
  "file_edit",
  "shell_execute",
  "image_generate",
  "video_generate",
  "run_workflow",
  "delegate_task",
  "screenshot",
  "computer_use",
  "computer_task",
]);
