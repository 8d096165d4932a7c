// The global keyboard shortcuts and the rule that decides whether a key press
// belongs to the focused field or to the application.
export type ShortcutAction = "command-palette" | "new-conversation" | "focus-chat-input" | "export-chat" | "toggle-theme" | "show-shortcuts";

export interface Shortcut {
  action: ShortcutAction;
  key: string;
  shift?: boolean;
  label: string;
}

export const SHORTCUTS: readonly Shortcut[] = [
  { action: "command-palette", key: "k", label: "Command palette" },
  { action: "new-conversation", key: "n", label: "New conversation" },
  { action: "focus-chat-input", key: "l", label: "Focus chat input" },
  { action: "export-chat", key: "e", label: "Export chat as Markdown" },
  { action: "toggle-theme", key: "d", shift: true, label: "Toggle dark/light mode" },
  { action: "show-shortcuts", key: "/", label: "Keyboard shortcuts" },
];

export interface KeyFacts {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

const FIELD_KEYS = new Set(["a", "c", "v", "x", "z", "y", "arrowup", "arrowdown", "arrowleft", "arrowright", "home", "end", "backspace", "delete"]);

export function isEditableTarget(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).tagName !== "string") return false;
  const element = target as HTMLElement;
  const tag = element.tagName.toLowerCase();
  if (tag === "input" || tag === "textarea") return true;
  return element.isContentEditable === true || element.getAttribute?.("contenteditable") === "true";
}

// True when the key press stays with the focused field.
export function belongsToField(event: KeyFacts, inField: boolean, mac: boolean): boolean {
  if (!inField) return false;
  if (event.key === "Escape") return false;
  const command = mac ? event.metaKey : event.ctrlKey;
  if (!command) return true;
  if (FIELD_KEYS.has(event.key.toLowerCase())) return true;
  if (mac && event.ctrlKey && !event.metaKey) return true;
  return false;
}

export function matchShortcut(event: KeyFacts, mac: boolean): ShortcutAction | null {
  const command = mac ? event.metaKey : event.ctrlKey;
  if (!command || event.altKey) return null;
  const key = event.key.toLowerCase();
  for (const shortcut of SHORTCUTS) {
    if (Boolean(shortcut.shift) !== event.shiftKey) continue;
    if (shortcut.key === key) return shortcut.action;
  }
  return null;
}

// How a shortcut is written on this system.
export function shortcutLabel(shortcut: Pick<Shortcut, "key" | "shift">, mac: boolean): string {
  const key = shortcut.key.length === 1 ? shortcut.key.toUpperCase() : shortcut.key;
  if (mac) return `${shortcut.shift ? "⇧" : ""}⌘${key}`;
  return ["Ctrl", shortcut.shift ? "Shift" : null, key].filter(Boolean).join("+");
}
