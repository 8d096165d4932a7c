// Text-level tool calling and reasoning filters shared by the chat clients,
// the send pipeline and the agents.
export {
  buildToolPrompt,
  neutralizeProtocolTags,
  wrapToolCall,
  wrapToolResult,
  type TextToolCall,
  type ToolDefinition,
} from "./tool_prompt";
export { hasToolCallBlock, parseToolCalls, stripToolBlocks } from "./tool_calls";
export {
  cleanEmbeddedToolCalls,
  findEmbeddedToolCalls,
  looksLikeToolCall,
  type EmbeddedCalls,
  type TextRange,
} from "./embedded_calls";
export { normalizeToolArguments, parseLenientJson } from "./lenient_json";
export {
  splitThinking,
  stripThinkingForDisplay,
  stripThinkingForHistory,
  type ThinkingSplit,
} from "./thinking";
export { LiveThinking, ThinkStreamSplitter, ToolCallStreamFilter, type ThinkPieces } from "./stream_filters";
