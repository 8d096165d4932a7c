// How the agent reaches a model's tools: through the provider's API
// ("native") or written into the prompt ("hermes_xml").
import { hasNoNativeTools, toolCallFormat, type ToolCallFormat } from "../../chat/capabilities";
import { parseModelKey } from "../../providers";

export interface AgentTransport {
  format: ToolCallFormat;
  modelKey: string;
  modelId: string;
  providerId: string;
}

export function agentTransportFor(modelKey: string): AgentTransport {
  const { providerId, modelId } = parseModelKey(modelKey);
  const format: ToolCallFormat = hasNoNativeTools(modelId) || hasNoNativeTools(modelKey) ? "hermes_xml" : toolCallFormat(modelKey);
  return { format, modelKey, modelId, providerId: providerId || "ollama" };
}
