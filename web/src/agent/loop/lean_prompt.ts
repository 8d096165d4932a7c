// The agent prompt for small models: the same rules as the full prompt in
// fewer words, and only the core tools named.
import { platformLine } from "../sub_agents";

export const CORE_TOOLS: readonly string[] = ["file_read", "file_write", "file_edit", "todo_write"];

export const LEAN_RULES = [
  "You are an agent in Velto AI. Finish the task yourself with tool calls; the tools ask the user when needed. Never claim work you did not do.",
  "Put independent tool calls in one reply. Use paths relative to the chat's working folder.",
  "Image and video tools show their result themselves: make one only when asked, then comment briefly.",
  "Android apps: build with the project's Gradle wrapper and give the APK path.",
];

export function leanAgentPrompt(toolNames: readonly string[]): string {
  const core = CORE_TOOLS.filter((name) => toolNames.includes(name));
  const lines = [...LEAN_RULES];
  if (core.length) lines.splice(1, 0, `You always have: ${core.join(", ")}`);
  return `${lines.join("\n")}\n${platformLine()}`;
}
