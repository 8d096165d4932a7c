// The context length of a model as the other views ask for it: cloud models
// from the catalogue or their provider, local models from the chat layer's
// own lookup; 4,096 whenever nothing answers.
import { useModelStore } from "../../models/model_store";
import { parseModelKey } from "../../providers";
import { getProviderForModel } from "../clients";
import { FALLBACK_CONTEXT_WINDOW, getContextWindow } from "./context_services";

function positive(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? Math.floor(value) : undefined;
}

// The window the model list gave for a model, if any.
export function listedContextLength(modelKey: string): number | undefined {
  try {
    const row = useModelStore.getState().models.find((model) => model.name === modelKey);
    return positive(row?.contextLength) ?? positive(row?.declaredContext);
  } catch {
    return undefined;
  }
}

// The provider client's own answer for the model.
export async function providerContextLength(modelKey: string): Promise<number | undefined> {
  const { provider, modelId } = getProviderForModel(modelKey);
  return positive(await provider.getContextLength(modelId));
}

export async function getModelContextLength(modelKey: string): Promise<number> {
  try {
    const { providerId } = parseModelKey(modelKey);
    if (providerId === "re-durer") return listedContextLength(modelKey) ?? (await providerContextLength(modelKey)) ?? FALLBACK_CONTEXT_WINDOW;
    if (providerId === "openai" || providerId === "anthropic") return (await providerContextLength(modelKey)) ?? FALLBACK_CONTEXT_WINDOW;
    return positive(await getContextWindow(modelKey)) ?? FALLBACK_CONTEXT_WINDOW;
  } catch {
    return FALLBACK_CONTEXT_WINDOW;
  }
}
