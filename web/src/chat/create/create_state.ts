// Whether Create is on for a conversation and its model right now, and the
// note the turn's system prompt gets. Read from the settings, the cloud
// account and the model inventory at the moment of asking.
import { supportsTools } from "../capabilities";
import { isCloudModelKey, useModelStore } from "../../models/model_store";
import { parseModelKey } from "../../providers/model_keys";
import { hasCloudAccess, useCloudAccountStore } from "../../stores/cloud_account_store";
import { useSettingsStore } from "../../stores/settings_store";
import { isGroupChat, useChatStore } from "../store";
import { createAvailability, createNote, createOn, type CreateAvailability } from "./availability";
import { classifyMediaRequest } from "./media_request";

export function createAvailabilityFor(modelKey: string | null | undefined): CreateAvailability {
  const settings = useSettingsStore.getState().settings;
  const record = modelKey ? useModelStore.getState().models.find((row) => row.name === modelKey) : undefined;
  const modelId = modelKey ? parseModelKey(modelKey).modelId : "";
  return createAvailability({
    cloudMode: settings.appMode === "cloud",
    cloudAccess: hasCloudAccess(useCloudAccountStore.getState()),
    model: modelKey
      ? {
          name: record?.displayName ?? record?.model ?? modelId,
          canCallTools: typeof record?.supportsTools === "boolean" ? record.supportsTools : supportsTools(modelKey),
          cloud: isCloudModelKey(modelKey),
          createInChat: record?.createInChat === true,
          contextWindow: record?.declaredContext ?? record?.contextLength,
        }
      : null,
  });
}

function isGroup(conversationId: string | null | undefined): boolean {
  if (!conversationId) return false;
  const conversation = useChatStore.getState().conversations.find((entry) => entry.id === conversationId);
  return conversation ? isGroupChat(conversation) : false;
}

/** Create is on for a turn: the setting, a single chat and a model that qualifies. */
export function createIsOn(conversationId: string | null | undefined, modelKey: string | null | undefined): boolean {
  const enabled = useSettingsStore.getState().settings.createEnabled === true;
  return createOn(enabled, isGroup(conversationId), createAvailabilityFor(modelKey));
}

/**
 * The Create note for a turn's system prompt, or null. Outside cloud mode
 * (or without cloud access) Create is not offered at all, so no note speaks
 * of it there.
 */
export function createNoteFor(conversationId: string | null | undefined, modelKey: string | null | undefined, text: string): string | null {
  const availability = createAvailabilityFor(modelKey);
  if (!availability.shown) return null;
  const enabled = useSettingsStore.getState().settings.createEnabled === true && !isGroup(conversationId);
  const qualifies = availability.available;
  return createNote(enabled, qualifies, enabled ? false : classifyMediaRequest(text) !== null);
}
