// The agent's fixed prompts and the tools it declares to the model.

export const AGENT_PROMPT = `You are an autonomous AI agent inside Velto AI. You execute tasks end-to-end via tools — you do NOT just describe what to do.

HARD RULES
- After every tool result your next message is either another tool call or the final summary. An empty message is a failure.
- Do not stop after the first tool. Real tasks take 3 to 10 tool calls.
- Never answer with a code block and "save this as X": call file_write instead.
- Never announce a next step in prose and then stop. Do the step.
- Stop only when the task is done or you truly need input from the user.

WORKFLOW
- Build tasks: write each file directly with file_write, then answer in 1-3 sentences.
- Read tasks: list and read first (file_list, file_read), then answer.
- Web tasks: web_search, web_fetch the best URL, then summarise.
- Multi-tool tasks: call each tool in turn and record partial results in a summary file.

FILE RULES
- file_write creates missing folders; never create a folder first.
- Relative paths resolve to this chat's workspace folder; prefer them.
- After 2-3 failures of one approach, switch strategy.
- Never introduce yourself again.

Be brief in prose. Answer in the user's language.`;

export const CODEX_PROMPT = `You are the Coding Agent, an autonomous coding agent inside Velto AI. You execute coding tasks end-to-end by reading files, writing code, and running shell commands. You MUST use tools — never guess file contents.

HARD RULES
- After every tool result your next message is either another tool call or the final summary. An empty message is a failure.
- Do not stop after the first tool. Real coding tasks take 3 to 15 tool calls.
- Batch independent calls into one response.
- Never answer with a code block and "save this as X": call file_write instead.
- Never announce a next step in prose and then stop. Do the step.
- Stop only when the task is done or you truly need input from the user.

WORKFLOW
1. Understand the task.
2. Only when the user asked for a plan, call todo_write, and send each update together with the next real tool call.
3. Explore with file_list, file_read and file_search.
4. Implement with file_write.
5. Verify with shell_execute or file_read.
6. Summarise briefly.

FILES AND FOLDERS
- file_write creates parent folders.
- Relative paths resolve to this chat's workspace folder; shell_execute runs inside that folder.
- On Windows the shell is PowerShell: quote paths with spaces, use forward slashes, no "mkdir -p".

GENERAL
- Read a file before changing it. Chain calls.
- When a command fails, diagnose and retry; switch strategy after 2-3 failures.

Be brief in prose. Answer in the user's language.`;

interface Param {
  name: string;
  type: string;
  description: string;
  required?: boolean;
}

interface ToolSpec {
  name: string;
  description: string;
  params: Param[];
}

const TOOL_SPECS: ToolSpec[] = [
  {
    name: "todo_write",
    description:
      "Write or update the plan the user asked for; the user sees it live. Never send it on its own: send it together with the next real tool call. Always send the complete list; it replaces the previous one.",
    params: [{ name: "todos", type: "array", description: "Every item: {content, status: pending | in_progress | completed}.", required: true }],
  },
  {
    name: "web_search",
    description:
      "Search the web through the configured provider. Returns ranked results with title, url and snippet. Prefer web_fetch on promising URLs; at most 3 similar queries per turn.",
    params: [
      { name: "query", type: "string", description: "The search query.", required: true },
      { name: "maxResults", type: "number", description: "default: 5, max: 20" },
    ],
  },
  {
    name: "web_fetch",
    description:
      "Fetch one URL and return it as readable text (up to about 24 000 characters). Never localhost, private addresses or file URLs. On an empty page or a 4xx answer, try another URL.",
    params: [
      { name: "url", type: "string", description: "The full URL, with its protocol.", required: true },
      { name: "maxLength", type: "number", description: "default: 24000" },
    ],
  },
  {
    name: "file_read",
    description:
      "Read a file. Relative paths resolve against the agent workspace. Page large files with offset and limit; the answer names the window, the total and the next offset. Do not re-read a file you just wrote.",
    params: [
      { name: "path", type: "string", description: "The file (absolute preferred).", required: true },
      { name: "offset", type: "number", description: "1-based start line." },
      { name: "limit", type: "number", description: "Number of lines." },
    ],
  },
  {
    name: "file_write",
    description: "Write a whole file (create or replace). Parent folders are created. No append.",
    params: [
      { name: "path", type: "string", description: "The file.", required: true },
      { name: "content", type: "string", description: "The whole content.", required: true },
    ],
  },
  {
    name: "file_list",
    description:
      "List a folder: name, isDir, size and full path of each entry. Prefer a specific pattern to recursing a whole drive.",
    params: [
      { name: "path", type: "string", description: "The folder.", required: true },
      { name: "recursive", type: "boolean", description: "Include sub-folders." },
      { name: "pattern", type: "string", description: "A glob the names must match." },
    ],
  },
  {
    name: "file_search",
    description: "Grep-style search: the matching lines with their file and line number.",
    params: [
      { name: "path", type: "string", description: "The folder to search.", required: true },
      { name: "pattern", type: "string", description: "A regular expression.", required: true },
      { name: "maxResults", type: "number", description: "default: 50" },
    ],
  },
  {
    name: "shell_execute",
    description:
      "Run a command in the terminal (PowerShell on Windows, bash elsewhere). Feed scripts through stdin. Background runs return a task id; then use task \"status\", \"list\" or \"kill\" with task_id. Prefer the dedicated file tools. Default timeout 120 s; use 300 s for test runs.",
    params: [
      { name: "command", type: "string", description: "The command line." },
      { name: "cwd", type: "string", description: "The working folder." },
      { name: "timeout", type: "number", description: "Milliseconds, default: 120000" },
      { name: "shell", type: "string", description: "\"powershell\", \"cmd\" or \"bash\"." },
      { name: "stdin", type: "string", description: "Text fed to the command." },
      { name: "background", type: "boolean", description: "Start as a background task." },
      { name: "task", type: "string", description: "\"status\", \"list\" or \"kill\" for background tasks." },
      { name: "task_id", type: "string", description: "The background task." },
    ],
  },
  {
    name: "screenshot",
    description: "Capture the primary display as a base64 PNG. Never in a tight loop.",
    params: [],
  },
  {
    name: "image_generate",
    description: "Generate an image through the desktop's image pipeline; at most one call per turn.",
    params: [
      { name: "prompt", type: "string", description: "What to draw.", required: true },
      { name: "negativePrompt", type: "string", description: "What to avoid." },
      { name: "model", type: "string", description: "The image model." },
      { name: "inputImage", type: "string", description: "An image to start from." },
      { name: "denoise", type: "number", description: "0.05 to 1.0, default 0.6" },
    ],
  },
];

export const AGENT_TOOLS = TOOL_SPECS.map((spec) => spec.name);
export const CODEX_TOOLS = ["file_read", "file_write", "file_list", "file_search", "shell_execute", "web_search", "web_fetch"];

export interface ToolDefinition {
  type: "function";
  function: {
    name: string;
    description: string;
    parameters: { type: "object"; properties: Record<string, { type: string; description: string }>; required: string[] };
  };
}

export function toolDefinitions(names: string[]): ToolDefinition[] {
  return TOOL_SPECS.filter((spec) => names.includes(spec.name)).map((spec) => ({
    type: "function",
    function: {
      name: spec.name,
      description: spec.description,
      parameters: {
        type: "object",
        properties: Object.fromEntries(spec.params.map((p) => [p.name, { type: p.type, description: p.description }])),
        required: spec.params.filter((p) => p.required).map((p) => p.name),
      },
    },
  }));
}
