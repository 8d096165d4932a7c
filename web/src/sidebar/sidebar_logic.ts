// What the sidebar does with conversations: the tabs, search, new chats and
// sending a chat to the phone through Remote Access.
import { backendCall } from "../bridge/backend";
import { isDesktopShell } from "../bridge/shell";
import { newChatPersona } from "../chat/send";
import { useChatStore, type Conversation, type ConversationMode } from "../chat/store";
import { logger } from "../bridge/logger";
import { useModelStore } from "../models";
import { REMOTE_CHAT_ID, useRemoteStore } from "../remote";
import { useSettingsStore } from "../stores/settings_store";
import { useUiStore } from "../stores/ui_store";

export type SidebarTab = "chat" | "code" | "remote";

export const TAB_MODES: Record<SidebarTab, ConversationMode> = { chat: "kh", code: "codex", remote: "remote" };
export const TAB_LABELS: Record<SidebarTab, string> = { chat: "Chat", code: "Code", remote: "Remote" };

export const SIDEBAR_TEXTS = {
  newChat: "New Chat",
  pickModelFirst: "Pick or install a model first",
  search: "Search...",
  noResults: "No results",
  noConversations: "No conversations",
  noDispatched: "No dispatched chats",
  untitled: "Untitled chat",
  rename: "Rename chat",
  duplicate: "Duplicate chat",
  remove: "Delete chat",
  actions: "Chat actions",
  resize: "Drag to resize",
  dispatch: "Dispatch",
  lan: "LAN",
  internet: "Internet",
  desktopOnly: "Remote Access needs the installed desktop app.",
} as const;

export function deletedAnnouncement(title: string): string {
  return `Deleted chat: ${title}`;
}

function matches(conversation: Conversation, needle: string): boolean {
  if (conversation.title.toLowerCase().includes(needle)) return true;
  return conversation.messages.some((message) => (message.displayContent ?? message.content).toLowerCase().includes(needle));
}

export function conversationsForTab(conversations: readonly Conversation[], tab: SidebarTab, query: string): Conversation[] {
  const mode = TAB_MODES[tab];
  const needle = query.trim().toLowerCase();
  return conversations.filter((conversation) => conversation.mode === mode && (!needle || matches(conversation, needle)));
}

export function emptyListText(tab: SidebarTab, query: string): string {
  if (query.trim()) return SIDEBAR_TEXTS.noResults;
  return tab === "remote" ? SIDEBAR_TEXTS.noDispatched : SIDEBAR_TEXTS.noConversations;
}

// "New Chat" of a tab.
export function startNewChat(tab: SidebarTab): void {
  const model = useModelStore.getState().activeModel;
  const chat = useChatStore.getState();
  const ui = useUiStore.getState();
  if (!model) {
    if (useSettingsStore.getState().settings.appMode === "cloud") {
      chat.setActiveConversation(null);
      ui.setView("chat");
    } else ui.setView("models");
    return;
  }
  if (tab === "code") {
    const active = chat.getActiveConversation();
    if (active && active.mode === "codex" && active.messages.length === 0) {
      ui.setView("chat");
      return;
    }
    const id = chat.createConversation(model, "", "codex");
    chat.setActiveConversation(id);
    ui.setView("chat");
    return;
  }
  const { prompt, options } = newChatPersona();
  const id = chat.createConversation(model, prompt, TAB_MODES[tab], options);
  chat.setActiveConversation(id);
  ui.setView("chat");
}

export type DispatchNetwork = "lan" | "internet";

export interface DispatchOptions {
  /** The folder picker's starting place. */
  defaultPath?: string | null;
}

// Sends a new remote conversation to the phone.
export async function dispatchRemoteChat(network: DispatchNetwork, options: DispatchOptions = {}): Promise<string | null> {
  const remote = useRemoteStore.getState();
  if (!isDesktopShell()) {
    useRemoteStore.setState({ error: SIDEBAR_TEXTS.desktopOnly });
    return null;
  }
  let folder: string | null = null;
  try {
    const picked = await backendCall("pick_folder", { defaultPath: options.defaultPath ?? null, asWorkspace: true });
    folder = typeof picked === "string" && picked ? picked : null;
  } catch (error) {
    logger.warn("[sidebar] the folder picker failed; dispatching without a workspace", { error });
  }
  try {
    await backendCall("set_chat_workspace_override", { chatId: REMOTE_CHAT_ID, path: folder });
  } catch (error) {
    await backendCall("set_chat_workspace_override", { chatId: REMOTE_CHAT_ID, path: null }).catch(() => undefined);
    useRemoteStore.setState({ error: error instanceof Error ? error.message : String(error) });
    return null;
  }
  const chat = useChatStore.getState();
  const model = useModelStore.getState().activeModel;
  const { prompt, options: createOptions } = newChatPersona();
  const id = chat.createConversation(model ?? "", prompt, "remote", createOptions);
  try {
    await remote.dispatch(id, model, prompt);
  } catch (error) {
    logger.warn("[sidebar] dispatching the remote chat failed; removing it", { error });
    await useChatStore.getState().deleteConversation(id);
    return null;
  }
  chat.setActiveConversation(id);
  if (network === "internet") {
    useRemoteStore.setState({ awaitingTunnel: true });
    try {
      await useRemoteStore.getState().startTunnel();
    } finally {
      useRemoteStore.setState({ awaitingTunnel: false });
    }
  }
  return id;
}

// "Expires in m:ss", or the regenerating text once the time is up.
export function passcodeExpiryText(expiresAt: number, now: number): string {
  // The backend may answer seconds or milliseconds since the epoch.
  const at = expiresAt < 1e12 ? expiresAt * 1000 : expiresAt;
  const left = Math.floor((at - now) / 1000);
  if (left <= 0) return "Expired, regenerating…";
  const minutes = Math.floor(left / 60);
  const seconds = left % 60;
  return `Expires in ${minutes}:${String(seconds).padStart(2, "0")}`;
}
