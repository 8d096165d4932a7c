// The chat agent's image and video renders with the graphics-memory hand-off.
export { vramHandoffGenerate, requestGenerationCancel, normalizeRenderArgs } from "./runner";
export {
  resolveModelName,
  resolveTunables,
  clampOrReject,
  enumReject,
  videoFrameReject,
  resolveClip,
  resolveI2VResolution,
  isFullFigurePrompt,
  portraitSize,
} from "./limits";
export { agentToolContext } from "./agent_tool_context";
export { installAgentRender } from "./register";
