// Which tools one agent turn offers beyond the permissions: the screen tool
// left out where the screen operator serves instead, and, for models that get
// their tools in the prompt, only the tools the message is about.
import { COMPUTER_TASK_TOOL, COMPUTER_USE_TOOL } from "../../chat/send/computer_prompt";
import { laneOfModel } from "../../chat/lane";
import { parseModelKey } from "../../providers";
import { SMALL_MODEL_CHOICE, choose_tools, defaultEmbed, type EmbedFn, type Permissions } from "../tool_choice";
import type { ToolDefinition } from "../types";

/**
 * Ollama, local OpenAI-compatible entries and voice conversations drive the
 * screen through the screen operator (`computer_task`) when it is
 * registered, not `computer_use`.
 */
export function withoutScreenTool<T extends Pick<ToolDefinition, "name">>(tools: readonly T[], model: string, registered: readonly string[], voice = false): T[] {
  const { providerId, entryId } = parseModelKey(model);
  const localEntry = Boolean(entryId) && laneOfModel(model) === "local";
  if (!(providerId === "ollama" || localEntry || voice) || !registered.includes(COMPUTER_TASK_TOOL)) return [...tools];
  return tools.filter((tool) => tool.name !== COMPUTER_USE_TOOL);
}

let embedForChoice: EmbedFn = defaultEmbed;

/** Tests give the relevance ranking an embedding function of their own. */
export function setAgentToolEmbed(embed: EmbedFn | null): void {
  embedForChoice = embed ?? defaultEmbed;
}

/** The tools of a prompt-based turn, chosen by relevance to the text (small models: ranked and capped). */
export function chooseHermesTools(text: string, tools: readonly ToolDefinition[], permissions: Permissions, smallModelMode: boolean): Promise<ToolDefinition[]> {
  const options = smallModelMode ? { ...SMALL_MODEL_CHOICE, embed: embedForChoice } : { embed: embedForChoice };
  return choose_tools(text, tools, permissions, options);
}
