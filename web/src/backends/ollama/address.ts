// The address of the Ollama server the interface talks to: its base URL as
// the user set it (default http://localhost:11434), whether it is on this
// machine, and the URLs of its API (through the page's own origin outside the
// desktop shell).
import { onBridgeReset } from "../../bridge/backend";
import { hostnameOf, isLocalServerName } from "../../bridge/hosts";
import { isDesktopShell } from "../../bridge/shell";

const DEFAULT_OLLAMA_BASE = "http://localhost:11434";
let ollamaBase = DEFAULT_OLLAMA_BASE;

onBridgeReset(() => {
  ollamaBase = DEFAULT_OLLAMA_BASE;
});

export function normalizeOllamaBase(text: string): string {
  const trimmed = String(text ?? "").trim();
  if (!trimmed) return DEFAULT_OLLAMA_BASE;
  const noSlash = trimmed.replace(/\/+$/, "");
  if (/^https?:\/\//i.test(trimmed)) return noSlash;
  return "http://" + noSlash;
}
export function setOllamaBase(text: string): void {
  ollamaBase = normalizeOllamaBase(text);
}
export function getOllamaBase(): string {
  return ollamaBase;
}
export function isOllamaLocal(): boolean {
  try {
    return isLocalServerName(hostnameOf(ollamaBase) || new URL(ollamaBase).hostname);
  } catch {
    return true;
  }
}
export function ollamaUrl(path: string): string {
  return isDesktopShell() ? `${ollamaBase}/api${path}` : `/api${path}`;
}
