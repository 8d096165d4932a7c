// The one place memory extraction is reached from: a finished assistant answer
// with the user message before it. Nothing is registered until a feature
// provides an extractor, so by default nothing is extracted.
export interface MemoryExtractionRequest {
  userText: string;
  assistantText: string;
  scope: string | undefined;
  window: string;
}

export type MemoryExtractor = (request: MemoryExtractionRequest) => Promise<void>;

let extractor: MemoryExtractor | null = null;

export function registerMemoryExtractor(next: MemoryExtractor | null): void {
  extractor = next;
}

export async function extractMemoriesFrom(request: MemoryExtractionRequest): Promise<void> {
  if (extractor) await extractor(request);
}
