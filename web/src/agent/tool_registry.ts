// The tool registry of the interface: built-in tools with their executors,
// tools of outside servers, the runner of retired names, and the exports of
// the available tools in the forms the model clients take.
import { logger } from "../bridge/logger";
import type { ToolDefinition as ChatTool } from "../chat/clients/types";
import type { ToolDefinition as TextProtocolTool } from "../chat/texttools/tool_prompt";
import { RETIRED_TOOL_NAMES } from "./permission_store";
import {
  STATE_CHANGING_TOOLS,
  type PermissionLevel,
  type RunContext,
  type ToolArgs,
  type ToolCategory,
  type ToolDefinition,
  type ToolExecutor,
  type JsonSchema,
} from "./types";

export const RETIRED_STATE_CHANGING: ReadonlySet<string> = new Set([
  "git_commit",
  "git_push",
  "gh_pr_create",
  "project_init",
  "run_tests",
  "code_execute",
  "shell_execute_background",
  "shell_task_kill",
]);

const RETIRED_SYSTEM = new Set(["system_info", "process_list", "get_current_time"]);

export function isRetiredToolName(name: string): boolean {
  return RETIRED_TOOL_NAMES.includes(name);
}

export type RetiredRunner = (name: string, args: ToolArgs, ctx: RunContext, signal?: AbortSignal) => Promise<string>;

interface Entry {
  definition: ToolDefinition;
  executor: ToolExecutor;
}

export interface RefusedTool {
  serverId: string;
  toolName: string;
}

export interface ExternalToolInput {
  name: string;
  description?: string;
  inputSchema?: JsonSchema;
  category?: ToolCategory;
}

export type ExternalExecutor = (toolName: string, args: ToolArgs, ctx: RunContext, signal?: AbortSignal) => Promise<string>;

const RETRYABLE = /timed out|ECONNREFUSED|fetch failed/;

function isAbortError(error: unknown): boolean {
  return error instanceof Error ? error.name === "AbortError" || /abort/i.test(error.message) : false;
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export class ToolRegistry {
  private readonly tools = new Map<string, Entry>();
  private readonly builtinNames = new Set<string>();
  private refused: RefusedTool[] = [];
  private retiredRunner: RetiredRunner | null = null;

  registerBuiltin(definition: Omit<ToolDefinition, "source"> & { source?: "builtin" }, executor: ToolExecutor): void {
    this.tools.set(definition.name, { definition: { ...definition, source: "builtin" }, executor });
    this.builtinNames.add(definition.name);
  }

  withdrawBuiltin(name: string): void {
    if (!this.builtinNames.has(name)) return;
    this.tools.delete(name);
    this.builtinNames.delete(name);
  }

  isBuiltinName(name: string): boolean {
    return this.builtinNames.has(name);
  }

  setRetiredRunner(runner: RetiredRunner | null): void {
    this.retiredRunner = runner;
  }

  registerExternal(serverId: string, definitions: readonly ExternalToolInput[], executor: ExternalExecutor): void {
    for (const input of definitions) {
      if (this.builtinNames.has(input.name)) {
        if (!this.refused.some((r) => r.serverId === serverId && r.toolName === input.name)) {
          this.refused.push({ serverId, toolName: input.name });
        }
        logger.warn(
          `[ToolRegistry] MCP server "${serverId}" tried to register "${input.name}", which is a built-in tool. Registration refused; the built-in stays in place.`,
        );
        continue;
      }
      const definition: ToolDefinition = {
        name: input.name,
        description: input.description ?? "",
        inputSchema: input.inputSchema ?? { type: "object", properties: {} },
        category: input.category ?? "system",
        source: "external",
        serverId,
      };
      this.tools.set(input.name, { definition, executor: (args, ctx, signal) => executor(input.name, args, ctx, signal) });
    }
  }

  unregisterServer(serverId: string): void {
    for (const [name, entry] of this.tools) {
      if (entry.definition.source === "external" && entry.definition.serverId === serverId) this.tools.delete(name);
    }
    this.refused = this.refused.filter((r) => r.serverId !== serverId);
  }

  getRejectedExternalTools(): RefusedTool[] {
    return [...this.refused];
  }

  getAll(): ToolDefinition[] {
    return [...this.tools.values()].map((entry) => entry.definition);
  }

  getAvailableTools(levels: Partial<Record<ToolCategory, PermissionLevel>>, allowedServers?: readonly string[]): ToolDefinition[] {
    const filterServers = allowedServers !== undefined && allowedServers.length > 0;
    return this.getAll().filter((tool) => {
      if (levels[tool.category] === "blocked") return false;
      if (filterServers && tool.source === "external" && !allowedServers.includes(tool.serverId ?? "")) return false;
      return true;
    });
  }

  getToolByName(name: string): ToolDefinition | undefined {
    return this.tools.get(name)?.definition;
  }

  /** The definition to check a call against; a retired name has no schema. */
  resolveExecutable(name: string): { name: string; inputSchema?: JsonSchema } | null {
    const tool = this.tools.get(name)?.definition;
    if (tool) return { name: tool.name, inputSchema: tool.inputSchema };
    return isRetiredToolName(name) ? { name } : null;
  }

  getPermissionLevel(name: string, levels: Partial<Record<ToolCategory, PermissionLevel>>): PermissionLevel {
    const tool = this.tools.get(name)?.definition;
    if (tool) return levels[tool.category] ?? "confirm";
    if (isRetiredToolName(name)) {
      const category: ToolCategory = RETIRED_SYSTEM.has(name) ? "system" : "terminal";
      if (levels[category] === "blocked") return "blocked";
      return RETIRED_STATE_CHANGING.has(name) ? "confirm" : "auto";
    }
    return "confirm";
  }

  getPermissionLevelWithOverrides(
    name: string,
    levels: Partial<Record<ToolCategory, PermissionLevel>>,
    overrides: Record<string, PermissionLevel>,
  ): PermissionLevel {
    return overrides[name] ?? this.getPermissionLevel(name, levels);
  }

  async execute(name: string, args: ToolArgs, retries = 1, ctx: RunContext, signal?: AbortSignal): Promise<string> {
    if (signal?.aborted) return `Error: cancelled by the user before "${name}" started.`;
    const entry = this.tools.get(name);
    if (!entry) {
      if (isRetiredToolName(name) && this.retiredRunner) return this.retiredRunner(name, args, ctx, signal);
      return `Error: Unknown tool "${name}"`;
    }
    const mayRetry = !STATE_CHANGING_TOOLS.has(name);
    let answer = "";
    for (let attempt = 0; ; attempt += 1) {
      let retryable = false;
      try {
        answer = await entry.executor(args, ctx, signal);
        retryable = answer.startsWith("Error:") && RETRYABLE.test(answer);
      } catch (error) {
        const message = messageOf(error);
        answer = `Error: ${message}`;
        retryable = RETRYABLE.test(message) && !isAbortError(error);
      }
      if (!mayRetry || !retryable || attempt >= retries || signal?.aborted) return answer;
    }
  }

  toOllamaTools(tools: readonly ToolDefinition[] = this.getAll()): ChatTool[] {
    return tools.map((tool) => ({
      type: "function",
      function: { name: tool.name, description: tool.description, parameters: tool.inputSchema },
    }));
  }

  toOpenAITools(tools: readonly ToolDefinition[] = this.getAll()): ChatTool[] {
    return this.toOllamaTools(tools);
  }

  toHermesToolDefs(tools: readonly ToolDefinition[] = this.getAll()): TextProtocolTool[] {
    return tools.map((tool) => ({ name: tool.name, description: tool.description, inputSchema: tool.inputSchema }));
  }
}
