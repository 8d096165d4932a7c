// The agent's tools: the registry and its built-in executors, the permission
// and plan stores, the approval queue and the runner of one model turn.
export * from "./types";
export * from "./permission_store";
export * from "./todo_store";
export * from "./agent_mode_store";
export * from "./code_agent_policy";
export * from "./mcp_store";
export * from "./approval_queue";
export * from "./dev_fs_jail";
export * from "./run_context";
export * from "./workspace_slug";
export * from "./tool_registry";
export * from "./permission_decision";
export * from "./tool_name_repair";
export * from "./schema_validate";
export * from "./tool_hints";
export * from "./tool_turn";
export * from "./catalogue";
export * from "./tool_layer";
export * from "./media_tools";
export { fileRead, fileWrite, fileList, fileSearch, mimeForName, artifactFor } from "./file_tools";
export { fileEdit, applyEdit } from "./file_edit";
export { webSearch, webFetch, screenshot } from "./web_tools";
export { todoWrite, runCode, renderCodeReply } from "./plan_and_code_tools";
export { formatSize } from "./tool_text";
