// The coding agent's view of the tool registry: file paths made relative to
// the working folder, commands run there by default, and (in ask mode)
// writes staged for the user's review instead of landing on disk.
import { backendCall } from "../bridge/backend";
import { errorMessage } from "../chat/clients";
import { applyEdit, editsOf } from "../agent/file_edit";
import { readReply } from "../agent/file_tools";
import { workspaceArgs } from "../agent/run_context";
import { pendingListNote, stagedContentNote, useStagedChangesStore, type StagedChange } from "../agent/stores/staged_changes_store";
import type { ToolRegistry } from "../agent/tool_registry";
import type { RunContext, ToolArgs } from "../agent/types";

const FILE_TOOLS = new Set(["file_read", "file_write", "file_edit", "file_list", "file_search"]);

function slashes(path: string): string {
  return path.replace(/\\/g, "/").replace(/\/+$/, "");
}

/** A path inside the working folder as a relative one; others unchanged. */
export function relativeToFolder(path: string, folder: string | null): string {
  if (!folder || folder === ".") return path;
  const root = slashes(folder);
  const given = slashes(path.trim());
  if (given === root) return ".";
  return given.startsWith(`${root}/`) ? given.slice(root.length + 1) : path;
}

export const stagedWriteText = (path: string) =>
  `Staged ${path} for the user's review: it is NOT on disk yet and lands when the user applies it. Carry on with the task; file_read shows your staged version.`;

export interface CodexRegistryOptions {
  conversationId: string;
  folder: string | null;
  stageWrites: boolean;
}

async function currentText(conversationId: string, path: string, ctx: RunContext): Promise<string> {
  const staged = useStagedChangesStore.getState().findByPath(conversationId, path);
  if (staged) return staged.newContent;
  const reply = readReply(await backendCall("fs_read", { path, ...workspaceArgs(ctx) }));
  if (reply.binary) throw new Error(`cannot edit a binary file (${path})`);
  return reply.text;
}

async function stageEdit(conversationId: string, args: ToolArgs, ctx: RunContext): Promise<string> {
  const path = String(args.path ?? "");
  let text: string;
  try {
    text = await currentText(conversationId, path, ctx);
  } catch (error) {
    return `Error: file_edit could not read ${path}: ${errorMessage(error)}. To create a new file use file_write.`;
  }
  for (const edit of editsOf(args)) {
    if (!edit.old_string) return "Error: file_edit requires a non-empty old_string. To create a new file use file_write.";
    if (edit.new_string === undefined) return "file_edit: `new_string` is required — the replacement text. Nothing was changed.";
    const outcome = applyEdit(text, edit);
    if (outcome.kind === "noop") return "Error: old_string and new_string are identical, nothing to change.";
    if (outcome.kind === "not_found") return `Error: old_string was not found in ${path}. Read the file and copy the exact text you want to replace.`;
    if (outcome.kind === "not_unique") return `Error: old_string matches ${outcome.places} places in ${path}. Add surrounding lines so it identifies ONE location, or set replace_all, then retry.`;
    text = outcome.text;
  }
  useStagedChangesStore.getState().stage(conversationId, { path, newContent: text });
  return stagedWriteText(path);
}

/** The registry the coding agent's calls run through. */
export function codexRegistry(base: ToolRegistry, options: CodexRegistryOptions): ToolRegistry {
  const { conversationId, folder } = options;
  const wrapped = Object.create(base) as ToolRegistry;
  wrapped.execute = async (name, rawArgs, retries, ctx, signal) => {
    let args = rawArgs;
    if (FILE_TOOLS.has(name) && typeof args.path === "string") args = { ...args, path: relativeToFolder(args.path, folder) };
    if (name === "shell_execute" && folder && folder !== "." && !(typeof args.cwd === "string" && args.cwd.trim())) args = { ...args, cwd: folder };
    const staged = useStagedChangesStore.getState();
    if (options.stageWrites && name === "file_write" && typeof args.path === "string" && typeof args.content === "string") {
      staged.stage(conversationId, { path: args.path, newContent: args.content });
      return stagedWriteText(args.path);
    }
    if (options.stageWrites && name === "file_edit" && typeof args.path === "string" && args.path.trim()) return stageEdit(conversationId, args, ctx);
    if (name === "file_read" && typeof args.path === "string") {
      const change = staged.findByPath(conversationId, args.path);
      if (change) return stagedContentNote(change);
    }
    const answer = await base.execute(name, args, retries, ctx, signal);
    if (name === "file_list") return `${answer}${pendingListNote(staged.list(conversationId))}`;
    return answer;
  };
  return wrapped;
}

/** Writes staged changes to disk; each written one leaves the store. Answers the paths that failed. */
export async function applyStagedChanges(conversationId: string, changes: readonly StagedChange[], workspace: { chatId?: string; workingDirectory?: string }): Promise<string[]> {
  const failed: string[] = [];
  for (const change of changes) {
    try {
      await backendCall("fs_write", { path: change.path, content: change.newContent, ...workspace });
      useStagedChangesStore.getState().remove(conversationId, change.id);
    } catch {
      failed.push(change.path);
    }
  }
  return failed;
}
