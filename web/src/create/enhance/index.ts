// Prompt improvement for Create: the chat rewrite, the Qwen enhancer inside
// ComfyUI and on a Mac, the choice between them and the facts on the results.
export * from "./chat_cleaning";
export * from "./chat_rewrite";
export * from "./choice";
export * from "./facts";
export * from "./mac_enhancer";
export * from "./qwen_run";
export * from "./qwen_workflow";
export * from "./render_hooks";
