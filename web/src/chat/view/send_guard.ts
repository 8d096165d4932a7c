import { SLASH_COMMAND_TABLE, slashCommandSuggestions } from "../../slash/commands";

// The composer's double-send guard: the same text sent again within 700 ms is
// a second press of Enter, not a second message.
export const REPEAT_WINDOW_MS = 700;

export function createSendGuard(now: () => number = () => Date.now(), windowMs = REPEAT_WINDOW_MS) {
  let lastText: string | null = null;
  let lastAt = -Infinity;
  return (text: string): boolean => {
    const at = now();
    if (text === lastText && at - lastAt < windowMs) return false;
    lastText = text;
    lastAt = at;
    return true;
  };
}

// The pet's commands: typed in the composer, never sent.
export const PET_COMMANDS: Readonly<Record<string, string>> = {
  "//velto": "velto:summon",
  "//veltopersona": "velto:persona",
};

export function petCommandEvent(text: string): string | null {
  return PET_COMMANDS[text.trim().toLowerCase()] ?? null;
}

// Slash suggestions: the command table's entries that fit the mode (plain
// chat offers "/compact" alone).
export const SLASH_COMMANDS: ReadonlyArray<{ name: string; hint: string; argHint: string; scope: "chat" | "agent" }> = SLASH_COMMAND_TABLE.map(
  (command) => ({ name: `/${command.name}`, hint: command.summary, argHint: command.argHint, scope: command.scope }),
);

export function slashSuggestions(text: string, agentMode = false): Array<{ name: string; hint: string; argHint: string }> {
  return slashCommandSuggestions(text, agentMode).map((entry) => ({ name: entry.name, hint: entry.summary, argHint: entry.argHint }));
}

export const MAX_IMAGES_PER_MESSAGE = 5;

// Adds picked images up to five; the text says when some were left out.
export function addImagesWithinLimit<T>(current: readonly T[], picked: readonly T[]): { images: T[]; notice: string | null } {
  const room = Math.max(0, MAX_IMAGES_PER_MESSAGE - current.length);
  if (room === 0 && picked.length > 0) return { images: [...current], notice: "You can attach up to five images per message." };
  const images = [...current, ...picked.slice(0, room)];
  const notice = picked.length > room ? "You can attach up to five images per message. Extra images were not added." : null;
  return { images, notice };
}

export const DOCUMENT_EXTENSIONS = ["pdf", "doc", "docx", "odt", "rtf", "epub", "pptx", "xlsx"];
