// The text protocol for tool calls that models without native tool calling
// follow: the system prompt that teaches it, and the wrappers for one call and
// one result. Every JSON text placed between protocol tags is neutralised so
// that a tool result cannot open or close a block by itself.

export interface ToolDefinition {
  name: string;
  description?: string;
  inputSchema?: unknown;
  parameters?: unknown;
}

export interface TextToolCall {
  name: string;
  arguments: Record<string, unknown>;
}

const PROMPT_HEAD =
  "You are a function calling AI model. You are provided with function signatures within <tools></tools> XML tags. " +
  "You may call one or more functions to assist with the user query. Don't make assumptions about what values to plug " +
  "into functions. Ask for clarification if needed.";

const CALL_FORMAT =
  "For each function call, return a json object with function name and arguments within <tool_call></tool_call> XML tags:\n" +
  "<tool_call>\n" +
  '{"name": <function-name>, "arguments": <args-json-object>}\n' +
  "</tool_call>";

const PLAN_HINT =
  "PLAN: for a task of more than about three calls, call todo_write FIRST with the whole plan, then again after each step " +
  "with the COMPLETE list (finished item completed, next one in_progress). The user sees that list while you work.";

const WEB_HINT =
  "IMPORTANT: web_search returns ONLY short snippets, NOT real data. You MUST ALWAYS call web_fetch on the best URL to " +
  "read actual page content before answering.\n" +
  "Workflow: web_search → get URLs → web_fetch → read page → answer based on real data.";

const EDIT_HINT = "To change part of an existing file use file_edit with a unique old_string, not file_write.";

const LANGUAGE_HINT = "Respond in the same language the user uses.";

// A "<" followed (after at most two "|" or "/") by a protocol tag name.
const PROTOCOL_TAG_START = /<(?=[|/]{0,2}(?:tool_call|tool_response|tools|tool))/gi;

// Inserts a zero-width space after every "<" that could start a protocol tag.
export function neutralizeProtocolTags(jsonText: string): string {
  return jsonText.replace(PROTOCOL_TAG_START, "<\u200B");
}

function toolLine(tool: ToolDefinition): string {
  const parameters = tool.inputSchema ?? tool.parameters;
  return neutralizeProtocolTags(
    JSON.stringify({
      type: "function",
      function: { name: tool.name, description: tool.description, parameters },
    }),
  );
}

// The system text that teaches the text protocol for the offered tools.
export function buildToolPrompt(tools: readonly ToolDefinition[]): string {
  const names = new Set(tools.map((tool) => tool.name));
  const hints: string[] = [];
  if (names.has("todo_write")) hints.push(PLAN_HINT);
  if (names.has("web_search") && names.has("web_fetch")) hints.push(WEB_HINT);
  if (names.has("file_edit")) hints.push(EDIT_HINT);
  hints.push(LANGUAGE_HINT);
  return (
    PROMPT_HEAD +
    "\n\n<tools>\n" +
    tools.map(toolLine).join("\n") +
    "\n</tools>\n\n" +
    CALL_FORMAT +
    "\n\n" +
    hints.join("\n\n")
  );
}

export function wrapToolCall(name: string, args: unknown): string {
  return "<tool_call>\n" + neutralizeProtocolTags(JSON.stringify({ name, arguments: args })) + "\n</tool_call>";
}

export function wrapToolResult(name: string, content: unknown): string {
  return "<tool_response>\n" + neutralizeProtocolTags(JSON.stringify({ name, content })) + "\n</tool_response>";
}
