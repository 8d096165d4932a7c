// The Studio page: tabs, the tool panel, key boxes and the job list.
import { h, safeLink } from "./dom";
import { PROMPT_LIMIT, fittingJobs, generateProblem, pictureLabel, pictureProblem, resolveSource } from "./generate_checks";
import { inFrame, listenToHost, postToHost, type HostSession } from "./host_link";
import { loadJobs, newJobId, saveJobs, type Job } from "./jobs";
import { KeyStore, MEMORY_ONLY_NOTE, keyProblem, parentKeyBridge } from "./keys";
import { Relay } from "./relay";
import { SERVICES, type ServiceId } from "./services";
import { withDefaults, type Field, type Values } from "./tool_fields";
import { KreaAgent } from "./krea_agent";
import { agentPanel } from "./agent_panel";
import { MESHY_ANIMATIONS_PATH, animationChoices, toolsOf, type TabId, type Tool } from "./tools";
import { TAB_IDEAS } from "./ideas";

export const TABS: Array<[TabId, string]> = [
  ["images", "Images"],
  ["edit", "Edit"],
  ["video", "Video"],
  ["3d", "3D"],
  ["tools", "3D tools"],
  ["agents", "Agents"],
  ["chat", "Chat AIs"],
  ["clone", "Clone"],
];
export const TAB_STORAGE = "velto-studio-tab";
export const THEME_STORAGE = "velto-studio-theme";
export const SIGN_IN_NOTE = "Sign in to Velto AI first. Studio uses your account to reach these services.";
export const SUBTITLE =
  "Images, edits, video, 3D, 3D tools and agents from Krea, Meshy, Hi3D and OpenAI. You bring your own keys; each service bills you directly.";
export const NO_JOBS = "Nothing yet. Pick a tool above and press Generate.";
const PROFILE_LIFE_MS = 60_000;

export interface CloneProfile {
  enabled?: boolean;
  disabled?: string[];
}

/** The page's Clone shelf, mounted into the Clone tab by the apps script. */
export interface CloneShelf {
  mount(into: HTMLElement, page: StudioPage): void;
}

function storedTab(storage: Storage): TabId {
  const saved = storage.getItem(TAB_STORAGE);
  return (TABS.find(([id]) => id === saved)?.[0] ?? "images") as TabId;
}

const CHAT_GUIDES: Array<[string, string]> = [
  ["ChatGPT (OpenAI)", "Paste your OpenAI key in the App under Settings → Providers, or in the phone app's provider list."],
  ["Claude (Anthropic)", "Paste your Anthropic key in the App under Settings → Providers, or in the phone app's provider list."],
  ["Gemini (Google)", "Paste your Google AI Studio key in the App under Settings → Providers, or in the phone app's provider list."],
  ["Grok (xAI)", "Paste your xAI key in the App under Settings → Providers, or in the phone app's provider list."],
  ["Groq", "Paste your Groq key in the App under Settings → Providers, or in the phone app's provider list."],
];

export class StudioPage {
  session: HostSession | null = null;
  readonly keys: KeyStore;
  readonly relay: Relay;
  jobs: Job[];
  tab: TabId;
  profile: CloneProfile = {};
  private profileAt = 0;
  private readonly chosenTool = new Map<TabId, string>();
  private readonly toolValues = new Map<string, Values>();
  private readonly root: HTMLElement;
  private readonly tabBar: HTMLElement;
  private readonly body: HTMLElement;
  private readonly note: HTMLElement;
  private reuse: { tool: string; prompt: string } | null = null;
  private source: { jobId: string } | null = null;

  constructor(root: HTMLElement, readonly storage: Storage = localStorage, private readonly shelf: CloneShelf | null = null) {
    this.root = root;
    this.keys = new KeyStore(parentKeyBridge(), storage);
    this.relay = new Relay({
      session: () => this.session,
      key: (service) => this.keys.get(service),
      askForSession: () => postToHost({ type: "velto-studio-ready" }),
    });
    this.jobs = loadJobs(storage);
    saveJobs(storage, this.jobs);
    this.tab = storedTab(storage);
    this.note = h("p", { className: "sign-in-note", hidden: true }, SIGN_IN_NOTE);
    this.tabBar = h("nav", { className: "tabs", role: "tablist" });
    this.body = h("main", { className: "tab-body" });
    root.replaceChildren(
      h("header", { className: "studio-head" }, h("h1", {}, "Velto Studio"), h("p", { className: "subtitle" }, SUBTITLE)),
      this.note,
      this.tabBar,
      this.body,
    );
  }

  async start(): Promise<void> {
    this.applyTheme(this.initialTheme());
    listenToHost({
      auth: (session) => {
        this.session = session;
        this.note.hidden = true;
        this.profileAt = 0;
        void this.loadProfile();
      },
      theme: (theme) => {
        this.storage.setItem(THEME_STORAGE, theme);
        this.applyTheme(theme);
      },
    });
    postToHost({ type: "velto-studio-ready" });
    if (inFrame()) {
      setTimeout(() => {
        if (!this.session) this.note.hidden = false;
      }, 2500);
    } else {
      matchMedia?.("(prefers-color-scheme: dark)").addEventListener?.("change", () => this.applyTheme(this.initialTheme()));
    }
    await this.keys.load();
    this.render();
  }

  private initialTheme(): "dark" | "light" {
    if (inFrame()) {
      const saved = this.storage.getItem(THEME_STORAGE);
      if (saved === "dark" || saved === "light") return saved;
    }
    return typeof matchMedia === "function" && matchMedia("(prefers-color-scheme: light)").matches ? "light" : "dark";
  }

  private applyTheme(theme: "dark" | "light"): void {
    document.documentElement.dataset.theme = theme;
  }

  /** "/api/me", kept 60 s; a failure keeps the last known profile. */
  async loadProfile(force = false): Promise<void> {
    if (!this.session) return;
    if (!force && Date.now() - this.profileAt < PROFILE_LIFE_MS) return;
    let switchesChanged = false;
    try {
      const response = await fetch(`${this.session.api}/api/me`, { headers: { authorization: `Bearer ${this.session.token}` } });
      if (response.status === 401) postToHost({ type: "velto-studio-ready" });
      if (!response.ok) return;
      const me = (await response.json()) as { clone?: CloneProfile };
      const before = JSON.stringify(this.profile.disabled ?? []);
      this.profile = me.clone && typeof me.clone === "object" ? me.clone : {};
      switchesChanged = before !== JSON.stringify(this.profile.disabled ?? []);
      this.profileAt = Date.now();
    } catch {
      return;
    }
    if (this.profile.enabled === false && this.tab === "clone") this.setTab("images");
    else if (switchesChanged && this.tab === "clone") this.render();
    else this.renderTabs();
  }

  setTab(tab: TabId): void {
    this.tab = tab;
    this.storage.setItem(TAB_STORAGE, tab);
    this.render();
  }

  private render(): void {
    this.renderTabs();
    this.renderBody();
  }

  private renderTabs(): void {
    const tabs = TABS.filter(([id]) => id !== "clone" || this.profile.enabled !== false);
    this.tabBar.replaceChildren(
      ...tabs.map(([id, label]) =>
        h("button", { type: "button", role: "tab", "aria-selected": String(id === this.tab), "data-tab": id, onclick: () => this.setTab(id) }, label),
      ),
    );
  }

  private renderBody(): void {
    if (this.tab === "chat") {
      this.body.replaceChildren(
        h("div", { className: "guides" }, ...CHAT_GUIDES.map(([name, text]) => h("section", { className: "card" }, h("h3", {}, name), h("p", {}, text)))),
        h("p", { className: "note" }, "Chat models live where you chat. Pick the model in the chat box once its key is saved. Those keys stay on this device."),
      );
      return;
    }
    if (this.tab === "clone") {
      const into = h("div", { className: "clone" });
      this.body.replaceChildren(into);
      this.shelf?.mount(into, this);
      return;
    }
    const tools = toolsOf(this.tab);
    const tool = tools.find((t) => t.id === this.chosenTool.get(this.tab)) ?? tools[0];
    if (tool.special === "krea-agent") {
      this.kreaAgent ??= new KreaAgent({ relay: this.relay, hasKey: () => !!this.keys.get("krea"), storage: this.storage });
      this.body.replaceChildren(agentPanel(this.kreaAgent, this.toolChooser(tools, tool), tool.about, this.keyBox("krea")), this.jobList());
      return;
    }
    this.body.replaceChildren(this.toolPanel(tools, tool), this.jobList());
  }

  private kreaAgent: KreaAgent | null = null;

  private toolChooser(tools: Tool[], tool: Tool): HTMLElement {
    return h(
      "select",
      { className: "tool-chooser", "aria-label": "Tool", onchange: (e: Event) => this.chooseTool((e.target as HTMLSelectElement).value) },
      ...tools.map((t) => h("option", { value: t.id, selected: t.id === tool.id }, t.label)),
    );
  }

  private meshyAnimations: Array<[string, string]> | null = null;
  private meshyAnimationsAsked = false;

  /** Meshy's animation library, asked once when a key and a session are there. */
  private loadMeshyAnimations(): void {
    if (this.meshyAnimationsAsked || !this.session || !this.keys.get("meshy")) return;
    this.meshyAnimationsAsked = true;
    this.relay.call("meshy", MESHY_ANIMATIONS_PATH).then(
      (answer) => {
        const choices = animationChoices(answer);
        if (!choices.length) return;
        this.meshyAnimations = choices;
        if (toolsOf(this.tab).some((t) => t.pre === "meshy-animations")) this.renderBody();
      },
      () => {
        // Without the library the animation stays a number field.
      },
    );
  }

  /** The tool's fields, with the animation number turned into a chooser once the library is known. */
  private fieldsOf(tool: Tool, values: Values): Field[] {
    const fields = tool.fields ?? [];
    if (tool.pre !== "meshy-animations") return fields;
    this.loadMeshyAnimations();
    const choices = this.meshyAnimations;
    if (!choices) return fields;
    if (!choices.some(([id]) => id === String(values.action_id))) values.action_id = choices[0][0];
    return fields.map((f) => (f.id === "action_id" ? { ...f, type: "select" as const, options: choices, hint: undefined } : f));
  }

  private toolPanel(tools: Tool[], tool: Tool): HTMLElement {
    const values = withDefaults(tool.fields ?? [], this.toolValues.get(tool.id));
    const fields = this.fieldsOf(tool, values);
    this.toolValues.set(tool.id, values);
    const message = h("p", { className: "message", role: "status" });
    const chooser = this.toolChooser(tools, tool);
    const parts: HTMLElement[] = [chooser, h("p", { className: "about" }, tool.about)];

    let sourcePick: HTMLSelectElement | null = null;
    let sourceText: HTMLInputElement | null = null;
    if (tool.src) {
      const fitting = fittingJobs(this.jobs, tool.src.kind);
      sourcePick = h(
        "select",
        { "aria-label": tool.src.label },
        h("option", { value: "" }, fitting.length ? "Pick one of your finished models" : "No finished models yet. Make one first, or paste a link below."),
        ...fitting.map((job) => h("option", { value: job.id, selected: this.source?.jobId === job.id }, `${job.label}${job.prompt ? ` · ${job.prompt.slice(0, 40)}` : ""}`)),
      );
      sourceText = h("input", { type: "text", placeholder: "Link or task ID", "aria-label": "Link or task ID" });
      parts.push(h("label", { className: "field" }, h("span", {}, tool.src.label), sourcePick, sourceText));
    }

    let promptBox: HTMLTextAreaElement | null = null;
    if (tool.prompt) {
      const label = tool.prompt === "opt" ? "Optional note" : this.tab === "edit" ? "What should change?" : "Describe it";
      promptBox = h("textarea", { maxlength: PROMPT_LIMIT, rows: 3, "aria-label": label });
      if (this.reuse?.tool === tool.id) promptBox.value = this.reuse.prompt;
      this.reuse = null;
      const ideas = (TAB_IDEAS[this.tab] ?? []).map((idea) => h("button", { type: "button", className: "idea", onclick: () => (promptBox!.value = idea) }, idea));
      parts.push(h("label", { className: "field" }, h("span", {}, label), promptBox), h("div", { className: "ideas" }, ...ideas));
    }

    const pictures: string[] = [];
    if (tool.image && tool.image.max > 0) {
      const max = tool.image.max;
      const input = h("input", { type: "file", accept: "image/png,image/jpeg,image/webp", multiple: max > 1 }) as HTMLInputElement;
      const list = h("div", { className: "thumbs" });
      input.addEventListener("change", async () => {
        pictures.length = 0;
        list.replaceChildren();
        message.textContent = "";
        for (const file of Array.from(input.files ?? []).slice(0, max)) {
          const problem = pictureProblem(file);
          if (problem) {
            message.textContent = problem;
            continue;
          }
          const url = await readAsDataUrl(file);
          pictures.push(url);
          list.append(h("img", { src: url, alt: file.name }));
        }
      });
      parts.push(h("label", { className: "field" }, h("span", {}, pictureLabel(tool.image)), input, list));
    }

    const fieldBox = h("div", { className: "fields" });
    const drawFields = () => {
      fieldBox.replaceChildren(
        ...fields
          .filter((f) => !f.when || f.when(values))
          .map((f) => {
            const onchange = (e: Event) => {
              const el = e.target as HTMLInputElement;
              values[f.id] = f.type === "check" ? el.checked : f.type === "number" ? (el.value === "" ? "" : Number(el.value)) : el.value;
              drawFields();
            };
            let control: HTMLElement;
            if (f.type === "select") {
              control = h("select", { onchange }, ...(f.options ?? []).map(([v, l]) => h("option", { value: v, selected: String(values[f.id]) === v }, l)));
            } else if (f.type === "check") {
              control = h("input", { type: "checkbox", checked: !!values[f.id], onchange });
            } else {
              control = h("input", {
                type: f.type,
                value: String(values[f.id] ?? ""),
                min: f.min,
                max: f.max,
                step: f.step,
                placeholder: f.hint,
                onchange,
              });
            }
            return h("label", { className: `field field-${f.type}` }, h("span", {}, f.label), control);
          }),
      );
    };
    drawFields();
    parts.push(fieldBox);

    const generate = h("button", { type: "button", className: "generate" }, "Generate");
    generate.addEventListener("click", () => {
      const chosen = this.jobs.find((j) => j.id === sourcePick?.value) ?? null;
      const src = tool.src ? resolveSource(tool.src.kind, chosen, sourceText?.value ?? "") : null;
      const prompt = promptBox?.value ?? "";
      const problem = generateProblem({ tool, tab: this.tab, prompt, pictures: pictures.length, source: src, key: (s) => this.keys.get(s), values });
      message.textContent = problem ?? "";
      if (!problem) void this.runJob(tool, prompt, [...pictures], src, { ...values });
    });
    parts.push(generate, message);
    const services: ServiceId[] = [tool.svc];
    if (tool.extra === "imgsvc") services.push(String(values.imgsvc || "krea") as ServiceId);
    for (const service of new Set(services)) parts.push(this.keyBox(service));
    return h("section", { className: "panel" }, ...parts);
  }

  private chooseTool(id: string): void {
    this.chosenTool.set(this.tab, id);
    this.renderBody();
  }

  keyBox(service: ServiceId): HTMLElement {
    const info = SERVICES.find((s) => s.id === service)!;
    const saved = this.keys.get(service);
    const input = h("input", {
      type: "password",
      placeholder: service === "hi3d" ? "clientID:clientSecret" : "paste your key",
      value: saved ? "********" : "",
      autocomplete: "off",
      "aria-label": `Your ${info.label} key`,
    });
    const status = h("p", { className: "key-status", role: "status" }, this.keys.inMemoryOnly ? MEMORY_ONLY_NOTE : "");
    const save = h("button", { type: "button" }, "Save");
    save.addEventListener("click", async () => {
      const typed = input.value === "********" ? saved ?? "" : input.value.trim();
      const problem = keyProblem(service, typed, saved);
      if (problem) {
        status.textContent = problem;
        return;
      }
      status.textContent = await this.keys.save(service, typed);
      if (service === "hi3d") this.relay.dropHi3dToken();
      input.value = "********";
    });
    const remove = h("button", { type: "button" }, "Remove");
    remove.addEventListener("click", async () => {
      status.textContent = await this.keys.remove(service);
      if (service === "hi3d") this.relay.dropHi3dToken();
      input.value = "";
    });
    return h(
      "section",
      { className: "key-box", "data-service": service },
      h("h4", {}, `Your ${info.label} key`),
      h("div", { className: "key-row" }, input, save, remove),
      h("p", { className: "help" }, `${info.help} It stays on this device.`, safeLink(info.keyPage, " Get a key")),
      status,
    );
  }

  private async runJob(tool: Tool, prompt: string, images: string[], src: Job["src"] | null, v: Values): Promise<void> {
    const job: Job = { id: newJobId(), engine: tool.id, label: tool.label, prompt: prompt || undefined, images, src: src ?? undefined, v, status: "running", progress: 4 };
    this.jobs = saveJobs(this.storage, [job, ...this.jobs]);
    this.renderBody();
    const update = () => {
      this.jobs = saveJobs(this.storage, this.jobs);
      this.renderJobs();
    };
    try {
      job.result = await tool.run({
        relay: this.relay,
        prompt,
        images,
        src: src ?? null,
        v,
        progress: (p) => {
          job.progress = Math.max(job.progress, Math.min(100, p));
          this.renderJobs();
        },
        session: () => this.session,
      });
      job.status = "done";
      job.progress = 100;
    } catch (error) {
      job.status = "error";
      job.error = error instanceof Error ? error.message : String(error);
    }
    delete job.images;
    update();
  }

  private jobsBox: HTMLElement | null = null;

  private jobList(): HTMLElement {
    this.jobsBox = h("section", { className: "jobs", "aria-label": "Your results" });
    this.renderJobs();
    return this.jobsBox;
  }

  private renderJobs(): void {
    if (!this.jobsBox) return;
    const ids = new Set(toolsOf(this.tab).map((t) => t.id));
    const jobs = this.jobs.filter((job) => ids.has(job.engine));
    if (!jobs.length) {
      this.jobsBox.replaceChildren(h("p", { className: "empty" }, NO_JOBS));
      return;
    }
    this.jobsBox.replaceChildren(...jobs.map((job) => this.jobCard(job)));
  }

  private jobCard(job: Job): HTMLElement {
    const r = job.result;
    let preview: HTMLElement;
    if (job.status === "running") preview = h("div", { className: "preview text" }, "Working...");
    else if (job.status === "error") preview = h("div", { className: "preview text" }, "Failed");
    else if (r?.kind === "image") preview = r.url ? h("img", { src: r.url, alt: job.label }) : h("div", { className: "preview text" }, "Saved image expired");
    else if (r?.kind === "video") preview = h("video", { src: r.url, controls: true });
    else if (r?.kind === "text") preview = h("div", { className: "preview text" }, "Report ready");
    else preview = r?.kind === "3d" && r.thumb ? h("img", { src: r.thumb, alt: job.label }) : h("div", { className: "preview text" }, "3D model");

    const links: HTMLElement[] = [];
    if (r?.kind === "image" && r.url) {
      links.push(safeLink(r.url, "Open / save"));
      (r.urls ?? []).slice(1).forEach((url, i) => links.push(safeLink(url, `Picture ${i + 2}`)));
    }
    if (r?.kind === "video") links.push(safeLink(r.url, "Open / save"));
    if (r && (r.kind === "3d" || r.kind === "text")) {
      for (const [name, url] of Object.entries(r.files ?? {})) links.push(safeLink(url, name.toUpperCase().slice(0, 18)));
    }
    const actions: HTMLElement[] = [];
    if (job.status === "done" && r && r.kind === "3d") {
      actions.push(h("button", { type: "button", onclick: () => this.useIn3dTools(job) }, "Use in 3D tools"));
    }
    if (job.status === "error" && job.prompt) {
      actions.push(h("button", { type: "button", onclick: () => this.reusePrompt(job) }, "Reuse prompt"));
    }
    actions.push(h("button", { type: "button", onclick: () => this.removeJob(job.id) }, "Remove"));
    return h(
      "article",
      { className: `job ${job.status}`, "data-job": job.id },
      preview,
      h("h4", {}, job.label),
      job.prompt ? h("p", { className: "prompt" }, job.prompt) : null,
      job.status === "running" ? h("progress", { max: 100, value: job.progress }) : null,
      job.error ? h("p", { className: "error" }, job.error) : null,
      r?.kind === "text" ? h("pre", { className: "report" }, r.text) : null,
      h("div", { className: "links" }, ...links),
      h("div", { className: "actions" }, ...actions),
    );
  }

  private useIn3dTools(job: Job): void {
    this.source = { jobId: job.id };
    this.setTab("tools");
  }

  private reusePrompt(job: Job): void {
    const tool = toolsOf(this.tab).find((t) => t.id === job.engine);
    if (!tool) return;
    this.chosenTool.set(this.tab, tool.id);
    this.reuse = { tool: tool.id, prompt: job.prompt ?? "" };
    this.renderBody();
  }

  private removeJob(id: string): void {
    this.jobs = saveJobs(
      this.storage,
      this.jobs.filter((j) => j.id !== id),
    );
    this.renderJobs();
  }
}

function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(new Error("Could not read that picture."));
    reader.readAsDataURL(file);
  });
}
