// The window's keyboard shortcuts.
import { useEffect } from "react";
import { isMacOS } from "../../bridge/shell";
import { exportActiveChat, focusChatInput, newConversation, openPalette, showShortcuts, toggleTheme } from "../actions";
import { belongsToField, isEditableTarget, matchShortcut, type ShortcutAction } from "../logic/shortcuts";

export function runShortcut(action: ShortcutAction, target: EventTarget | null): void {
  switch (action) {
    case "command-palette":
      return openPalette();
    case "new-conversation": {
      const fromComposer = Boolean((target as Element | null)?.closest?.("textarea[data-kh-composer]"));
      return newConversation(fromComposer);
    }
    case "focus-chat-input":
      return focusChatInput();
    case "export-chat":
      return void exportActiveChat();
    case "toggle-theme":
      return toggleTheme();
    case "show-shortcuts":
      return showShortcuts();
  }
}

export function handleShortcutKey(event: KeyboardEvent): void {
  const mac = isMacOS();
  const target = event.target ?? document.activeElement;
  if (belongsToField(event, isEditableTarget(target), mac)) return;
  const action = matchShortcut(event, mac);
  if (!action) return;
  event.preventDefault();
  runShortcut(action, target);
}

export function useShortcuts(): void {
  useEffect(() => {
    window.addEventListener("keydown", handleShortcutKey);
    return () => window.removeEventListener("keydown", handleShortcutKey);
  }, []);
}
