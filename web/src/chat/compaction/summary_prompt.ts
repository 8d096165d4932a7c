// The two prompts of the summary call: a first summary, and a merge of new
// turns into the previous record.

const FIRST_HEAD =
  "The part of a conversation below is about to be removed from the context of the assistant that carries it on. " +
  "Write a summary of it for that assistant, so it can continue the work without the removed turns. " +
  "Prefer facts over prose. Keep names, paths, numbers and identifiers exactly as written. " +
  "Write in the language of the conversation. Count nothing as done or decided that was not written down in the turns.";

const HEADING_RULES = [
  "Use exactly these seven headings, each on its own line:",
  "TASK: what the person wants overall, in one or two sentences.",
  "USER REQUESTS: every instruction the person gave, quoted exactly, in order.",
  "PROGRESS: what has been done so far.",
  "DECISIONS: what was decided, and why when it was said.",
  "FILES: every file touched or named, with its path and one line on it; then every command that was run.",
  "FACTS: values, settings, names and results, copied exactly.",
  "OPEN: unfinished items, and the very next step.",
  'Write "none" under a heading with nothing to say, but never under USER REQUESTS if the person said anything.',
].join("\n");

const MERGE_HEAD =
  "Below are the previous summary record of a conversation and the turns that came after it. " +
  "Both are about to be removed from the context of the assistant that carries the conversation on. " +
  "Write ONE updated record that replaces the previous one, for that assistant. " +
  "Keep names, paths, numbers and identifiers exactly as written, in the language of the conversation.";

const MERGE_RULES = [
  "Merge rules:",
  "- USER REQUESTS: copy every line of the previous record word for word, then add the new instructions, quoted exactly, in order.",
  "- FILES and FACTS: keep every entry exactly; change an entry only when the new turns change it.",
  "- OPEN: remove an item only when the new turns show it finished, and then move it to PROGRESS.",
  "- TASK, PROGRESS and DECISIONS: keep and extend them; you may shorten the wording, never the values.",
  "- Translate nothing and reformat nothing.",
].join("\n");

function focusLine(focus?: string): string {
  const text = focus?.trim();
  return text ? `\n\nThe person asked you to pay particular attention to: ${text}` : "";
}

export function firstSummaryPrompt(transcript: string, focus?: string): string {
  return (
    `${FIRST_HEAD}\n\n${HEADING_RULES}${focusLine(focus)}\n\n` +
    `--- TRANSCRIPT ---\n${transcript}\n--- END TRANSCRIPT ---`
  );
}

export function mergeSummaryPrompt(previousRecord: string, newTurns: string, focus?: string): string {
  return (
    `${MERGE_HEAD}\n\n${HEADING_RULES}\n\n${MERGE_RULES}${focusLine(focus)}\n\n` +
    `--- PREVIOUS RECORD ---\n${previousRecord}\n--- END PREVIOUS RECORD ---\n\n` +
    `--- NEW TURNS ---\n${newTurns}\n--- END NEW TURNS ---`
  );
}
