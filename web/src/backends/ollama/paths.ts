// Addresses on the Ollama API: always the current base followed by "/api".
import { getOllamaBase } from "./address";

export function ollamaApi(path: string): string {
  return getOllamaBase().replace(/\/+$/, "") + "/api" + path;
}
