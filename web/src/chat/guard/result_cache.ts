// The result cache the tool executor consults before running a call: an
// earlier full result of the same tool with the same arguments in this turn,
// unless the tool writes, the result may have changed since, or it failed.
import { argsHash } from "./tool_keys";
import { useToolAuditStore, type ToolAuditEntry } from "./tool_audit_store";

const NEVER_CACHED = new Set([
  "file_write",
  "file_edit",
  "shell_execute",
  "shell_execute_background",
  "code_execute",
  "run_tests",
  "todo_write",
  "create_order",
  "check_tasks",
  "message_agent",
]);

export interface CacheLookup {
  convId: string;
  toolName: string;
  args: unknown;
  /** When the turn began: only entries from then on are reused. */
  turnStartedAt: number;
  /** An external (MCP) tool: never cached. */
  external?: boolean;
  /** Further writing tools the caller knows of (the common writing set). */
  writingTools?: ReadonlySet<string>;
}

export function isCacheableTool(toolName: string, options: Pick<CacheLookup, "external" | "writingTools"> = {}): boolean {
  if (options.external) return false;
  if (NEVER_CACHED.has(toolName) || toolName.startsWith("git_")) return false;
  return !options.writingTools?.has(toolName);
}

/** The audit entry whose result may stand in for this call, or nothing. */
export function findCachedEntry(lookup: CacheLookup): ToolAuditEntry | undefined {
  if (!isCacheableTool(lookup.toolName, lookup)) return undefined;
  return useToolAuditStore
    .getState()
    .findCacheCandidate(lookup.convId, lookup.toolName, argsHash(lookup.args ?? {}), lookup.turnStartedAt);
}

/** An earlier full result for this call, or nothing. */
export function cachedResultFor(lookup: CacheLookup): string | undefined {
  return findCachedEntry(lookup)?.fullResult;
}
