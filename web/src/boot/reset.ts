// "Reset settings & reload": drops the settings stores, keeps chats and knowledge.
export const RESET_STORAGE_KEYS = [
  "chat-settings",
  "kh-providers",
  "velto-ai-voice",
  "chat-models",
  "create-store",
  "velto-ai-codex",
  "velto-ai-mcp-servers",
  "velto-ai-permissions",
  "velto-ai-agent",
  "velto-ai-agent-mode",
  "velto-ai-agent-workflows",
  "velto-ai-model-health",
  "workflow-store",
  "kh-update-checker-v2",
  "kh-benchmark-store",
  "kh_cloud_notice",
  "kh_comfy_notice",
] as const;

export function resetSettingsAndReload(reload: () => void = () => window.location.reload()): void {
  for (const key of RESET_STORAGE_KEYS) {
    try {
      window.localStorage.removeItem(key);
    } catch {
      // a key that cannot be removed does not stop the reset
    }
  }
  reload();
}
