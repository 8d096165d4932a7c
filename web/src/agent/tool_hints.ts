// Hints that go back to the model beside a failed tool call: the first row of
// the tool's own table whose pattern matches, else the first general row.
import { backendCall } from "../bridge/backend";
import type { RunContext } from "./types";
import { workspaceArgs } from "./run_context";

type HintRow = readonly [RegExp, string];

const WORKSPACE_REFUSAL = /escapes the allowed workspace|Not an allowed workspace folder/i;

export const WORKSPACE_REFUSAL_USER_TEXT =
  'The agent can only work with files in this chat\'s folder. To let it use another place, click the Sandbox or folder button next to Agent, choose "Pick a folder…" and select that folder, then ask again.';

const GENERAL_ROWS: readonly HintRow[] = [
  [/ECONNREFUSED|ENOTFOUND|EAI_AGAIN|ENETUNREACH|fetch failed|network error|Failed to fetch/i, "Network unreachable. Check connectivity or retry once."],
  [/timed out/i, "Call timed out. Narrow the input or try a simpler approach."],
  [/aborted/i, "Call was aborted. Do not retry; the user may have cancelled."],
];

const FILE_ROWS: readonly HintRow[] = [
  [WORKSPACE_REFUSAL, "Outside this chat's working folder. Ask the user to choose the folder that holds it as the working folder, then try again."],
  [/no such file|not found|ENOENT|does not exist|cannot find/i, "The path does not exist. List the parent folder with file_list and use an exact path from it."],
  [/permission denied|EACCES|EPERM|access is denied/i, "Permission denied for this path. Pick a file inside the working folder or ask the user to change its permissions."],
  [/is a directory|EISDIR|not a file/i, "That path is a folder. Use file_list on it, or pass a file path."],
  [/not a directory|ENOTDIR/i, "A part of the path is a file, not a folder. Check the path with file_list."],
  [/no space|ENOSPC|disk full/i, "The disk is full. Tell the user; do not retry."],
  [/read-only file system|EROFS/i, "The disk is read-only. Tell the user; do not retry."],
  [/invalid (regex|pattern|glob)|regex parse|unclosed|repetition/i, "The pattern is not valid. Use a simpler pattern (plain words, . * [ ] only)."],
  [/too many (matches|results|entries)/i, "Too many matches. Narrow the folder or the pattern."],
];

const FILE_WRITE_ESCAPE: HintRow = [
  /escapes the allowed workspace/i,
  "Outside this chat's working folder. Write the file inside it instead, same name as a relative path (e.g. poem.txt), and tell the user.",
];

const TOOL_ROWS: Record<string, readonly HintRow[]> = {
  shell_execute: [
    [/command not found|not recognized as|exit 127|No such file or directory/i, "The program is not installed or not on PATH. Check with `command -v <name>` or use another tool."],
    [/permission denied/i, "Permission denied. Do not use sudo; choose a path inside the working folder."],
    [/Refused:/, "The command was refused by the shell rules. Follow the refusal text instead of retrying the same command."],
  ],
  web_fetch: [
    [/Blocked: localhost|private|loopback|file:\/\/|not allowed for external fetch/i, "Local, private and file addresses are refused. Fetch a public address instead."],
    [/HTTP 403|HTTP 401/i, "The site refused access. Try another source."],
    [/HTTP 404/i, "The page does not exist. Search for the right address with web_search."],
    [/HTTP 5\d\d/i, "The site failed on its side. Try another source or retry once later."],
    [/empty body|not text|notText|content type/i, "The address holds no readable text. Try another address."],
  ],
  web_search: [
    [/api key|apikey|missing key|no key/i, "The chosen search provider needs an API key. Tell the user to add it in Settings, or search again later."],
    [/rate limit|429|too many requests/i, "The search provider is rate-limiting. Wait before searching again, and search less often."],
  ],
  image_generate: [
    [/no (image )?model|not installed|no checkpoint/i, "No image model is installed. Tell the user to install one in the Image view."],
    [/out of memory|CUDA|VRAM|graphics memory/i, "The graphics card ran out of memory. Try a smaller size or fewer steps."],
    [/not available in this version/i, "Image generation is not available here. Tell the user instead of retrying."],
  ],
  run_workflow: [
    [/not found/i, "No workflow has that name. Use one of the names the error lists."],
    [/nesting depth/i, "Workflows cannot start workflows this deep. Run the steps yourself instead."],
  ],
  screenshot: [
    [/denied|permission|not permitted/i, "Screen capture was denied. Ask the user to allow screen recording for Velto AI."],
  ],
};

const FILE_TOOLS = new Set(["file_read", "file_write", "file_edit", "file_list", "file_search"]);

export function isFileTool(name: string): boolean {
  return FILE_TOOLS.has(name);
}

export function isWorkspaceRefusal(text: string): boolean {
  return WORKSPACE_REFUSAL.test(text);
}

export function hintFor(toolName: string, error: string): string | undefined {
  const rows: HintRow[] = [];
  if (toolName === "file_write") rows.push(FILE_WRITE_ESCAPE);
  if (FILE_TOOLS.has(toolName)) rows.push(...FILE_ROWS);
  rows.push(...(TOOL_ROWS[toolName] ?? []));
  for (const [pattern, hint] of [...rows, ...GENERAL_ROWS]) {
    if (pattern.test(error)) return hint;
  }
  return undefined;
}

/** Whether the backend would refuse this file tool call as outside the chat's workspace. */
export async function precheckOutsideWorkspace(toolName: string, args: Record<string, unknown>, ctx: RunContext): Promise<boolean> {
  if (!FILE_TOOLS.has(toolName)) return false;
  if (toolName === "file_write" && ctx.artifactMode) return true;
  const path = typeof args.path === "string" ? args.path : "";
  if (!path) return false;
  try {
    await backendCall("fs_info", { path, ...workspaceArgs(ctx) });
    return false;
  } catch (error) {
    return isWorkspaceRefusal(error instanceof Error ? error.message : String(error));
  }
}
