// Trained characters: their files and the rules for using one in a Create run.
export * from "./character_files";
export * from "./character_runs";
export * from "./lora_fit";
export * from "./local_characters";
