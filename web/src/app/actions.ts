// What the shortcuts, the palette and the header do.
import { backendCall } from "../bridge/backend";
import { logger } from "../bridge/logger";
import { useSettingsStore } from "../stores/settings_store";
import { chatSystemPrompt } from "../chat/send/prompts";
import { exportConversation, exportMissingNote } from "./export/export_conversation";
import { chats, models } from "./ports";
import { useCompareStore } from "./stores/compare_store";
import { useShellNoticeStore } from "./stores/shell_notice_store";
import { useUiStore, type ViewId } from "../stores/ui_store";
import { dispatchWindowEvent, COMMAND_PALETTE_EVENT, SHOW_SHORTCUTS_EVENT } from "./events";

export function goTo(view: ViewId): void {
  useCompareStore.getState().setComparing(false);
  useUiStore.getState().setView(view);
}

export function openCompare(): void {
  useCompareStore.getState().setComparing(true);
  useUiStore.getState().setView("chat");
}

export function goHome(): void {
  chats()?.setActiveConversation(null);
  goTo("chat");
}

export function toggleTheme(): void {
  const { settings, updateSettings } = useSettingsStore.getState();
  updateSettings({ theme: settings.theme === "light" ? "dark" : "light" });
}

// Ctrl+N from the composer: read once by the chat view to keep its focus.
let composerStartedChat = false;
export function takeComposerNewChat(): boolean {
  const was = composerStartedChat;
  composerStartedChat = false;
  return was;
}

export function newConversation(fromComposer = false): void {
  const active = models()?.getState().activeModel ?? null;
  const port = chats();
  if (!active || !port) return;
  const settings = useSettingsStore.getState();
  const persona = settings.getActivePersona();
  const prompt = chatSystemPrompt(settings.settings.personasEnabled, persona);
  port.createConversation(active, prompt, settings.settings.personasEnabled ? persona : null);
  if (fromComposer) composerStartedChat = true;
  goTo("chat");
}

export function focusChatInput(): void {
  const fields = Array.from(document.querySelectorAll("textarea"));
  const target = fields.find((field) => (field.getAttribute("placeholder") ?? "").includes("Message"));
  target?.focus();
}

export async function exportActiveChat(): Promise<void> {
  const conversation = chats()?.activeConversation();
  if (!conversation) return;
  const outcome = await exportConversation(conversation, "markdown");
  const notice = useShellNoticeStore.getState();
  if (outcome.status === "saved") notice.show(`Chat exported to ${outcome.path}.${exportMissingNote(outcome.missing)}`);
  else if (outcome.status === "error") {
    logger.warn("[shell] chat export failed", { error: outcome.error });
    notice.show(`Could not export the chat: ${outcome.error}`);
  }
}

export function openPalette(): void {
  dispatchWindowEvent(COMMAND_PALETTE_EVENT);
}

export function showShortcuts(): void {
  dispatchWindowEvent(SHOW_SHORTCUTS_EVENT);
}

export function quitApp(): void {
  backendCall("exit_app").catch((error) => logger.warn("[shell] exit_app failed", { error: String(error) }));
}
