// The send budget of a model, the window compaction plans with when the
// caller names none.
import { parseModelKey } from "../../providers";
import { useSettingsStore } from "../../stores/settings_store";
import { sendBudget } from "../context/send_window";
import { getContextWindow } from "../context";
import { laneOfModel } from "../lane";

export async function modelSendBudget(modelKey: string): Promise<number | undefined> {
  try {
    const { providerId, modelId } = parseModelKey(modelKey);
    const settings = useSettingsStore.getState().settings;
    return sendBudget({
      window: await getContextWindow(modelKey),
      smallModelMode: settings.smallModelMode,
      provider: providerId,
      isLocalBackend: laneOfModel(modelKey) === "local",
      capOn: settings.contextDecay,
      modelId,
      cloudSendWindowByModel: settings.cloudSendWindowByModel,
      codexSendWindowTokens: settings.codexSendWindowTokens,
    });
  } catch {
    return undefined;
  }
}
