// What a chat model can do, decided from its id: whether it calls tools
// natively, thinks before answering and reads images. Model servers seldom
// say, so the id is reduced to a family and compared with fixed lists; the
// models of fully capable providers are taken as able to do all three.
import {
  FULLY_CAPABLE_PROVIDERS,
  GEMMA_FAMILIES,
  THINKING_FAMILIES,
  TOOL_FAMILIES,
  VISION_FAMILIES,
} from "./families";
import { matchesAnyFamily, normalizeModelFamilyName } from "./family_name";

export type ToolCallFormat = "native" | "hermes_xml";

/** The provider an id names: the part before "::" (without an entry tag), "ollama" for a bare name. */
export function providerOfModelId(modelId: string): string {
  const separator = modelId.indexOf("::");
  if (separator < 0) return "ollama";
  const head = modelId.slice(0, separator);
  const colon = head.indexOf(":");
  return (colon >= 0 ? head.slice(0, colon) : head).trim().toLowerCase();
}

export function isFullyCapableProvider(modelId: string): boolean {
  return modelId.includes("::") && FULLY_CAPABLE_PROVIDERS.has(providerOfModelId(modelId));
}

// Models seen to refuse thinking, for the life of the page.
const noThinking = new Set<string>();

export function markNoThinking(modelId: string): void {
  if (modelId) noThinking.add(modelId);
}

// Models seen to refuse native tool calls, for the life of the page: the
// agent reaches them through tools written in the prompt.
const noNativeTools = new Set<string>();

export function markNoNativeTools(modelId: string): void {
  if (modelId) noNativeTools.add(modelId);
}

export function hasNoNativeTools(modelId: string): boolean {
  return noNativeTools.has(modelId);
}

/** Forgets every mark (a fresh page). */
export function resetNoThinkingMarks(): void {
  noThinking.clear();
  noNativeTools.clear();
}

export function supportsTools(modelId: string): boolean {
  if (!modelId) return false;
  if (isFullyCapableProvider(modelId)) return true;
  return matchesAnyFamily(normalizeModelFamilyName(modelId), TOOL_FAMILIES);
}

export function supportsThinking(modelId: string): boolean {
  if (!modelId || noThinking.has(modelId)) return false;
  if (isFullyCapableProvider(modelId)) return true;
  return matchesAnyFamily(normalizeModelFamilyName(modelId), THINKING_FAMILIES);
}

export function supportsVision(modelId: string): boolean {
  if (!modelId) return false;
  if (isFullyCapableProvider(modelId)) return true;
  return matchesAnyFamily(normalizeModelFamilyName(modelId), VISION_FAMILIES);
}

/** The vision families alone, on the model part of the id, without the provider rule. */
export function visionByName(modelId: string): boolean {
  const separator = modelId.indexOf("::");
  const name = separator >= 0 ? modelId.slice(separator + 2) : modelId;
  if (!name) return false;
  return matchesAnyFamily(normalizeModelFamilyName(name), VISION_FAMILIES);
}

/** What a model record says about vision, when it says anything. */
export function reportedVision(record: { supportsVision?: unknown } | null | undefined): boolean | undefined {
  const value = record?.supportsVision;
  return typeof value === "boolean" ? value : undefined;
}

export function isGemmaModel(modelId: string): boolean {
  if (!modelId) return false;
  return matchesAnyFamily(normalizeModelFamilyName(modelId), GEMMA_FAMILIES);
}

/** "native" when tools go through the provider's API, "hermes_xml" when they ride in the prompt. */
export function toolCallFormat(modelId: string): ToolCallFormat {
  return isFullyCapableProvider(modelId) || supportsTools(modelId) ? "native" : "hermes_xml";
}
