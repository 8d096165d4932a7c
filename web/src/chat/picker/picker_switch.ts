// Picking a model in the chat header: the conversation and the store take
// it, and a local server that holds one model at a time (LM Studio, Ollama)
// loads it. What the previous pick left loaded is released by the model
// store once no local run needs it.
import { listLoadedLmStudioModelsStrict, loadLmStudioModel } from "../../backends/lmstudio";
import { loadModel, readLoadedModels, unloadAllModels } from "../../backends/ollama";
import { logger } from "../../bridge/logger";
import { isLmStudioRow, pickModel, useModelStore } from "../../models";
import { parseModelKey } from "../../providers";
import { useChatStore } from "../store";
import { PICKER_TEXTS, lmStudioLoadFailedText } from "./picker_texts";

export interface SwitchOutcome {
  /** A sentence for the user when the switch did not fully go through. */
  problem: string | null;
}

export async function switchToModel(name: string): Promise<SwitchOutcome> {
  const row = useModelStore.getState().models.find((model) => model.name === name);
  if (useChatStore.getState().activeConversationId) useChatStore.getState().setActiveConversationModel(name);
  await pickModel(name);
  const { providerId, modelId } = parseModelKey(name);

  if (isLmStudioRow(row)) {
    const key = row?.lmsKey ?? modelId;
    try {
      await loadLmStudioModel(key);
    } catch (error) {
      logger.warn("[picker] picking the LM Studio model could not load it", { model: key, error });
      return { problem: lmStudioLoadFailedText(row?.displayName ?? modelId) };
    }
    try {
      await listLoadedLmStudioModelsStrict();
    } catch (error) {
      logger.warn("[picker] could not read the loaded LM Studio models after a switch", { error });
    }
    return { problem: null };
  }

  if (providerId === "ollama") {
    try {
      await loadModel(modelId);
    } catch (error) {
      logger.warn("[picker] the Ollama switch could not load the model", { model: modelId, error });
    }
    try {
      await readLoadedModels();
    } catch (error) {
      logger.warn("[picker] could not read the loaded Ollama models after a switch", { error });
    }
  }
  return { problem: null };
}

export async function unloadAllFromPicker(): Promise<string | null> {
  try {
    await unloadAllModels();
    return null;
  } catch (error) {
    logger.warn('[picker] "Unload all models" did not go through', { error });
    return PICKER_TEXTS.unloadAllFailed;
  }
}
