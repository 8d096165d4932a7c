// The "<remembered_context>" block: entries grouped by type under their
// headings, their content cleaned of anything that could pose as chat
// structure, within a character budget.
import { charsPerToken } from "../chat/context/token_estimate";
import { MEMORY_TYPES, PROMPT_LABELS, type MemoryEntry } from "./types";

export const CONTENT_LIMIT = 500;

const TEMPLATE_MARKERS: RegExp[] = [
  /<\|im_start\|>[\s\S]*?<\|im_end\|>/g,
  /<\|im_start\|>|<\|im_end\|>/g,
  /<\/?system>/gi,
  /\[INST\][\s\S]*?\[\/INST\]/g,
  /\[\/?INST\]/g,
  /<<\/?SYS>>/g,
  /<\|(?:system|user|assistant|eot_id|start_header_id|end_header_id|begin_of_text|end_of_text)\|>/g,
  /^\s*(?:user|assistant|system)\s*:\s*/gim,
];

export function cleanMemoryContent(content: string): string {
  let text = content;
  for (const marker of TEMPLATE_MARKERS) text = text.replace(marker, "");
  text = text.replace(/^[ \t]*#{1,6}(?:[ \t]+|$)/gm, "\\# ");
  text = text.replace(/\n{3,}/g, "\n\n");
  text = text.slice(0, CONTENT_LIMIT);
  return text.replace(/\r?\n/g, " ").trim();
}

export interface PromptBlock {
  text: string;
  ids: string[];
}

export function formatMemoryBlock(entries: readonly MemoryEntry[], budgetTokens: number): PromptBlock {
  if (entries.length === 0 || budgetTokens <= 0) return { text: "", ids: [] };
  const groups = MEMORY_TYPES.map((type) => ({
    header: `### ${PROMPT_LABELS[type]}`,
    lines: entries.filter((entry) => entry.type === type).map((entry) => ({ id: entry.id, line: `- ${entry.title}: ${cleanMemoryContent(entry.content)}` })),
  })).filter((group) => group.lines.length > 0);
  const draft = groups.map((group) => [group.header, ...group.lines.map((l) => l.line)].join("\n")).join("\n\n");
  const budget = Math.floor(Math.min(budgetTokens, 1000) * Math.min(4, charsPerToken(draft)));

  const parts: string[] = [];
  const ids: string[] = [];
  let used = 0;
  for (const group of groups) {
    const separator = parts.length > 0 ? 2 : 0;
    if (used + separator + group.header.length > budget) continue;
    const kept: string[] = [group.header];
    let size = used + separator + group.header.length;
    const groupIds: string[] = [];
    for (const { id, line } of group.lines) {
      if (size + 1 + line.length > budget) break;
      kept.push(line);
      groupIds.push(id);
      size += 1 + line.length;
    }
    if (groupIds.length === 0) continue;
    parts.push(kept.join("\n"));
    ids.push(...groupIds);
    used = size;
  }
  if (ids.length === 0) return { text: "", ids: [] };
  return { text: `<remembered_context>\n${parts.join("\n\n")}\n</remembered_context>`, ids };
}
