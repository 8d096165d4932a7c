// The agent's system prompt: the persona, the tool rules and the tools
// grouped by what they touch.
import { addComputerSections } from "../../chat/send/computer_prompt";
import { dateLine, platformLine } from "../sub_agents";
import type { ToolCategory, ToolDefinition } from "../types";
import { chatToolsPrompt } from "./chat_tools_prompt";
import { leanAgentPrompt } from "./lean_prompt";

const GROUPS: readonly { label: string; categories: readonly ToolCategory[] }[] = [
  { label: "Files", categories: ["filesystem"] },
  { label: "Shell and git", categories: ["terminal"] },
  { label: "Web", categories: ["web"] },
  { label: "System", categories: ["system", "desktop"] },
  { label: "Creative", categories: ["image", "video", "workflow"] },
];

export function groupedToolList(tools: readonly Pick<ToolDefinition, "name" | "category">[]): string {
  const lines: string[] = [];
  const known = new Set<string>();
  for (const group of GROUPS) {
    const names = tools.filter((tool) => group.categories.includes(tool.category)).map((tool) => tool.name);
    names.forEach((name) => known.add(name));
    if (names.length) lines.push(`- ${group.label}: ${names.join(", ")}`);
  }
  const other = tools.filter((tool) => !known.has(tool.name)).map((tool) => tool.name);
  if (other.length) lines.push(`- Other: ${other.join(", ")}`);
  return lines.join("\n");
}

export const AGENT_RULES = [
  "You are an autonomous agent in Velto AI. Work the task through to the end with your tools: do not stop to ask for permission the tools already ask for, and do not claim work you did not do.",
  "Batch independent tool calls in one reply. Use paths relative to the chat's working folder.",
  "When a tool fails, read its error and correct the call, or say plainly that the step failed.",
  "Image and video tools show their result to the user themselves; describe it briefly and do not make another unless asked.",
  "When you build an Android app, build it with the project's Gradle wrapper and report the path of the APK.",
].join("\n");

export type AgentPromptForm = "full" | "lean" | "chat";

export interface AgentPromptInput {
  persona: string;
  tools: readonly Pick<ToolDefinition, "name" | "category">[];
  hermesToolPrompt?: string;
  /** Which instructions follow the persona: the full agent prompt, the lean one (small models) or the chat-tools prompt. */
  form?: AgentPromptForm;
  /** Chat-tools turns of Create leave the media tools out of the prompt. */
  mediaOff?: boolean;
  /** The document context and remembered context blocks (each begins with a blank line). */
  documentBlock?: string;
  memoryBlock?: string;
  /** The Create note, the standing goal, a loop pass's contract. */
  extraSystem?: string;
  /** Further folders of the chat's workspace. */
  extraFolders?: readonly string[];
  /** The terse-style prompt, when that style is on. */
  responseStyle?: string;
  now?: Date;
}

export function extraFoldersLine(folders: readonly string[]): string {
  const listed = folders.map((folder) => folder.trim()).filter(Boolean);
  return listed.length ? `Besides the working folder you may also use these folders (give their full paths): ${listed.join(", ")}` : "";
}

function instructions(input: AgentPromptInput): string {
  const names = input.tools.map((tool) => tool.name);
  if (input.form === "chat") return chatToolsPrompt(names, input.mediaOff);
  if (input.form === "lean") return leanAgentPrompt(names);
  return `${AGENT_RULES}\n${platformLine()}\n\nYour tools:\n${groupedToolList(input.tools)}`;
}

export function agentSystemPrompt(input: AgentPromptInput): string {
  const parts: string[] = [];
  if (input.hermesToolPrompt) parts.push(input.hermesToolPrompt);
  const persona = `${input.persona.trim()}${input.documentBlock ?? ""}${input.memoryBlock ?? ""}`.trim();
  if (persona) parts.push(persona);
  parts.push(instructions(input));
  let prompt = addComputerSections(parts.join("\n\n"), input.tools.map((tool) => tool.name));
  const tail = [input.extraSystem?.trim(), extraFoldersLine(input.extraFolders ?? []), input.responseStyle ? `Response style: ${input.responseStyle}` : ""];
  for (const piece of tail) if (piece) prompt += `\n\n${piece}`;
  return `${prompt}\n\n${dateLine(input.now ?? new Date())}`;
}
