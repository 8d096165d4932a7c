// Remembered facts about the user and their work: the memory store and its
// collections, selection for prompts, embeddings, import and export, and the
// change notices Remote Access watches.
export {
  useMemoryStore,
  whenMemoryHydrated,
  isEqualMemory,
  COLLECTION_REFUSED_TEXT,
  type MemoryState,
  type MemoryData,
  type NewMemory,
  type MemoryPatch,
  type WriteDecision,
} from "./memory_store";
export {
  getMemoriesForPrompt,
  getMemoriesForPromptAsync,
  getMemoryContextAsync,
  withRememberedContext,
  REMOTE_MEMORY_PREAMBLE,
  REMOTE_CONTEXT_WINDOW,
  type MemoryContext,
} from "./context";
export { remoteMemoryCounter, onSharedMemoryChange, type MemoryChangeNotice, type SharedMemoryChange } from "./changes";
export { memoryBudget, type MemoryBudget } from "./budget";
export { confirmSavedMemories, CONFIRM_FAILED_TEXT, CHANGED_WHILE_SAVING_TEXT, MEMORY_KEY } from "./memory_storage";
export { memoryVectors, saveVector, loadVectors, deleteVector, contentHash, VECTOR_DB_NAME, type MemoryVector } from "./vector_db";
export { cleanMemoryContent, formatMemoryBlock } from "./prompt_block";
export { type SelectionOptions } from "./selection";
export {
  DEFAULT_MEMORY_SETTINGS,
  MEMORY_TYPES,
  isOutOfDate,
  isShared,
  type MemoryEntry,
  type MemorySettings,
  type MemoryType,
  type MemorySourceKind,
} from "./types";
export { importSummary, JSON_PARSE_FAILED_TEXT, type JsonImportCounts } from "./json_io";
export { FORMAT_MARKER, type ImportCounts } from "./markdown_io";
