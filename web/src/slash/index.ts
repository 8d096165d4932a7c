// Slash commands, the standing goal and loop mode.
export * from "./commands";
export * from "./goal";
export * from "./loop";
export * from "./agent_runner";
export { runAgentSlashCommand, type SlashTurnInput } from "./slash_turn";
