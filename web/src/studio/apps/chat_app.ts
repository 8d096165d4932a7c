// One chat clone drawn into the app host: chats kept on this device, option
// selectors, web sources and the streamed answer.
import { h, isWebAddress } from "../page/dom";
import type { KeyStore } from "../page/keys";
import type { Relay } from "../page/relay";
import { CloudChat, NO_MODEL, modelLabel, type ChatMessage } from "./cloud_chat";
import { companionCommand, systemPrompt, type ChatCloneSpec } from "./chat_clones";
import { escapeHtml, renderMarkdown } from "./markdown";
import type { AppContext, CloneApp } from "./registry";
import { artifactFileName, parseArtifacts, showPreview, type Artifact } from "./artifacts";
import { braveSources, sourcesPrompt, wikipediaSources, type WebSource } from "./sources";
import { ATTACHMENT_ACCEPT, ATTACHMENT_MAX_BYTES, attachmentBlock, attachmentTooBig } from "./projects";
import { projectBar } from "./project_bar";

export const CHATS_KEPT = 30;

export interface AppServices {
  /** The cloud base address of the session, for the maker's sandbox page. */
  api(): string | null;
  chat: CloudChat;
  relay: Relay;
  keys: KeyStore;
  storage: Storage;
  /** Posts a message to the App that frames the page. */
  post(message: unknown): void;
  fetch?: typeof fetch;
}

interface StoredMessage {
  role: "user" | "assistant";
  content: string;
  sources?: WebSource[];
}

interface Chat {
  id: string;
  title: string;
  messages: StoredMessage[];
}

function readList<T>(storage: Storage, key: string): T[] {
  try {
    const value: unknown = JSON.parse(storage.getItem(key) ?? "[]");
    return Array.isArray(value) ? (value as T[]) : [];
  } catch {
    return [];
  }
}

/** An answer's html: escaped markdown with "[n]" turned into links to its http(s) sources. */
export function answerHtml(text: string, sources: WebSource[] = []): string {
  return renderMarkdown(text).replace(/\[(\d+)\]/g, (all, n: string) => {
    const source = sources[Number(n) - 1];
    if (!source || !isWebAddress(source.url)) return all;
    return `<a href="${escapeHtml(source.url)}" target="_blank" rel="noopener noreferrer">[${n}]</a>`;
  });
}

export function chatCloneApp(spec: ChatCloneSpec, services: AppServices): CloneApp {
  return { id: spec.id, name: spec.name, about: spec.about, group: "Chat clones", open: (into, ctx) => drawChat(spec, services, into, ctx) };
}

function drawChat(spec: ChatCloneSpec, s: AppServices, into: HTMLElement, ctx: AppContext): () => void {
  const key = (name: string) => `velto-${spec.id}-${name}`;
  let chats = readList<Chat>(s.storage, key("chats")).filter((c) => c && typeof c.id === "string" && Array.isArray(c.messages));
  let current: Chat | null = chats.find((c) => c.id === s.storage.getItem(key("chat-cur"))) ?? null;
  const chosen: Record<string, number> = {};
  for (const selector of spec.selectors) chosen[selector.id] = Number(s.storage.getItem(key(selector.id)) ?? 0) || 0;
  let running: AbortController | null = null;
  ctx.signal.addEventListener("abort", () => running?.abort());

  const store = () => {
    chats = chats.slice(0, CHATS_KEPT);
    try {
      s.storage.setItem(key("chats"), JSON.stringify(chats));
      s.storage.setItem(key("chat-cur"), current?.id ?? "");
    } catch {
      // Storage full: the chat stays on screen.
    }
  };
  const tellHost = () =>
    s.post({
      type: "velto-ext-chat",
      id: `studio:${current?.id ?? "none"}`,
      messages: (current?.messages ?? []).slice(-10).map((m) => ({ role: m.role, content: m.content })),
    });

  const sidebar = h("aside", { className: "chat-side" });
  const log = h("div", { className: "chat-log", role: "log" });
  const composer = h("textarea", { rows: 1, placeholder: "Message", "aria-label": "Message" }) as HTMLTextAreaElement;
  const send = h("button", { type: "button", className: "send" }, "Send");
  const modelPick = h("select", { "aria-label": "Model" }) as HTMLSelectElement;
  const status = h("p", { className: "status", role: "status" });
  const panel = h("aside", { className: "artifact-panel", hidden: true });
  let stopPreview = () => {};
  const isClaude = spec.id === "claude";
  const projects = isClaude ? projectBar(s.storage, s.fetch) : null;
  let attached: Array<{ name: string; text: string }> = [];
  const chips = h("div", { className: "attachments" });
  const drawChips = () =>
    chips.replaceChildren(
      ...attached.map((file, i) =>
        h("span", { className: "chip" }, file.name, h("button", { type: "button", "aria-label": `Remove ${file.name}`, onclick: () => (attached.splice(i, 1), drawChips()) }, "×")),
      ),
    );
  const fileInput = h("input", { type: "file", multiple: true, accept: ATTACHMENT_ACCEPT, hidden: true, "aria-label": "Attach files" }) as HTMLInputElement;
  fileInput.addEventListener("change", async () => {
    status.textContent = "";
    for (const file of Array.from(fileInput.files ?? [])) {
      if (file.size > ATTACHMENT_MAX_BYTES) {
        status.textContent = attachmentTooBig(file.name);
        continue;
      }
      attached.push({ name: file.name, text: await file.text() });
    }
    fileInput.value = "";
    drawChips();
  });
  const attachButton = isClaude ? h("button", { type: "button", className: "attach", "aria-label": "Attach", onclick: () => fileInput.click() }, "+") : null;

  const openArtifact = (artifact: Artifact) => {
    stopPreview();
    const view = h("div", { className: "artifact-view" });
    const preview = () => {
      stopPreview = showPreview(view, artifact, s.api());
    };
    const code = () => {
      stopPreview();
      view.replaceChildren(h("pre", {}, artifact.code));
    };
    const download = () => {
      const link = document.createElement("a");
      link.href = URL.createObjectURL(new Blob([artifact.code], { type: "text/plain" }));
      link.download = artifactFileName(artifact);
      link.click();
      setTimeout(() => URL.revokeObjectURL(link.href), 1000);
    };
    panel.replaceChildren(
      h("h4", {}, artifact.title),
      h(
        "div",
        { className: "actions" },
        artifact.previewable ? h("button", { type: "button", onclick: preview }, "Preview") : null,
        h("button", { type: "button", onclick: code }, "Code"),
        h("button", { type: "button", onclick: () => void navigator.clipboard?.writeText(artifact.code) }, "Copy"),
        h("button", { type: "button", onclick: download }, "Download"),
        h("button", { type: "button", onclick: () => (stopPreview(), (panel.hidden = true)) }, "Close"),
      ),
      view,
    );
    panel.hidden = false;
    if (artifact.previewable) preview();
    else code();
  };

  const artifactButtons = (content: string): HTMLElement | null => {
    if (spec.id !== "claude") return null;
    const artifacts = parseArtifacts(content);
    if (!artifacts.length) return null;
    return h("div", { className: "artifacts" }, ...artifacts.map((a) => h("button", { type: "button", onclick: () => openArtifact(a) }, a.title)));
  };

  const drawSidebar = () => {
    sidebar.replaceChildren(
      h("button", { type: "button", onclick: () => ((current = null), store(), drawLog(), drawSidebar(), tellHost()) }, "+ New chat"),
      ...chats.map((chat) =>
        h(
          "div",
          { className: `chat-item${chat === current ? " open" : ""}` },
          h("button", { type: "button", className: "chat-title", onclick: () => ((current = chat), store(), drawLog(), drawSidebar(), tellHost()) }, chat.title),
          h(
            "button",
            {
              type: "button",
              "aria-label": "Rename",
              onclick: () => {
                const name = prompt("Rename chat", chat.title);
                if (name && name.trim()) chat.title = name.trim().slice(0, 60);
                store();
                drawSidebar();
              },
            },
            "✎",
          ),
          h(
            "button",
            {
              type: "button",
              "aria-label": "Delete",
              onclick: () => {
                chats = chats.filter((c) => c !== chat);
                if (current === chat) current = null;
                store();
                drawLog();
                drawSidebar();
              },
            },
            "×",
          ),
        ),
      ),
    );
  };

  const messageView = (m: StoredMessage) => {
    const body = h("div", { className: "content" });
    if (m.role === "assistant") body.innerHTML = answerHtml(m.content || "(no answer)", m.sources);
    else body.textContent = m.content;
    return h("div", { className: `msg ${m.role}` }, body, m.role === "assistant" ? artifactButtons(m.content) : null);
  };

  const drawLog = () => {
    if (!current || !current.messages.length) {
      log.replaceChildren(
        h("h2", { className: "clone-title" }, spec.title),
        h("p", { className: "muted" }, "Your chats stay on this device."),
        h("div", { className: "starters" }, ...spec.starters.map((text) => h("button", { type: "button", onclick: () => ((composer.value = text), composer.focus()) }, text))),
      );
      return;
    }
    log.replaceChildren(...current.messages.map(messageView));
    log.scrollTop = log.scrollHeight;
  };

  const sendMessage = async () => {
    if (running) {
      running.abort();
      return;
    }
    const text = composer.value;
    const command = companionCommand(text);
    if (command) {
      composer.value = "";
      if (!current) {
        current = { id: `c${Date.now().toString(36)}`, title: "New chat", messages: [] };
        chats.unshift(current);
        store();
        drawSidebar();
      }
      tellHost();
      s.post({ type: "velto-cmd", cmd: command, id: `studio:${current.id}` });
      return;
    }
    if (!text.trim() && !attached.length) return;
    const model = modelPick.value;
    if (!model) {
      status.textContent = NO_MODEL;
      return;
    }
    composer.value = "";
    const content = [text, ...attached.map((file) => attachmentBlock(file.name, file.text))].filter((part) => part.trim()).join("\n\n");
    attached = [];
    drawChips();
    if (!current) {
      current = { id: `c${Date.now().toString(36)}`, title: "New chat", messages: [] };
      chats.unshift(current);
    }
    const chat = current;
    if (!chat.messages.length) chat.title = (text.trim() || content.trim()).slice(0, 40);
    chat.messages.push({ role: "user", content });
    const answer: StoredMessage = { role: "assistant", content: "" };
    chat.messages.push(answer);
    store();
    drawSidebar();
    drawLog();
    const view = log.lastElementChild?.querySelector(".content") as HTMLElement | null;
    running = new AbortController();
    send.textContent = "Stop";
    try {
      const { prompt: base, search } = systemPrompt(spec, chosen);
      const project = projects?.context();
      const system = project ? `${base}\n\n${project}` : base;
      let sources: WebSource[] = [];
      if (search) {
        if (view) view.textContent = "Searching...";
        try {
          sources = s.keys.get("brave") ? await braveSources(s.relay, text) : await wikipediaSources(text, s.fetch, running.signal);
        } catch {
          sources = [];
        }
      }
      answer.sources = sources;
      const messages: ChatMessage[] = [
        { role: "system", content: sources.length ? `${system}\n\n${sourcesPrompt(sources)}` : system },
        ...chat.messages.slice(0, -1).slice(-20).map((m) => ({ role: m.role, content: m.content })),
      ];
      answer.content = await s.chat.stream(
        model,
        messages,
        (so_far) => {
          answer.content = so_far;
          if (view) view.innerHTML = answerHtml(so_far, sources);
        },
        running.signal,
      );
      if (view) {
        view.innerHTML = answerHtml(answer.content || "(no answer)", sources);
        const buttons = artifactButtons(answer.content);
        if (buttons) view.after(buttons);
      }
    } catch (error) {
      if (!running?.signal.aborted && view) {
        answer.content = error instanceof Error ? error.message : String(error);
        view.textContent = answer.content;
      }
    } finally {
      running = null;
      send.textContent = "Send";
      store();
      tellHost();
    }
  };

  send.addEventListener("click", () => void sendMessage());
  composer.addEventListener("keydown", (event) => {
    if (event.key === "Enter" && !event.shiftKey) {
      event.preventDefault();
      void sendMessage();
    }
  });
  composer.addEventListener("input", () => {
    composer.style.height = "auto";
    composer.style.height = `${Math.min(140, composer.scrollHeight)}px`;
  });

  const selectors = spec.selectors.map((selector) =>
    h(
      "select",
      {
        "aria-label": selector.label,
        onchange: (e: Event) => {
          chosen[selector.id] = Number((e.target as HTMLSelectElement).value);
          s.storage.setItem(key(selector.id), String(chosen[selector.id]));
        },
      },
      ...selector.options.map((o, i) => h("option", { value: i, selected: chosen[selector.id] === i }, o.label)),
    ),
  );

  void s.chat.listModels().then(
    (ids) => {
      const saved = s.storage.getItem(key("model"));
      modelPick.replaceChildren(...ids.map((id) => h("option", { value: id, selected: id === saved }, modelLabel(id))));
    },
    (error: Error) => modelPick.replaceChildren(h("option", { value: "" }, error.message.slice(0, 60))),
  );
  modelPick.addEventListener("change", () => s.storage.setItem(key("model"), modelPick.value));

  into.replaceChildren(
    h(
      "div",
      { className: `chat-clone skin-${spec.id}` },
      sidebar,
      h(
        "section",
        { className: "chat-main" },
        projects?.element,
        log,
        h("div", { className: "chat-bar" }, ...selectors, modelPick),
        chips,
        h("div", { className: "composer" }, attachButton, fileInput, composer, send),
        status,
      ),
      panel,
    ),
  );
  drawSidebar();
  drawLog();
  tellHost();
  return () => {
    running?.abort();
    stopPreview();
  };
}
