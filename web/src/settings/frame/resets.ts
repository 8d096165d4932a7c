// What the reset buttons at the foot of each tab put back. A tab's reset
// touches only its own settings fields (plus the tab's own store); resetting
// everything keeps the onboarding marker, the personas and the providers.
import { usePermissionStore } from "../../agent/permission_store";
import { useProviderStore } from "../../providers/provider_store";
import { useSettingsStore } from "../../stores/settings_store";
import type { Settings } from "../../stores/settings_defaults";
import { useVoiceStore } from "../../voice/voice_store";
import type { SettingsTabId } from "./tabs";

export const RESET_LISTS: Readonly<Record<SettingsTabId, readonly (keyof Settings)[]>> = {
  general: [
    "theme",
    "userAvatarDataUrl",
    "temperature",
    "topP",
    "topK",
    "maxTokens",
    "contextWindowOverride",
    "autoCompact",
    "autoCompactThreshold",
    "attachmentTokenLimit",
    "gpuVendor",
    "gpuIndices",
    "petEnabled",
    "petRoaming",
    "petComments",
    "imageGenTimeoutMinutes",
    "videoGenTimeoutMinutes",
    "chatFirstReplyTimeoutSeconds",
  ],
  backends: ["apiEndpoint", "hfDownloadPathOverride", "downloadLimitMBps", "exclusiveVramMode", "builtinEngine"],
  agent: [
    "personasEnabled",
    "defaultWorkspace",
    "agentMaxToolCalls",
    "agentMaxIterations",
    "searchProvider",
    "braveApiKey",
    "tavilyApiKey",
    "searchUserAgent",
    "codexArchitectMode",
    "codexArchitectModel",
    "codexArchitectAllowCloud",
    "codexRepoMapEnabled",
    "codexRepoMapLimit",
    "codexAutoApply",
    "codexReviewMode",
  ],
  "voice-remote": ["remotePageTitle"],
};

/** Puts one tab's settings back to their defaults. */
export function resetTab(tab: SettingsTabId): void {
  useSettingsStore.getState().resetSettingsKeys([...RESET_LISTS[tab]]);
  if (tab === "agent") usePermissionStore.getState().resetToDefaults();
  if (tab === "voice-remote") useVoiceStore.getState().resetVoiceDefaults();
  if (tab === "backends") useProviderStore.getState().resetProvidersToDefaults();
}

/** Every settings field but the onboarding marker, the voice settings and the permissions. */
export function resetEverything(): void {
  useSettingsStore.getState().resetSettings();
  useVoiceStore.getState().resetVoiceDefaults();
  usePermissionStore.getState().resetToDefaults();
}
