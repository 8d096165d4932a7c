// The project's own rules: ".khrules" in the working folder, read through
// the workspace file reader and framed for the system prompt.
import { backendCall } from "../bridge/backend";
import { logger } from "../bridge/logger";
import { readReply } from "../agent/file_tools";
import { RULES_CLOSE, RULES_LIMIT, RULES_NOTE, RULES_OPEN, rulesTruncatedLine } from "./codex_texts";

export const RULES_FILE = ".khrules";

/** The rules section for a file's text; empty when the file says nothing. */
export function projectRulesSection(text: string, limit = RULES_LIMIT): string {
  let rules = text.trim();
  if (!rules) return "";
  let cut = "";
  if (rules.length > limit) {
    rules = rules.slice(0, limit);
    cut = `\n${rulesTruncatedLine(limit)}`;
  }
  return `${RULES_OPEN}\n${rules}${cut}\n${RULES_CLOSE}\n${RULES_NOTE}`;
}

/** Reads ".khrules" of the working folder; a missing or unreadable file gives no section. */
export async function readProjectRules(workspace: { chatId?: string; workingDirectory?: string }): Promise<string> {
  try {
    const reply = readReply(await backendCall("fs_read", { path: RULES_FILE, ...workspace }));
    return reply.binary ? "" : projectRulesSection(reply.text);
  } catch (error) {
    logger.info("[codex] no project rules read", { error: String(error) });
    return "";
  }
}
