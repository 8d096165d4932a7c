// The ComfyUI client: progress WebSocket, node catalogue and folder lists,
// queue control, uploads and output files.
export * from "./ws";
export * from "./catalogue";
export * from "./queue";
export * from "./files";
export * from "./custom_model_dir";
export { ComfyNotRunningError, isComfyNotRunning } from "./reachability";
export * from "./graph_rules";
