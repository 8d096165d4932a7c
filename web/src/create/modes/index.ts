// The Create modes: the mode table and its rules, the render and tool time
// budgets, and the music texts.
export * from "./modes";
export * from "./mode_rules";
export * from "./budgets";
export * from "./music_texts";
