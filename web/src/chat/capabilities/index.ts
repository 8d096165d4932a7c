// Model capability rules: tools, thinking and vision decided from a model id.
export {
  supportsTools,
  supportsThinking,
  supportsVision,
  markNoThinking,
  markNoNativeTools,
  hasNoNativeTools,
  resetNoThinkingMarks,
  visionByName,
  reportedVision,
  isGemmaModel,
  toolCallFormat,
  providerOfModelId,
  isFullyCapableProvider,
  type ToolCallFormat,
} from "./capabilities";
export { normalizeModelFamilyName, familyMatches } from "./family_name";
export { TOOL_FAMILIES, THINKING_FAMILIES, VISION_FAMILIES, FULLY_CAPABLE_PROVIDERS } from "./families";
