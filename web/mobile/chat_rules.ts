// The phone page's conversation rules for plain chats: brevity levels, the
// system prompt's order, the per-model think flag, cleaning a streamed
// answer, the request's message list and which texts are mirrored to the
// desktop. Pure functions; the page wires them to its views.

export type Brevity = "off" | "lite" | "full" | "ultra";

export const CAVEMAN_PROMPTS: Record<Exclude<Brevity, "off">, string> = {
  lite:
    "Be concise and direct. Drop filler words (just, really, basically, actually, simply), hedging, and pleasantries. Retain full grammar and articles. Keep code blocks, file paths, URLs, and commands unchanged. Every response follows this style.",
  full:
    "Respond terse like smart caveman. All technical substance stay. Only fluff die. Drop: articles, filler (just/really/basically/actually/simply), pleasantries, hedging. Fragments OK. Short synonyms preferred. Code unchanged. Pattern: [thing] [action] [reason]. [next step]. ACTIVE EVERY RESPONSE.",
  ultra:
    "Maximum brevity. Fewest possible words. Telegraphic. Abbreviate (DB/auth/config/fn/impl/req/res). Strip conjunctions. Arrows for flow (X -> Y). No articles, no filler, no pleasantries. Fragments only. Under 3 sentences unless code. Code/paths/URLs unchanged. ACTIVE EVERY RESPONSE.",
};

export const CAVEMAN_REMINDERS: Record<Exclude<Brevity, "off">, string> = {
  lite: "[Be concise. No filler.]",
  full: "[Terse. Fragments OK. No fluff.]",
  ultra: "[Max brevity. Telegraphic.]",
};

export const THINKING_COMPATIBLE = [
  "qwq", "deepseek-r1", "qwen3.6", "qwen3", "qwen3.5", "qwen3-coder", "gemma3", "gemma4", "gpt-oss", "magistral",
  "deepseek-v3.1", "deepseek-v3.2", "exaone-deep", "phi4-reasoning", "phi4-mini-reasoning", "glm4.5", "glm4.6",
  "glm4.7", "kimi-k2-thinking", "minimax-m2",
];
export const PLAIN_TEXT_PLANNER_PREFIXES = ["gemma3", "gemma4"];

// The fine-tune suffixes the name tests ignore (tunes that drop refusals).
const TUNE_SUFFIXES = ["-abliterated", "-uncensored"];

function baseModelName(model: string, extraSuffixes: string[] = []): string {
  let name = model.toLowerCase();
  const slash = name.indexOf("/");
  if (slash >= 0) name = name.slice(slash + 1);
  const colon = name.indexOf(":");
  if (colon >= 0) name = name.slice(0, colon);
  for (const suffix of [...TUNE_SUFFIXES, ...extraSuffixes]) name = name.split(suffix).join("");
  return name;
}

export function isThinkingCompatible(model: string): boolean {
  const name = baseModelName(model);
  return THINKING_COMPATIBLE.some((prefix) => name.startsWith(prefix));
}

export function isPlainTextPlanner(model: string): boolean {
  const name = baseModelName(model, ["-heretic"]);
  return PLAIN_TEXT_PLANNER_PREFIXES.some((prefix) => name.startsWith(prefix));
}

// The "think" value a request carries: false for thinking models (their
// thoughts are never shown on the phone), nothing for planners and others.
export function thinkFlag(model: string): false | undefined {
  if (!isThinkingCompatible(model)) return undefined;
  return isPlainTextPlanner(model) ? undefined : false;
}

export interface PromptContext {
  brevity: Brevity;
  personaOn: boolean;
  personaPrompt: string;
  agentOn: boolean;
  codingChat: boolean;
  desktopPrompt: string;
  platformLine: string;
  clockLine: string;
  agentPrompt: string;
  codexPrompt: string;
}

export function buildSystemPrompt(c: PromptContext): string {
  const parts: string[] = [];
  if (c.brevity !== "off") parts.push(CAVEMAN_PROMPTS[c.brevity]);
  if (c.personaOn && c.personaPrompt) {
    parts.push(c.personaPrompt);
  } else if (!c.agentOn && !c.codingChat && c.desktopPrompt) {
    parts.push(c.desktopPrompt);
  }
  if (c.codingChat) parts.push(c.codexPrompt);
  else if (c.agentOn) parts.push(c.agentPrompt);
  if (c.codingChat || c.agentOn) {
    if (c.platformLine) parts.push(c.platformLine);
    parts.push(c.clockLine);
  }
  return parts.join("\n\n");
}

// "Date and time at the start of this run: …" in British English.
export function hostClockLine(now: Date = new Date()): string {
  const when = new Intl.DateTimeFormat("en-GB", { dateStyle: "full", timeStyle: "short" }).format(now);
  let zone = "";
  try {
    zone = Intl.DateTimeFormat().resolvedOptions().timeZone ?? "";
  } catch {
    zone = "";
  }
  return "Date and time at the start of this run: " + when + (zone ? " (" + zone + ")" : "") +
    ". Trust this line; there is no clock tool.";
}

export interface ChatMessage {
  role: "user" | "assistant" | "system" | "tool";
  content: string;
  images?: string[];
}

// The request's messages: the system prompt first (when any), then the chat
// with the level's reminder before every user text. Stored messages keep
// their text.
export function requestMessages(systemPrompt: string, chat: ChatMessage[], brevity: Brevity): ChatMessage[] {
  const out: ChatMessage[] = [];
  if (systemPrompt) out.push({ role: "system", content: systemPrompt });
  for (const message of chat) {
    let content = message.content;
    if (message.role === "user" && brevity !== "off") content = CAVEMAN_REMINDERS[brevity] + "\n" + content;
    const sent: ChatMessage = { role: message.role, content };
    if (message.images && message.images.length > 0) sent.images = [...message.images];
    out.push(sent);
  }
  return out;
}

// Whether a message is mirrored to the desktop's chat views.
export function shouldMirror(role: "user" | "assistant", text: string): boolean {
  if (!text) return false;
  if (role === "user" && /^\s*continue\.?\s*$/i.test(text)) return false;
  return true;
}

// The streamed answer's think blocks: "<think>"…"</think>" is dropped as it
// arrives; a block that never closes swallows the rest.
export class ThinkFilter {
  text = "";
  private inBlock = false;
  private held = "";

  pushChunkContent(chunk: string): void {
    for (const ch of chunk) {
      if (this.inBlock) {
        this.held += ch;
        if (this.held.endsWith("</think>")) {
          this.inBlock = false;
          this.held = "";
        } else if (this.held.length > 16) {
          this.held = this.held.slice(-16);
        }
        continue;
      }
      this.text += ch;
      if (this.text.endsWith("<think>")) {
        this.text = this.text.slice(0, -"<think>".length);
        this.inBlock = true;
      }
    }
  }
}

const PAIRED_TAGS = ["thought", "reasoning", "reflect", "deepthink", "analysis"];

export function stripNonCanonicalTags(text: string): string {
  let out = text.replace(/<\|channel\|>[\s\S]*?<\|message\|>/gi, "");
  for (const tag of PAIRED_TAGS) out = out.replace(new RegExp(`<${tag}>[\\s\\S]*?</${tag}>`, "gi"), "");
  const lower = out.toLowerCase();
  let cut = -1;
  for (const opener of [...PAIRED_TAGS.map((tag) => `<${tag}>`), "<|channel|>"]) {
    const at = lower.indexOf(opener);
    if (at >= 0 && (cut < 0 || at < cut)) cut = at;
  }
  return cut >= 0 ? out.slice(0, cut) : out;
}
