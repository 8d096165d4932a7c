// A document dropped into a conversation and the chunks it was cut into.
export interface DocumentMeta {
  id: string;
  name: string;
  // The file's extension.
  type: string;
  size: number;
  addedAt: number;
  chunkCount: number;
}

export interface DocumentChunk {
  id: string;
  documentId: string;
  content: string;
  embedding: number[];
  index: number;
}

export interface ScoredChunk extends DocumentChunk {
  score: number;
  vectorScore: number;
  keywordScore: number;
}

export interface RetrievedContext {
  chunks: DocumentChunk[];
  query: string;
  documentIds: string[];
}
