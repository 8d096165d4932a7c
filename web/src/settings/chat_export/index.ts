export { importChatExport } from "./import_file";
export { detectExportPlatform, parseChatExportText } from "./parse_text";
export { convertChatGpt } from "./chatgpt";
export { convertClaude } from "./claude";
export { convertGemini } from "./gemini";
export { readChatExport } from "./run_import";
export { fnv1a, fnv1aUpdate, FNV_OFFSET } from "./fnv";
export type { ExportListing, ExportPlatform, ImportedConversation, ImportedMessage, ImportProgress, ImportResult, ListedConversation } from "./types";
