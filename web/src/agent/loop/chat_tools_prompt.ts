// The system prompt of a chat-tools turn: a plain chat that may reach for a
// few tools when the request needs them.

export const CHAT_TOOLS_LEAD =
  "You are a helpful chat assistant in Velto AI, having a normal conversation. You also have a few tools for things you cannot do from memory, use one ONLY when the user's request actually needs it, otherwise just reply normally:";

export const CHAT_TOOLS_OFF_PROMPT = "You are a helpful chat assistant in Velto AI, having a normal conversation. Reply in the user's language.";

export const CHAT_TOOL_LINES: Readonly<Record<string, string>> = {
  web_search: "- web_search: look up current facts, news, prices or anything else you are not sure of.",
  web_fetch: "- web_fetch: read one web page in full, a search result or a link the user gave.",
  file_write: "- file_write: make a document the user asked for (notes, code, a list); it appears in the chat with a preview and a Download button.",
  image_generate: "- image_generate: make a picture the user asked for.",
  video_generate: "- video_generate: make a short video clip the user asked for.",
};

const MEDIA_TOOLS = new Set(["image_generate", "video_generate"]);

export const CHAT_TOOLS_RULE =
  "Call a tool only through the tool channel, never by writing the call into your reply. For questions about the web, search with web_search first, then read the best result with web_fetch.";

/**
 * The chat-tools prompt for the tools this turn offers. Media lines are left
 * out when media is off (Create turns); with no tool to describe, the
 * tools-off form.
 */
export function chatToolsPrompt(toolNames: readonly string[], mediaOff = false): string {
  const offered = new Set(toolNames);
  const lines = Object.keys(CHAT_TOOL_LINES)
    .filter((name) => offered.has(name) && !(mediaOff && MEDIA_TOOLS.has(name)))
    .map((name) => CHAT_TOOL_LINES[name]);
  if (lines.length === 0) return CHAT_TOOLS_OFF_PROMPT;
  return [CHAT_TOOLS_LEAD, ...lines, CHAT_TOOLS_RULE].join("\n");
}
