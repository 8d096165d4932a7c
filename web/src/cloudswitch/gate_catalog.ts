// The hosted models the cloud gate shows: the maker's public catalogue when it
// has the expected shape, otherwise a built-in list.
import { cloudUrl } from "../cloud";

export const CATALOG_PATH = "/api/public/cloud-catalog";
const CATALOG_TIMEOUT_MS = 8_000;

export type CreateKind = "image" | "video" | "other";

export interface GateModel {
  id: string;
  label: string;
}

export interface GateCreateModel extends GateModel {
  kind: CreateKind;
}

export interface GateCatalog {
  chat: GateModel[];
  code: GateModel[];
  create: GateCreateModel[];
}

export const BUILT_IN_GATE_CATALOG: GateCatalog = {
  chat: [
    { id: "deepseek-ai/DeepSeek-V3", label: "DeepSeek V3" },
    { id: "Qwen/Qwen3-235B-A22B", label: "Qwen3 235B" },
    { id: "meta-llama/Llama-3.3-70B-Instruct", label: "Llama 3.3 70B" },
  ],
  code: [
    { id: "Qwen/Qwen2.5-Coder-32B-Instruct", label: "Qwen2.5 Coder 32B" },
    { id: "deepseek-ai/DeepSeek-R1", label: "DeepSeek R1" },
  ],
  create: [
    { id: "black-forest-labs/FLUX.1-schnell", label: "FLUX.1 schnell", kind: "image" },
    { id: "stabilityai/stable-diffusion-xl-base-1.0", label: "SDXL", kind: "image" },
    { id: "Wan-AI/Wan2.1-T2V-14B", label: "Wan 2.1 video", kind: "video" },
  ],
};

type JsonRecord = Record<string, unknown>;
const isRecord = (value: unknown): value is JsonRecord => !!value && typeof value === "object" && !Array.isArray(value);
const text = (value: unknown) => (typeof value === "string" && value.trim() ? value.trim() : null);
const CREATE_KINDS = new Set<CreateKind>(["image", "video", "other"]);

function modelsOf(list: unknown[]): GateModel[] {
  return list.flatMap((entry) => {
    if (!isRecord(entry)) return [];
    const id = text(entry.id);
    const label = text(entry.label);
    return id && label ? [{ id, label }] : [];
  });
}

function createModelsOf(list: unknown[]): GateCreateModel[] {
  return list.flatMap((entry) => {
    if (!isRecord(entry)) return [];
    const id = text(entry.id);
    const label = text(entry.label);
    const kind = entry.kind as CreateKind;
    return id && label && CREATE_KINDS.has(kind) ? [{ id, label, kind }] : [];
  });
}

/** The catalogue when the answer has version 1, the three lists and a chat model; else null. */
export function validGateCatalog(body: unknown): GateCatalog | null {
  if (!isRecord(body) || body.version !== 1 || !isRecord(body.categories)) return null;
  const { chat, code, create } = body.categories;
  if (!Array.isArray(chat) || !Array.isArray(code) || !Array.isArray(create)) return null;
  const catalog = { chat: modelsOf(chat), code: modelsOf(code), create: createModelsOf(create) };
  return catalog.chat.length > 0 ? catalog : null;
}

/** Asks the maker's site for the catalogue; null when it cannot be had or is not usable. */
export async function fetchGateCatalog(signal?: AbortSignal): Promise<GateCatalog | null> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), CATALOG_TIMEOUT_MS);
  const onAbort = () => controller.abort();
  signal?.addEventListener("abort", onAbort, { once: true });
  try {
    const response = await fetch(cloudUrl(CATALOG_PATH), { headers: { "x-kh-client": "desktop" }, signal: controller.signal });
    if (!response.ok) return null;
    return validGateCatalog(await response.json());
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener("abort", onAbort);
  }
}
