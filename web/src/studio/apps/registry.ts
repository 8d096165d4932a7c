// The Clone shelf's app registry: groups in display order, switched-off apps
// left out, and opening an app into a container.
import { tellsIn } from "./tells";

export interface CloneApp {
  id: string;
  name: string;
  about: string;
  group?: string;
  repo?: string;
  open(into: HTMLElement, ctx: AppContext): void | (() => void);
}

export interface AppContext {
  /** Aborted when the app is closed. */
  signal: AbortSignal;
}

export const GROUPS = [
  "Chat clones",
  "Research and notes",
  "Study and learning",
  "Business and startup",
  "Marketing and sales",
  "Careers",
  "Developers",
  "Design and making",
  "Writing and creative",
  "Money and numbers",
  "Home and daily life",
  "Fun and games",
  "Images, video, 3D and voice",
] as const;
export const OTHER_GROUP = "More";
export const CHAT_ORDER = ["chatgpt", "claude", "gemini", "grok", "deepseek"];

/** The 84 tools by the group the shelf shows them in, each group in display order. */
export const TOOL_GROUPS: Array<[string, string[]]> = [
  ["Research and notes", ["notebook", "mindmap", "papers"]],
  ["Study and learning", ["flashcards", "quiz", "essay", "citation", "studyplan", "tutor", "solver", "gpa", "pomodoro", "debate", "langlesson"]],
  ["Business and startup", ["bizplan", "canvas", "swot", "pitch", "names", "competitors", "pricing", "runway", "breakeven", "proposal"]],
  ["Marketing and sales", ["coldemail", "landing", "social", "productdesc", "adcopy", "faq", "press", "newsletter"]],
  ["Careers", ["resume", "cover", "interview", "resumematch", "negotiate"]],
  ["Developers", ["explain", "review", "regex", "sql", "commit", "readme", "embedded", "unittests", "errors", "shell", "convert", "mockdata"]],
  ["Design and making", ["prd", "wireframe", "store", "textcad", "callagent", "logo", "printfix", "alttext", "callpractice"]],
  ["Writing and creative", ["blog", "youtube", "speech", "story", "lyrics"]],
  ["Money and numbers", ["formulas", "budget", "loan", "compound", "units", "tipsplit"]],
  ["Home and daily life", ["reply", "meeting", "translate", "meals", "travel", "contract", "prioritize", "workout", "eventplan", "gifts", "diy", "fridge"]],
  ["Fun and games", ["roast", "character", "infinite-craft"]],
];

/** The tools' ids in the order the shelf registers them. */
export const TOOL_ORDER: string[] = TOOL_GROUPS.flatMap(([, ids]) => ids);

/** The group of each app by id; it overrides the group an app brings. */
export const GROUP_OF: Record<string, string> = {
  chatgpt: "Chat clones",
  claude: "Chat clones",
  gemini: "Chat clones",
  grok: "Chat clones",
  deepseek: "Chat clones",
  answer: "Research and notes",
  phrasing: "Writing and creative",
  humanizer: "Writing and creative",
  "open-trellis": "Images, video, 3D and voice",
  "open-hunyuan3d": "Images, video, 3D and voice",
  "open-hi3dgen": "Images, video, 3D and voice",
  "open-flux-krea": "Images, video, 3D and voice",
  "open-video": "Images, video, 3D and voice",
  "open-picture-video": "Images, video, 3D and voice",
  "open-image-tools": "Images, video, 3D and voice",
  "open-voice": "Images, video, 3D and voice",
  ...Object.fromEntries(TOOL_GROUPS.flatMap(([group, ids]) => ids.map((id) => [id, group]))),
};

export function groupOf(app: Pick<CloneApp, "id" | "group">): string {
  const group = GROUP_OF[app.id] ?? app.group;
  return group && (GROUPS as readonly string[]).includes(group) ? group : OTHER_GROUP;
}

function groupRank(group: string): number {
  const index = (GROUPS as readonly string[]).indexOf(group);
  return index < 0 ? GROUPS.length : index;
}

export interface ListedApp {
  id: string;
  name: string;
  about: string;
  group: string;
  repo?: string;
}

/** The shared building blocks that apps registered later (the tool scripts) draw with. */
export interface AppKit {
  h: typeof import("../page/dom").h;
  renderMarkdown(text: string): string;
  storage: Storage;
  session(): { api: string; token: string } | null;
  stream(model: string, messages: Array<{ role: string; content: string }>, onText: (text: string) => void, signal?: AbortSignal): Promise<string>;
  single(model: string, messages: Array<{ role: string; content: string }>, signal?: AbortSignal): Promise<string>;
  modelChooser(key: string): HTMLSelectElement;
  parseArtifacts: typeof import("./artifacts").parseArtifacts;
  showPreview(into: HTMLElement, artifact: import("./artifacts").Artifact): () => void;
  /** Two style strings: a card and a primary button. */
  styles: { card: string; button: string };
}

export class AppRegistry {
  /** Set when the Clone tab first opens and the session is known. */
  kit: AppKit | null = null;
  private readonly apps: CloneApp[] = [];
  private disabled = new Set<string>();
  private running: AbortController | null = null;
  private cleanup: (() => void) | null = null;

  register(apps: CloneApp[]): void {
    for (const app of apps) {
      if (!this.apps.some((a) => a.id === app.id)) this.apps.push(app);
    }
  }

  private ordered(): CloneApp[] {
    return this.apps
      .map((app, index) => ({ app, index, group: groupOf(app) }))
      .sort((a, b) => {
        const byGroup = groupRank(a.group) - groupRank(b.group);
        if (byGroup) return byGroup;
        if (a.group === "Chat clones") return CHAT_ORDER.indexOf(a.app.id) - CHAT_ORDER.indexOf(b.app.id);
        return a.index - b.index;
      })
      .map((entry) => entry.app);
  }

  list(): ListedApp[] {
    return this.ordered()
      .filter((app) => !this.disabled.has(app.id))
      .map((app) => ({ id: app.id, name: app.name, about: app.about, group: groupOf(app), repo: app.repo }));
  }

  catalog(): Array<{ id: string; name: string; group: string }> {
    return this.ordered().map((app) => ({ id: app.id, name: app.name, group: groupOf(app) }));
  }

  setSwitches(switches: { disabled?: unknown }): void {
    this.disabled = new Set(Array.isArray(switches.disabled) ? switches.disabled.filter((id): id is string => typeof id === "string") : []);
  }

  /** Opens an app unless it is switched off; answers whether it opened. */
  open(id: string, into: HTMLElement): boolean {
    const app = this.apps.find((a) => a.id === id);
    if (!app || this.disabled.has(id)) return false;
    this.close();
    this.running = new AbortController();
    into.replaceChildren();
    this.cleanup = app.open(into, { signal: this.running.signal }) || null;
    return true;
  }

  /** Aborts a running answer of the open app. */
  close(): void {
    this.running?.abort();
    this.running = null;
    this.cleanup?.();
    this.cleanup = null;
  }

  tellsIn(text: string): string[] {
    return tellsIn(text);
  }
}

/** A GitHub project's page, for a repo written as owner/name. */
export function repoPage(repo: string | undefined): string | null {
  return repo && /^[\w.-]+\/[\w.-]+$/.test(repo) ? `https://github.com/${repo}` : null;
}
