// Separating a model's reasoning from its visible answer: reasoning wrappers,
// <think> pairs (also with one side missing) and the channel form.

export interface ThinkingSplit {
  content: string;
  thinking: string;
}

const REASONING_WRAPPERS = /<(thought|reasoning|reflect|deepthink)>[\s\S]*?<\/\1>/gi;
// An opening channel tag ("<|channel|>", each "|" and the ">" optional), then
// "thought"; the thinking runs to the next closing-form channel tag or the end.
const CHANNEL_THOUGHT = /<\|?channel\|?>?\s*thought([\s\S]*?)(?=<\/?\|?channel\|?>|$)/g;
const CHANNEL_CLOSE = /<\/?\|?channel\|?>/g;
const THINK_PAIR = /<think>([\s\S]*?)<\/think>/gi;
const LONE_THINK_TAG = /<\/?think>/gi;
const OPEN_TAG = "<think>";
const CLOSE_TAG = "</think>";

function applyChannelForm(text: string): { content: string; thinking: string[] } {
  const thinking: string[] = [];
  const content = text
    .replace(CHANNEL_THOUGHT, (_whole, inner: string) => {
      const piece = inner.trim();
      if (piece) thinking.push(piece);
      return "";
    })
    .replace(CHANNEL_CLOSE, "");
  return { content, thinking };
}

export function stripThinkingForHistory(text: string): string {
  return applyChannelForm(text.replace(REASONING_WRAPPERS, "")).content;
}

export function stripThinkingForDisplay(text: string, keep = false): string {
  let out = stripThinkingForHistory(text);
  if (!keep) out = out.replace(THINK_PAIR, "").replace(LONE_THINK_TAG, "");
  return out.trim();
}

// Stretches of code: fenced blocks (to the closing fence or the end of the
// text) and inline code between two backticks on one line.
function codeRanges(text: string): Array<[number, number]> {
  const ranges: Array<[number, number]> = [];
  const fence = /```[\s\S]*?(?:```|$)/g;
  let last = 0;
  const inline = (from: number, to: number) => {
    const segment = text.slice(from, to);
    for (const match of segment.matchAll(/`[^`\n]*`/g)) {
      ranges.push([from + match.index, from + match.index + match[0].length]);
    }
  };
  for (const match of text.matchAll(fence)) {
    inline(last, match.index);
    ranges.push([match.index, match.index + match[0].length]);
    last = match.index + match[0].length;
  }
  inline(last, text.length);
  return ranges;
}

function insideCode(ranges: Array<[number, number]>, index: number): boolean {
  return ranges.some(([start, end]) => index >= start && index < end);
}

// Positions of `tag` (any case) that lie outside code.
function tagPositions(text: string, tag: string): number[] {
  const code = codeRanges(text);
  const lower = text.toLowerCase();
  const out: number[] = [];
  for (let at = lower.indexOf(tag); at >= 0; at = lower.indexOf(tag, at + 1)) {
    if (!insideCode(code, at)) out.push(at);
  }
  return out;
}

function removeStrayClosingTags(text: string): string {
  const code = codeRanges(text);
  return text.replace(/<\/think>[ \t]*\n?/gi, (whole, offset: number) => (insideCode(code, offset) ? whole : ""));
}

// Splits reasoning from content. Thinking pieces are collected only with
// `keep`, each appended to `thinkingSoFar` after a blank line; without keep
// the thinking comes back empty.
export function splitThinking(content: string, thinkingSoFar: string, keep: boolean): ThinkingSplit {
  const pieces: string[] = [];
  let text = content.replace(THINK_PAIR, (_whole, inner: string) => {
    pieces.push(inner);
    return "";
  });

  const firstClose = tagPositions(text, CLOSE_TAG)[0];
  if (firstClose !== undefined && !tagPositions(text.slice(0, firstClose), OPEN_TAG).length) {
    pieces.push(text.slice(0, firstClose));
    text = text.slice(firstClose + CLOSE_TAG.length);
  }

  const lastOpen = tagPositions(text, OPEN_TAG).at(-1);
  if (lastOpen !== undefined && !text.slice(lastOpen).toLowerCase().includes(CLOSE_TAG)) {
    pieces.push(text.slice(lastOpen + OPEN_TAG.length));
    text = text.slice(0, lastOpen);
  }

  const channel = applyChannelForm(text);
  pieces.push(...channel.thinking);
  text = stripThinkingForDisplay(removeStrayClosingTags(channel.content), keep);

  if (!keep) return { content: text, thinking: "" };
  let thinking = thinkingSoFar;
  for (const raw of pieces) {
    const piece = raw.trim();
    if (!piece) continue;
    thinking = thinking ? thinking + "\n\n" + piece : piece;
  }
  return { content: text, thinking };
}
