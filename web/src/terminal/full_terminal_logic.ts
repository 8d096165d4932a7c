// The full terminal's fixed settings and the small pure pieces of its glue.
import type { ITerminalOptions } from "@xterm/xterm";
import { randomId } from "./line_terminal_logic";

export const TERMINAL_FONT = 'ui-monospace, "Cascadia Mono", Menlo, Consolas, monospace';

export const TERMINAL_OPTIONS: ITerminalOptions = {
  fontFamily: TERMINAL_FONT,
  fontSize: 12.5,
  cursorBlink: true,
  scrollback: 5000,
  allowProposedApi: false,
  theme: {
    background: "#0c0c0c",
    foreground: "#e5e5e5",
    cursor: "#ff3b30",
    selectionBackground: "rgba(255,59,48,0.35)",
    black: "#1a1a1a",
    red: "#ff3b30",
    green: "#5fd38d",
    yellow: "#f5c542",
    blue: "#6aa7ff",
    magenta: "#d98cff",
    cyan: "#5be0e0",
    white: "#e5e5e5",
    brightBlack: "#6b6b6b",
    brightRed: "#ff6a5e",
    brightGreen: "#85e8ad",
    brightYellow: "#ffd96b",
    brightBlue: "#94c0ff",
    brightMagenta: "#e6b0ff",
    brightCyan: "#8ff0f0",
    brightWhite: "#ffffff",
  },
};

// Written on its own line, in grey, when the shell ends.
export const PROCESS_ENDED = "\r\n\x1b[90m[process ended]\x1b[0m\r\n";

// "pty-" + time in base 36 + four random base-36 characters.
export function ptySessionId(): string {
  return randomId("pty-");
}

export function fallbackNote(error: unknown): string {
  const text = error instanceof Error ? error.message : String(error);
  return `The full terminal could not start (${text.slice(0, 120)}). Using the simple terminal instead.`;
}

export function base64Bytes(data: string): Uint8Array {
  const binary = atob(data);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// A "pty-data"/"pty-exit" payload of session `id`, or null for any other.
export function payloadOf(id: string, payload: unknown): { data?: unknown } | null {
  if (!payload || typeof payload !== "object") return null;
  return (payload as { id?: unknown }).id === id ? (payload as { data?: unknown }) : null;
}

// Ctrl and the backquote key.
export function isTerminalToggle(event: { ctrlKey: boolean; key: string; code?: string }): boolean {
  return event.ctrlKey && (event.key === "`" || event.code === "Backquote");
}
