// The built-in tool definitions as the model sees them. The descriptions are
// instructions for the model; their rules are what the executors enforce.
import type { JsonSchema, ToolCategory } from "./types";

export interface BuiltinDefinition {
  name: string;
  description: string;
  inputSchema: JsonSchema;
  category: ToolCategory;
}

const str = (description: string): JsonSchema => ({ type: "string", description });
const num = (description: string): JsonSchema => ({ type: "number", description });
const bool = (description: string): JsonSchema => ({ type: "boolean", description });
const obj = (properties: Record<string, JsonSchema>, required: string[] = []): JsonSchema => ({ type: "object", properties, required });

const EDIT_ENTRY = obj({
  old_string: str("Exact text to replace, copied from file_read."),
  new_string: str('Replacement text ("" deletes old_string).'),
  replace_all: bool("Replace every occurrence instead of exactly one."),
});

export const BUILTIN_DEFINITIONS: readonly BuiltinDefinition[] = [
  {
    name: "todo_write",
    category: "system",
    description:
      "Write the plan for this task as a checklist. The user sees the plan live. Never send todo_write as a step of its own: send it together with the next real tool call. Always send the COMPLETE list; it replaces the previous one. Status is pending, in_progress or completed.",
    inputSchema: obj(
      {
        todos: {
          type: "array",
          description: "The whole plan, in order.",
          items: obj({ content: str("One step."), status: str("pending, in_progress or completed.") }),
        },
      },
      ["todos"],
    ),
  },
  {
    name: "web_search",
    category: "web",
    description:
      "Search the web. Each hit is {title, url, snippet}. Snippets are only teasers: call web_fetch on the most promising addresses to read the real content. Do not send more than 3 similar queries per turn.",
    inputSchema: obj({ query: str("What to search for."), maxResults: num("Number of hits (default 5, at most 20).") }, ["query"]),
  },
  {
    name: "web_fetch",
    category: "web",
    description:
      "Read the readable text of one web address (up to about 24 000 characters). Prefer it over web_search when the address is known. Local, private and file addresses are refused. After an empty answer or a 4xx error, try another address.",
    inputSchema: obj({ url: str("The full http(s) address."), maxLength: num("Most characters to return (default 24000).") }, ["url"]),
  },
  {
    name: "file_read",
    category: "filesystem",
    description:
      "Read a text file. Prefer absolute paths; relative paths resolve against the agent workspace. Page large files with offset (1-based line) and limit (number of lines); a very long whole-file read has its middle cut. Do not re-read a file you just wrote.",
    inputSchema: obj({ path: str("The file's path."), offset: num("First line to read, 1-based."), limit: num("Number of lines to read.") }, ["path"]),
  },
  {
    name: "file_write",
    category: "filesystem",
    description:
      "Write a whole file: creates parent folders and overwrites an existing file. There is no append mode. Prefer file_edit for partial changes to an existing file.",
    inputSchema: obj({ path: str("The file's path."), content: str("The COMPLETE new text of the file.") }, ["path", "content"]),
  },
  {
    name: "file_edit",
    category: "filesystem",
    description:
      "Change part of an existing file; preferred over file_write. old_string, copied exactly from file_read, must match ONE place (or set replace_all). Send several changes to one file in one call through edits. When an edit matches nowhere or in several places, nothing is changed.",
    inputSchema: obj(
      {
        path: str("The file's path."),
        old_string: str("Exact text to replace, copied from file_read."),
        new_string: str('Replacement text ("" deletes old_string).'),
        replace_all: bool("Replace every occurrence instead of exactly one."),
        edits: { type: "array", description: "Several edits applied in order, all or nothing.", items: EDIT_ENTRY },
      },
      ["path"],
    ),
  },
  {
    name: "file_list",
    category: "filesystem",
    description:
      "List a folder: name, isDir, size and full path per entry. Supports recursive listing and glob patterns. Prefer a specific pattern over recursing through a whole home folder or drive.",
    inputSchema: obj({ path: str("The folder's path."), recursive: bool("Include subfolders (default false)."), pattern: str("Glob pattern such as *.ts.") }, ["path"]),
  },
  {
    name: "file_search",
    category: "filesystem",
    description:
      "Search the files of a folder with a regular expression: matching lines with file and line number, 50 results by default. The pattern dialect is the backend search's, not PCRE.",
    inputSchema: obj({ path: str("The folder to search."), pattern: str("Regular expression."), maxResults: num("Most results (default 50).") }, ["path", "pattern"]),
  },
  {
    name: "shell_execute",
    category: "terminal",
    description:
      'Run a command in the terminal (bash here; PowerShell on Windows): git, tests, package managers, gh, python, opening files or apps. Send scripts through stdin with the command "python3 -" or "bash -s". For long work use background: true and then task: "status", "list" or "kill" with task_id. Prefer file_read, file_list and file_search over cat, ls and grep. --no-verify is refused. Never delete anything permanently without the user\'s confirmation. Time limits: 120 s, test runs 300 s.',
    inputSchema: obj({
      command: str("The command line."),
      cwd: str("Working folder."),
      timeout: num("Time limit in ms (default 120000)."),
      shell: { type: "string", enum: ["powershell", "cmd", "bash"], description: "The shell; automatic when absent." },
      stdin: str("Text fed to the command's standard input."),
      background: bool("Start as a background task."),
      task: { type: "string", enum: ["status", "list", "kill"], description: "Act on background tasks instead of running a command." },
      task_id: str("The background task's id."),
    }),
  },
  {
    name: "pr_resume",
    category: "terminal",
    description:
      "Summarise a GitHub pull request from its address: title, body, branches, latest comments and the full diff, through the gh command line in one call, as Markdown.",
    inputSchema: obj({ url: str("The pull request's address."), cwd: str("Working folder for gh.") }, ["url"]),
  },
  {
    name: "screenshot",
    category: "desktop",
    description:
      "Take a screenshot of the screen; no arguments. Use it for visual checks when the user asks. The image reaches you with the next message. Never call it in a tight loop.",
    inputSchema: obj({}),
  },
  {
    name: "image_generate",
    category: "image",
    description:
      "Generate an image locally. Blocks for up to 5 minutes. For image-to-image pass inputImage (the file name of an earlier result) with denoise. The first installed image model is used unless model names one. On a single graphics card Velto AI may unload the chat model meanwhile (typically 30 to 90 s).",
    inputSchema: obj(
      {
        prompt: str("What to draw."),
        negativePrompt: str("What to avoid."),
        model: str("Image model name."),
        inputImage: str("File name of an earlier image for image-to-image."),
        denoise: { type: "number", description: "0.05 to 1.0, default 0.6." },
        character: str("A saved character to use."),
        settings: { type: "object", description: "Further generation settings." },
      },
      ["prompt"],
    ),
  },
  {
    name: "video_generate",
    category: "video",
    description:
      "Generate a video locally. Local video is slow and may block for up to 60 minutes. Prefer seconds over frames. Image-to-video tops out near 3 to 4 seconds.",
    inputSchema: obj({
      prompt: str("What to show."),
      negativePrompt: str("What to avoid."),
      model: str("Video model name."),
      seconds: num("Length in seconds."),
      frames: num("Length in frames."),
      fps: num("Frames per second."),
      inputImage: str("File name of a start image."),
      character: str("A saved character to use."),
      settings: { type: "object", description: "Further generation settings." },
    }),
  },
  {
    name: "run_workflow",
    category: "workflow",
    description:
      "Run a saved workflow by its name (case-insensitive). Never call it from inside another workflow (nesting is capped at 5). input answers the workflow's first input step.",
    inputSchema: obj({ name: str("The workflow's name."), input: str("Answer to the workflow's first input step.") }, ["name"]),
  },
  {
    name: "delegate_task",
    category: "workflow",
    description:
      "Hand a self-contained piece of work to a sub-agent with the same tools. Up to 4 sub-agents run concurrently; several delegate_task calls in one turn fan out. The sub-agent does NOT see this conversation: put everything it needs into goal and context. With background: true it runs on its own and its answer reaches you on a later turn.",
    inputSchema: obj(
      {
        goal: str("A detailed, self-contained brief."),
        context: str("Facts the sub-agent should not rediscover."),
        model: str("Only a model id the user named or that is installed."),
        background: bool("Run as a background task."),
      },
      ["goal"],
    ),
  },
  {
    name: "check_tasks",
    category: "system",
    description: "List this conversation's background tasks with their state and answers.",
    inputSchema: obj({}),
  },
  {
    name: "message_agent",
    category: "system",
    description: "Send more instructions to a running background task; it reads them at the start of its next step.",
    inputSchema: obj({ task_id: str("The task's id."), message: str("The instructions.") }, ["task_id", "message"]),
  },
];

export const CREATE_TOOL_DEFINITIONS: readonly BuiltinDefinition[] = [
  {
    name: "create_options",
    category: "system",
    description:
      "What Create can make for the customer: intents, presets, models, options, prices in Velta-Cores and the handles of usable inputs (results, gallery entries, attachments). Free and read-only. Without arguments it gives the overview; with intent, preset or model the details. Call it before create_order.",
    inputSchema: obj({
      intent: str("What to make, e.g. image, edit, video, animate, music or speech."),
      preset: str("A preset id from the overview."),
      model: str("A model id, only together with intent or preset."),
    }),
  },
  {
    name: "create_order",
    category: "system",
    description:
      "Put a priced order in front of the customer. Nothing is made and nothing is charged until the customer approves it on the order card. At most one order per reply.",
    inputSchema: obj({
      items: {
        type: "array",
        description:
          'One entry per thing to make: {"intent":"image","prompt":"..."}, {"speech":"the words to say"} or {"preset":"<id>","steps":[{"prompt":"..."}]}, with optional model, inputs (handles) and options.',
        items: { type: "object" },
      },
    }),
  },
];

/** A short label per built-in tool for the activity line; other tools show their name. */
const ACTIVITY_LABELS: Record<string, string> = {
  todo_write: "Updating the plan",
  web_search: "Searching the web",
  web_fetch: "Reading a web page",
  file_read: "Reading a file",
  file_write: "Writing a file",
  file_edit: "Editing a file",
  file_list: "Listing a folder",
  file_search: "Searching files",
  shell_execute: "Running a command",
  pr_resume: "Reading a pull request",
  screenshot: "Taking a screenshot",
  image_generate: "Generating an image",
  video_generate: "Generating a video",
  run_workflow: "Running a workflow",
  delegate_task: "Delegating to a sub-agent",
  check_tasks: "Checking background tasks",
  message_agent: "Messaging a background task",
};

export function toolActivityLabel(name: string): string {
  return ACTIVITY_LABELS[name] ?? name;
}
