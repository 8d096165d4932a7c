// Which of the registry's tools are offered with one message: keyword groups,
// name mentions and, with many tools, an embedding rank of the descriptions.
// Rarely wanted tools stay out of sight until the message asks for them.
import { embed as engineEmbed } from "../engine/embeddings";
import type { PermissionLevel, ToolCategory, ToolDefinition } from "./types";

export const BASE_TOOLS: readonly string[] = ["file_read", "file_write", "file_edit", "todo_write"];
const LOCAL_TOOLS = new Set(["file_read", "file_write", "file_edit", "file_list", "file_search", "shell_execute", "pr_resume"]);

const WEB_WORDS = ["find online", "look up", "look it up", "google", "bing", "duckduckgo", "internet", "news", "web search", "websearch", "search online", "search the web", "browse", "website", "webseite", "url", "http://", "https://", "weather", "wetter", "such nach", "such im", "im internet", "recherch", "nachrichten", "neueste"];
const AGENT_WORDS = ["delegate", "sub-agent", "subagent", "sub agent", "fan out", "fan-out", "in parallel", "parallel", "parallelize", "parallelise", "split the work", "agents", "agent", "agenten", "unteragent", "aufteilen", "aufteilung", "nebenlaeufig", "nebenläufig", "gleichzeitig", "im hintergrund", "hintergrundaufgabe"];
export const MEDIA_WORDS: readonly string[] = ["image", "picture", "photo", "generate image", "draw", "create image", "bild", "foto", "zeichne", "logo", "icon", "thumbnail", "banner", "illustration", "avatar", "artwork", "graphic", "grafik", "poster", "video", "animate", "animation", "clip", "mp4", "make a video", "turn into a video", "movie", "gif", "animiere"];
const WORKFLOW_WORDS = ["workflow", "run workflow", "automate"];

const GROUPS: readonly (readonly [readonly string[], readonly string[]])[] = [
  [WEB_WORDS, ["web_search", "web_fetch"]],
  [["read", "open", "show", "cat", "content of", "what does", "look at", "check file"], ["file_read"]],
  [["write", "create", "save", "make a file", "put", "generate file", "output to", "edit", "modify", "change", "replace", "update", "refactor", "rename", "fix", "patch"], ["file_write", "file_edit"]],
  [["list", "ls", "dir", "files in", "directory", "folder", "what files", "tree"], ["file_list"]],
  [["search file", "grep", "find in", "contains", "where is", "which file"], ["file_search"]],
  [
    ["run", "execute", "command", "shell", "terminal", "bash", "powershell", "npm", "pip", "node", "python", "install", "build", "compile", "git", "commit", "push", "branch", "merge", "rebase", "stage", "staged", "diff", "changelog", "version control", "test", "tests", "spec", "vitest", "jest", "pytest", "cargo test", "failing", "make it green", "suite", "background", "long running", "long-running", "dataset", "refactor everything", "task status", "still running", "scaffold", "new project", "init a", "initialize", "bootstrap", "starter"],
    ["shell_execute"],
  ],
  [["pull request", "pull-request", "open a pr", "create a pr", "the pr", "github", "gh pr"], ["pr_resume", "shell_execute"]],
  [AGENT_WORDS, ["delegate_task", "check_tasks", "message_agent"]],
  [["system", "os", "cpu", "ram", "memory", "process", "running", "hostname"], ["shell_execute"]],
  [["screenshot", "screen", "desktop", "capture", "see my screen"], ["screenshot"]],
  [MEDIA_WORDS, ["image_generate", "video_generate"]],
  [WORKFLOW_WORDS, ["run_workflow"]],
];

const GATES: Record<string, readonly string[]> = {
  image_generate: MEDIA_WORDS,
  video_generate: MEDIA_WORDS,
  run_workflow: WORKFLOW_WORDS,
  pr_resume: ["pull request", "pull-request", "open a pr", "create a pr", "the pr", "this pr", "github", "gh pr", "/resume", "pick up review", "/pull/"],
  delegate_task: AGENT_WORDS,
  check_tasks: AGENT_WORDS,
  message_agent: AGENT_WORDS,
};

export type Permissions = Partial<Record<ToolCategory, PermissionLevel>>;
type Tool = Pick<ToolDefinition, "name" | "description" | "category"> & Partial<Pick<ToolDefinition, "source" | "serverId" | "inputSchema">>;

const serverChoosers = new Map<string, (message: string, tools: readonly Tool[]) => string[]>();

/** A tool server that picks its own tools for a message (the plug-in runtime does). */
export function registerServerToolChoice(serverId: string, chooser: ((message: string, tools: readonly Tool[]) => string[]) | null): void {
  if (chooser) serverChoosers.set(serverId, chooser);
  else serverChoosers.delete(serverId);
}

const offerable = <T extends Tool>(tools: readonly T[], permissions: Permissions) => tools.filter((t) => permissions[t.category] !== "blocked");
const mentionedIn = (message: string, tools: readonly Tool[]) => {
  const lower = message.toLowerCase();
  return tools.filter((t) => lower.includes(t.name.toLowerCase())).map((t) => t.name);
};

export function cap_tools<T extends Tool>(tools: readonly T[], cap?: number, rankOrder?: readonly string[], mentioned: readonly string[] = []): T[] {
  if (!cap || cap <= 0 || tools.length <= cap) return [...tools];
  const kept = tools.filter((t) => BASE_TOOLS.includes(t.name) || mentioned.includes(t.name));
  let rest = tools.filter((t) => !kept.includes(t));
  if (rankOrder) {
    const at = (name: string) => {
      const index = rankOrder.indexOf(name);
      return index < 0 ? Number.MAX_SAFE_INTEGER : index;
    };
    rest = [...rest].sort((a, b) => at(a.name) - at(b.name));
  }
  const out = [...kept];
  for (const tool of rest) {
    if (out.length >= cap) break;
    out.push(tool);
  }
  return out;
}

export function keyword_tools<T extends Tool>(message: string, tools: readonly T[], permissions: Permissions, cap?: number): T[] {
  const lower = message.toLowerCase();
  const wanted = new Set(BASE_TOOLS);
  let localAsked = false;
  for (const [words, names] of GROUPS) {
    if (!words.some((w) => lower.includes(w))) continue;
    for (const name of names) {
      wanted.add(name);
      if (LOCAL_TOOLS.has(name)) localAsked = true;
    }
  }
  for (const tool of tools) if (tool.source === "external" && tool.serverId !== "plugin:rea") wanted.add(tool.name);
  const plugin = tools.filter((t) => t.serverId === "plugin:rea");
  const chooser = serverChoosers.get("plugin:rea");
  if (plugin.length > 0 && chooser) for (const name of chooser(message, plugin)) wanted.add(name);
  for (const tool of tools) if (lower.includes(tool.name.toLowerCase())) wanted.add(tool.name);
  if (wanted.size <= BASE_TOOLS.length) {
    for (const name of ["shell_execute", "file_list", "file_search"]) wanted.add(name);
    if (!localAsked) for (const name of ["web_search", "web_fetch"]) wanted.add(name);
  }
  if (["shell_execute", "file_list", "file_search"].some((n) => wanted.has(n))) for (const name of ["shell_execute", "file_list", "file_search"]) wanted.add(name);
  if (wanted.has("web_search")) wanted.add("web_fetch");
  const open = offerable(tools, permissions);
  const chosen = open.filter((t) => wanted.has(t.name));
  if (chosen.length === 0) return cap_tools(open, cap);
  return cap_tools(chosen, cap, undefined, mentionedIn(message, open));
}

export function gate_tools<T extends Tool>(tools: readonly T[], message: string, allowance: "all" | readonly string[]): T[] {
  if (allowance === "all") return [...tools];
  const lower = message.toLowerCase();
  return tools.filter((t) => {
    const gate = GATES[t.name];
    return !gate || allowance.includes(t.name) || lower.includes(t.name.toLowerCase()) || gate.some((w) => lower.includes(w));
  });
}

export function wants_media(message: string): boolean {
  const lower = message.toLowerCase();
  return MEDIA_WORDS.some((w) => lower.includes(w)) || lower.includes("image_generate") || lower.includes("video_generate");
}

const PLAN_REQUEST = new RegExp(
  [
    "\\b(?:make|write|create|draft|give me|show me|start with|with)\\s+(?:me\\s+)?(?:a|the|your)\\s+(?:short\\s+|detailed\\s+|step[- ]by[- ]step\\s+)?(?:plan|todo(?:\\s+list)?|to-do(?:\\s+list)?|checklist)\\b",
    "\\bplan\\s+(?:it|this|that|the (?:work|task|steps|change|refactor|migration))\\b",
    "\\b(?:todo|to-do)\\s+list\\b",
    "\\bstep[- ]by[- ]step\\b",
    "\\bplan (?:first|before)\\b",
    "\\b(?:mach|erstell|schreib|zeig|gib)\\w*\\s+(?:mir\\s+)?(?:einen|den|eine|die)\\s+(?:kurzen\\s+|genauen\\s+)?(?:plan|todo-?liste|to-do-liste|checkliste)\\b",
    "\\bplane?\\s+(?:das|es|die (?:arbeit|aufgabe|schritte))\\b",
    "\\bschritt f(?:ü|ue)r schritt\\b",
    "\\berst(?:mal)? (?:einen )?plan\\b",
    "\\btodo-?liste\\b",
  ].join("|"),
  "i",
);

export function wants_plan(mode: string | undefined, userText: string, todos: readonly { status: string }[]): boolean {
  if (mode === "plan") return true;
  if (PLAN_REQUEST.test(userText)) return true;
  return todos.length > 0 && todos.some((t) => t.status !== "completed");
}

export function drop_plan_tool<T extends Tool>(tools: readonly T[], wantsPlan: boolean): T[] {
  return wantsPlan ? [...tools] : tools.filter((t) => t.name !== "todo_write");
}

// ---- embedding rank ---------------------------------------------------------

export function descriptionHash(text: string): string {
  let hash = 5381;
  for (let i = 0; i < text.length; i++) hash = (Math.imul(hash, 33) ^ text.charCodeAt(i)) | 0;
  return (hash >>> 0).toString(16);
}

const toolVectors = new Map<string, { hash: string; vector: number[] }>();
const messageVectors = new Map<string, number[]>();
const MESSAGE_CACHE = 8;

export function resetToolChoiceCaches(): void {
  toolVectors.clear();
  messageVectors.clear();
}

function cosine(a: readonly number[], b: readonly number[]): number {
  let dot = 0;
  let na = 0;
  let nb = 0;
  for (let i = 0; i < a.length; i++) {
    dot += a[i] * b[i];
    na += a[i] * a[i];
    nb += b[i] * b[i];
  }
  return na === 0 || nb === 0 ? 0 : dot / Math.sqrt(na * nb);
}

export type EmbedFn = (texts: string[]) => Promise<number[][]>;

async function messageVector(message: string, embed: EmbedFn): Promise<number[] | undefined> {
  const cached = messageVectors.get(message);
  if (cached) return cached;
  const [vector] = await embed([message]);
  if (!vector) return undefined;
  messageVectors.set(message, vector);
  while (messageVectors.size > MESSAGE_CACHE) messageVectors.delete(messageVectors.keys().next().value as string);
  return vector;
}

export async function embeddingRank(message: string, candidates: readonly Tool[], embed: EmbedFn, topN: number, always: readonly string[]): Promise<string[]> {
  const stale = candidates.filter((t) => toolVectors.get(t.name)?.hash !== descriptionHash(t.description));
  if (stale.length > 0) {
    const vectors = await embed(stale.map((t) => t.description));
    stale.forEach((t, i) => {
      if (vectors[i]) toolVectors.set(t.name, { hash: descriptionHash(t.description), vector: vectors[i] });
    });
  }
  let query = await messageVector(message, embed);
  const firstCached = candidates.map((t) => toolVectors.get(t.name)).find(Boolean);
  if (query && firstCached && firstCached.vector.length !== query.length) {
    messageVectors.delete(message);
    query = await messageVector(message, embed);
  }
  if (!query) return [];
  const scored: { name: string; score: number }[] = [];
  for (const tool of candidates) {
    const entry = toolVectors.get(tool.name);
    if (!entry) continue;
    if (entry.vector.length !== query.length) {
      toolVectors.delete(tool.name);
      continue;
    }
    scored.push({ name: tool.name, score: cosine(query, entry.vector) });
  }
  scored.sort((a, b) => b.score - a.score);
  const names = scored.slice(0, topN).map((s) => s.name);
  for (const name of always) if (!names.includes(name)) names.push(name);
  return names;
}

export interface ChoiceOptions {
  embed?: EmbedFn;
  topN?: number;
  embeddingThreshold?: number;
  maxTools?: number;
}

export const SMALL_MODEL_CHOICE: Readonly<Omit<ChoiceOptions, "embed">> = { topN: 5, embeddingThreshold: 6, maxTools: BASE_TOOLS.length + 2 };

/** The embedding client of the interface, with its default model. */
export const defaultEmbed: EmbedFn = (texts) => engineEmbed(texts);

export async function choose_tools<T extends Tool>(message: string, tools: readonly T[], permissions: Permissions, options: ChoiceOptions = {}): Promise<T[]> {
  const open = offerable(tools, permissions);
  const mentioned = mentionedIn(message, open);
  const threshold = options.embeddingThreshold ?? 15;
  const byKeywords = () => cap_tools(keyword_tools(message, tools, permissions), options.maxTools, undefined, mentioned);
  if (!options.embed || open.length <= threshold) return byKeywords();
  try {
    const rank = await embeddingRank(message, open, options.embed, options.topN ?? 10, BASE_TOOLS);
    const names = new Set([...rank, ...keyword_tools(message, tools, permissions).map((t) => t.name)]);
    return cap_tools(open.filter((t) => names.has(t.name)), options.maxTools, rank, mentioned);
  } catch {
    return byKeywords();
  }
}
