// The phone page's controller: start-up, pairing, the shell and its sheets,
// the chat store, sending and streaming plain answers, and the agent runs.
import { absorbRefresh, authed, clearAuthAndReload, currentToken, isRevoked, postJson, readJson, reloadPage } from "./api";
import { AGENT_PROMPT, AGENT_TOOLS, CODEX_PROMPT, CODEX_TOOLS } from "./agent_prompts";
import { fallbackSummary } from "./agent_history";
import { runToolLoop } from "./agent_loop";
import type { PlanItem } from "./agent_rules";
import {
  type Brevity,
  buildSystemPrompt,
  hostClockLine,
  requestMessages,
  shouldMirror,
  stripNonCanonicalTags,
  thinkFlag,
  ThinkFilter,
} from "./chat_rules";
import { escapeAttr, escapeHtml, previewDocument, type CodeBlockState } from "./markdown";
import { PERSONAS, personaById } from "./personas";
import {
  type Chat,
  type ChatMode,
  derivedTitle,
  KEYS,
  loadChats,
  makeChat,
  makeMessage,
  type Message,
  readKey,
  removeKey,
  saveChats,
  type StoredImage,
  writeKey,
} from "./store";
import { conversation, ICONS, mark, pairingView, revokedView } from "./views";

export const MAX_ATTACHMENTS = 5;
const KEEP_ALIVE_MS = 600_000;
const REVOKED_TEXT =
  "Remote memory changed. Restart Remote Access on your desktop, then reconnect. Previously delivered data cannot be recalled.";
const PERMISSION_ROWS: [string, string, string][] = [
  ["filesystem", "Filesystem", "Agent can read and write files in its workspace and take screenshots on the desktop."],
  ["downloads", "Downloads", "Agent can trigger model pulls / installs (Ollama + ComfyUI)."],
  ["process_control", "Process Control", "Reach ComfyUI on the desktop and list its processes."],
  ["shell", "Shell", "Agent can run shell commands and code on the desktop."],
];

type Sheet = null | "models" | "plugins" | "settings" | "preview";

const s = {
  model: "",
  models: [] as string[],
  systemPrompt: "",
  platformLine: "",
  chats: [] as Chat[],
  chat: null as unknown as Chat,
  messages: [] as Message[],
  pending: [] as StoredImage[],
  streaming: false,
  agentRunning: false,
  stopFlag: false,
  abort: null as AbortController | null,
  codes: { open: new Map(), source: new Map() } as CodeBlockState,
  plans: new Map<string, PlanItem[]>(),
  settingsMarked: false,
  drawerOpen: false,
  sheet: null as Sheet,
  sheetHtml: "",
  pluginsOpen: { caveman: false, persona: false },
  editingId: null as string | null,
  previewDoc: "",
};

const app = (): HTMLElement => document.getElementById("app")!;
const $ = <T extends HTMLElement>(id: string): T | null => document.getElementById(id) as T | null;
const busy = (): boolean => s.streaming || s.agentRunning;

// ---------------------------------------------------------------- start-up

export async function start(): Promise<void> {
  if (!currentToken()) {
    showPairing();
    return;
  }
  try {
    s.chats = loadChats();
    const draft = readKey(KEYS.draft);
    if (draft) {
      removeKey(KEYS.draft);
      restoreDraft(draft);
    }
    startKeepAlive();
    const [config, tags] = await Promise.all([startupFetch("/remote-api/config"), startupFetch("/api/tags")]);
    if (config === "revoked" || tags === "revoked") {
      app().innerHTML = revokedView();
      return;
    }
    const list = Array.isArray(tags.models) ? (tags.models as Record<string, unknown>[]) : [];
    s.models = list
      .map((m) => (typeof m?.name === "string" && m.name ? m.name : typeof m?.model === "string" ? m.model : ""))
      .filter((name) => name);
    const stored = readKey(KEYS.model) ?? "";
    const configured = typeof config.model === "string" ? config.model : "";
    if (stored && s.models.includes(stored)) s.model = stored;
    else if (configured) s.model = configured;
    else s.model = s.models[0] ?? "";
    s.systemPrompt = typeof config.systemPrompt === "string" ? config.systemPrompt : "";
    s.platformLine = typeof config.platformLine === "string" ? config.platformLine : "";
    const currentId = readKey(KEYS.currentChat);
    const current = s.chats.find((c) => c.id === currentId) ?? s.chats[0];
    if (current) {
      s.chat = current;
      s.messages = [...current.msgs];
    } else {
      newChat("kh");
    }
    renderShell();
  } catch {
    app().innerHTML = `<main class="unavailable"><p>Remote connection unavailable. Reload to try again.</p></main>`;
  }
}

async function startupFetch(path: string): Promise<Record<string, unknown> | "revoked"> {
  let response: Response;
  try {
    response = await authed(path);
  } catch {
    return {};
  }
  if (response.status === 401) {
    clearAuthAndReload();
    return {};
  }
  if (isRevoked(response)) return "revoked";
  if (!response.ok) return {};
  return readJson(response);
}

function restoreDraft(draft: string): void {
  let tries = 0;
  const timer = setInterval(() => {
    const input = $<HTMLTextAreaElement>("kh-input");
    if (input || ++tries >= 40) clearInterval(timer);
    if (input && !input.value) {
      input.value = draft;
      growInput(input);
    }
  }, 250);
}

function startKeepAlive(): void {
  setInterval(() => {
    if (document.visibilityState !== "visible") return;
    fetch("/remote-api/status/full", { headers: { Authorization: "Bearer " + currentToken() } })
      .then(absorbRefresh)
      .catch(() => {});
  }, KEEP_ALIVE_MS);
}

// ---------------------------------------------------------------- pairing

function showPairing(): void {
  app().innerHTML = pairingView();
  const form = $<HTMLFormElement>("kh-pair-form")!;
  const input = $<HTMLInputElement>("kh-code")!;
  const error = $("kh-pair-error")!;
  input.addEventListener("input", () => {
    input.value = input.value.replace(/[^0-9]/g, "").slice(0, 6);
  });
  input.focus();
  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    const code = input.value.trim();
    if (code.length !== 6) {
      error.textContent = "Enter 6-digit code";
      return;
    }
    error.textContent = "";
    try {
      const response = await fetch("/remote-api/auth", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ passcode: code }),
      });
      if (response.ok) {
        const answer = await readJson(response);
        if (typeof answer.token === "string") writeKey(KEYS.token, answer.token);
        reloadPage();
      } else if (response.status === 429) {
        error.textContent = await response.text();
      } else {
        error.textContent = "Invalid access code";
      }
    } catch {
      error.textContent = "Connection failed";
    }
  });
}

// ---------------------------------------------------------------- chat store

function storeShown(): void {
  if (!s.chat) return;
  s.chat.msgs = [...s.messages];
  s.chat.title = derivedTitle(s.chat);
  saveChats(s.chats);
}

function newChat(mode: ChatMode): void {
  storeShown();
  const chat = makeChat(mode, s.model);
  s.chats.unshift(chat);
  s.chat = chat;
  s.messages = [];
  s.pending = [];
  saveChats(s.chats);
  writeKey(KEYS.currentChat, chat.id);
}

function openChat(id: string): void {
  const chat = s.chats.find((c) => c.id === id);
  if (!chat) return;
  storeShown();
  s.chat = chat;
  s.messages = [...chat.msgs];
  s.pending = [];
  writeKey(KEYS.currentChat, chat.id);
}

function deleteChat(id: string): void {
  s.chats = s.chats.filter((c) => c.id !== id);
  if (s.chat.id === id) {
    const next = s.chats[0];
    if (next) {
      s.chat = next;
      s.messages = [...next.msgs];
      writeKey(KEYS.currentChat, next.id);
    } else {
      s.chat = null as unknown as Chat;
      newChat("kh");
      return;
    }
  }
  saveChats(s.chats);
}

// ---------------------------------------------------------------- the shell

function renderShell(): void {
  app().innerHTML = `<div class="shell">
  <header id="kh-header"></header>
  <section id="kh-chat" class="chat"></section>
  <footer class="inputbar">
    <div id="kh-previews" class="previews"></div>
    <div class="inputrow">
      <button id="kh-attach" class="iconbtn" aria-label="Attach images">${ICONS.attach}</button>
      <input id="kh-file" type="file" accept="image/*" multiple hidden>
      <textarea id="kh-input" rows="1"></textarea>
      <button id="kh-send" class="sendbtn"></button>
    </div>
  </footer>
  <div id="kh-drawer-root"></div>
  <div id="kh-sheet-root"></div>
</div>`;
  const input = $<HTMLTextAreaElement>("kh-input")!;
  input.addEventListener("input", () => growInput(input));
  input.addEventListener("keydown", (event) => {
    if (event.key === "Enter" && !event.shiftKey && !event.isComposing) {
      event.preventDefault();
      void send();
    }
  });
  $("kh-attach")!.addEventListener("click", () => $<HTMLInputElement>("kh-file")!.click());
  $<HTMLInputElement>("kh-file")!.addEventListener("change", (event) => {
    const files = [...((event.target as HTMLInputElement).files ?? [])];
    (event.target as HTMLInputElement).value = "";
    void addAttachments(files);
  });
  $("kh-send")!.addEventListener("click", () => (busy() ? stop() : void send()));
  app().addEventListener("click", onClick);
  watchKeyboard();
  render();
}

function growInput(input: HTMLTextAreaElement): void {
  input.style.height = "auto";
  input.style.height = Math.min(input.scrollHeight, 220) + "px";
}

function watchKeyboard(): void {
  const viewport = window.visualViewport;
  if (!viewport) return;
  const update = () => {
    const height = Math.max(0, window.innerHeight - viewport.height - viewport.offsetTop);
    document.documentElement.style.setProperty("--kb-height", height + "px");
    if (height > 0) scrollToEnd();
  };
  viewport.addEventListener("resize", update);
  viewport.addEventListener("scroll", update);
}

function scrollToEnd(): void {
  const chat = $("kh-chat");
  if (chat) chat.scrollTop = chat.scrollHeight;
}

function render(): void {
  const header = $("kh-header");
  if (!header) return;
  const chat = s.chat;
  const coding = chat.mode === "codex";
  const modeTag = coding ? `<span class="mode-tag">Code</span>` : chat.agentEnabled ? `<span class="mode-tag">Agent</span>` : "";
  const agentButton = coding
    ? ""
    : s.agentRunning
      ? `<button class="pill stop" data-act="agent-stop" title="Agent mode (native tool calling)">Stop agent</button>`
      : `<button class="pill${chat.agentEnabled ? " active" : ""}" data-act="agent-toggle" title="Agent mode (native tool calling)">Agent</button>`;
  const pluginsActive = chat.caveman !== "off" || chat.personaEnabled;
  header.innerHTML = `<button class="iconbtn" data-act="drawer-open" aria-label="Menu">${ICONS.menu}</button>
<span class="brand" aria-label="Velto AI">${mark(22)}</span>${modeTag}
<button class="model-badge" data-act="models">${escapeHtml(s.model || "Select model")}</button>
${agentButton}<button class="iconbtn${pluginsActive ? " active" : ""}" data-act="plugins" aria-label="Plugins">${ICONS.plug}</button>`;

  $("kh-chat")!.innerHTML = conversation({
    chat,
    messages: s.messages,
    model: s.model,
    busy: busy(),
    editingId: s.editingId,
    plan: s.plans.get(chat.id),
    codes: s.codes,
  });

  $("kh-previews")!.innerHTML = s.pending
    .map(
      (image, index) =>
        `<div class="preview"><img alt="${escapeAttr(image.name)}" src="data:${escapeAttr(image.mimeType)};base64,${image.data}"><button data-act="unattach" data-index="${index}" aria-label="Remove image">${ICONS.close}</button></div>`,
    )
    .join("");
  const input = $<HTMLTextAreaElement>("kh-input")!;
  input.placeholder = chat.agentEnabled ? "Give the agent a goal…" : "Message...";
  const sendButton = $("kh-send")!;
  sendButton.innerHTML = busy() ? ICONS.stop : ICONS.send;
  sendButton.setAttribute("aria-label", busy() ? "Stop" : "Send");
  sendButton.title = busy() ? "Stop" : "Send";
  sendButton.classList.toggle("stop", busy());

  renderDrawer();
  renderSheet();
  scrollToEnd();
}

function renderDrawer(): void {
  const root = $("kh-drawer-root")!;
  if (!s.drawerOpen) {
    root.innerHTML = "";
    return;
  }
  const chats = s.chats.length
    ? s.chats
        .map(
          (c) => `<li class="${c.id === s.chat.id ? "current" : ""}"><button class="chat-row" data-act="open-chat" data-id="${c.id}">${c.mode === "codex" ? ICONS.code : ICONS.chat}<span class="chat-title">${escapeHtml(c.title || "Untitled")}</span>${c.mode === "codex" ? `<span class="tag">code</span>` : ""}</button><button class="iconbtn" data-act="delete-chat" data-id="${c.id}" aria-label="Delete chat">${ICONS.trash}</button></li>`,
        )
        .join("")
    : `<li class="empty">No chats yet</li>`;
  root.innerHTML = `<div class="backdrop" data-act="drawer-close"></div><nav class="drawer" id="kh-drawer">
<div class="drawer-head">${mark(18)}<span>Velto AI</span><button class="iconbtn" data-act="drawer-close" aria-label="Close">${ICONS.close}</button></div>
<div class="drawer-new"><button data-act="new-chat">${ICONS.chat}Chat</button><button data-act="new-code">${ICONS.code}Code</button></div>
<h3>Chats</h3><ul class="chat-list">${chats}</ul>
<div class="drawer-foot"><button data-act="settings" class="${s.settingsMarked ? "marked" : ""}">${ICONS.gear}Settings</button><button data-act="disconnect">Disconnect</button></div>
</nav>`;
}

function sheetFrame(title: string, body: string, extraClass = ""): string {
  return `<div class="backdrop" data-act="sheet-close"></div><div class="sheet ${extraClass}" role="dialog" aria-label="${escapeAttr(title)}"><div class="sheet-head"><h2>${escapeHtml(title)}</h2><button class="iconbtn" data-act="sheet-close" aria-label="Close">${ICONS.close}</button></div><div class="sheet-body">${body}</div></div>`;
}

function renderSheet(): void {
  const root = $("kh-sheet-root")!;
  switch (s.sheet) {
    case null:
      root.innerHTML = "";
      return;
    case "models":
      root.innerHTML = sheetFrame(
        "Select Model",
        s.models.length
          ? `<ul class="options">${s.models
              .map((m) => `<li><button data-act="pick-model" data-model="${escapeAttr(m)}">${m === s.model ? ICONS.check : ""}<span>${escapeHtml(m)}</span></button></li>`)
              .join("")}</ul>`
          : `<p class="note">No models found. Make sure your desktop backend is running with a model loaded.</p>`,
      );
      return;
    case "plugins":
      root.innerHTML = sheetFrame("Plugins", pluginsBody());
      return;
    case "settings":
      root.innerHTML = sheetFrame("Settings", s.sheetHtml);
      return;
    case "preview":
      root.innerHTML = sheetFrame(
        "HTML Preview",
        `<div class="preview-actions"><button data-act="preview-tab">Open in new tab</button></div><iframe id="kh-preview-frame" sandbox="allow-scripts" referrerpolicy="no-referrer" title="HTML Preview"></iframe>`,
        "full",
      );
      fillPreviewFrame($<HTMLIFrameElement>("kh-preview-frame")!, s.previewDoc);
      return;
  }
}

function fillPreviewFrame(frame: HTMLIFrameElement, doc: string): void {
  try {
    frame.srcdoc = doc;
  } catch {
    frame.src = "data:text/html;base64," + base64Utf8(doc);
  }
}

function base64Utf8(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = "";
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary);
}

const capital = (text: string) => text[0].toUpperCase() + text.slice(1);

function pluginsBody(): string {
  const chat = s.chat;
  const levels: Brevity[] = ["off", "lite", "full", "ultra"];
  const chips = levels
    .map((level) => `<button class="chip${chat.caveman === level ? " active" : ""}" data-act="caveman" data-level="${level}">${capital(level)}</button>`)
    .join("");
  const persona = personaById(chat.personaId);
  const personaList = PERSONAS.map(
    (p) => `<li><button data-act="persona" data-id="${p.id}">${p.id === chat.personaId ? ICONS.check : ""}<span>${escapeHtml(p.label)}</span></button></li>`,
  ).join("");
  return `<div class="plugin">
  <button class="plugin-row" data-act="plugin-section" data-section="caveman"><span>Caveman Mode</span><span class="value">${chat.caveman === "off" ? "" : capital(chat.caveman)}</span></button>
  ${s.pluginsOpen.caveman ? `<div class="chips">${chips}</div>` : ""}
</div>
<div class="plugin">
  <div class="plugin-row"><button class="plugin-title" data-act="plugin-section" data-section="persona">Persona <span class="value">${chat.personaEnabled ? escapeHtml(persona.label) : ""}</span></button>
  <label class="switch"><input type="checkbox" data-act="persona-switch" ${chat.personaEnabled ? "checked" : ""} aria-label="Persona"><span></span></label></div>
  ${s.pluginsOpen.persona ? `<p class="note">Persona changes on this device stay here. They do not sync back to the desktop.</p><ul class="options">${personaList}</ul>` : ""}
</div>`;
}

async function openSettings(): Promise<void> {
  s.sheet = "settings";
  s.sheetHtml = `<p class="note">Loading…</p>`;
  render();
  try {
    const response = await authed("/remote-api/permissions");
    if (response.status === 401) {
      clearAuthAndReload();
      return;
    }
    if (!response.ok) throw new Error("HTTP " + response.status);
    const permissions = await readJson(response);
    const rows = PERMISSION_ROWS.map(
      ([key, label, description]) =>
        `<div class="perm-row"><div><div class="perm-label">${label}</div><div class="perm-desc">${description}</div></div><label class="switch"><input type="checkbox" disabled ${permissions[key] === true ? "checked" : ""} aria-label="${label}"><span></span></label></div>`,
    ).join("");
    s.sheetHtml = `<h3>Remote Permissions</h3><p class="note">What this session is allowed to do on the desktop. Set on the desktop, in Settings → Remote Access — a phone cannot grant itself access.</p>${rows}`;
  } catch (error) {
    s.sheetHtml = `<p class="error">${escapeHtml("Failed to load: " + (error instanceof Error ? error.message : String(error)))}</p>`;
  }
  if (s.sheet === "settings") render();
}

// ---------------------------------------------------------------- clicks

function onClick(event: Event): void {
  const target = (event.target as HTMLElement).closest<HTMLElement>("[data-act]");
  if (!target) return;
  const act = target.dataset.act!;
  const chat = s.chat;
  switch (act) {
    case "reload":
      reloadPage();
      return;
    case "drawer-open":
      s.drawerOpen = true;
      break;
    case "drawer-close":
      s.drawerOpen = false;
      break;
    case "new-chat":
    case "new-code":
      if (busy()) return;
      newChat(act === "new-code" ? "codex" : "kh");
      s.drawerOpen = false;
      break;
    case "open-chat":
      if (busy()) return;
      openChat(target.dataset.id!);
      s.drawerOpen = false;
      break;
    case "delete-chat":
      if (busy()) return;
      deleteChat(target.dataset.id!);
      break;
    case "disconnect":
      removeKey(KEYS.token);
      reloadPage();
      return;
    case "settings":
      s.drawerOpen = false;
      s.settingsMarked = false;
      void openSettings();
      return;
    case "models":
      s.sheet = "models";
      break;
    case "pick-model":
      s.model = target.dataset.model!;
      writeKey(KEYS.model, s.model);
      s.sheet = null;
      break;
    case "plugins":
      s.sheet = "plugins";
      s.pluginsOpen = { caveman: false, persona: false };
      break;
    case "plugin-section": {
      const section = target.dataset.section as "caveman" | "persona";
      s.pluginsOpen[section] = !s.pluginsOpen[section];
      break;
    }
    case "caveman":
      chat.caveman = target.dataset.level as Brevity;
      storeShown();
      break;
    case "persona-switch":
      chat.personaEnabled = (target as HTMLInputElement).checked;
      if (chat.personaEnabled && chat.personaId === "unrestricted") s.pluginsOpen.persona = true;
      storeShown();
      break;
    case "persona":
      chat.personaId = target.dataset.id!;
      chat.personaEnabled = true;
      storeShown();
      break;
    case "sheet-close":
      s.sheet = null;
      break;
    case "agent-toggle":
      chat.agentEnabled = !chat.agentEnabled;
      storeShown();
      break;
    case "agent-stop":
      stop();
      return;
    case "unattach":
      s.pending.splice(Number(target.dataset.index), 1);
      break;
    case "copy": {
      const message = s.messages.find((m) => m.id === target.dataset.msg);
      if (message) copyText(message.content);
      return;
    }
    case "copy-code": {
      const block = s.codes.source.get(target.dataset.key!);
      if (block) copyText(block.code);
      return;
    }
    case "toggle-code": {
      const key = target.dataset.key!;
      s.codes.open.set(key, !s.codes.open.get(key));
      break;
    }
    case "preview": {
      const block = s.codes.source.get(target.dataset.key!);
      if (!block) return;
      s.previewDoc = previewDocument(block.code);
      s.sheet = "preview";
      break;
    }
    case "preview-tab":
      openPreviewTab(s.previewDoc);
      return;
    case "card": {
      const message = s.messages.find((m) => m.id === target.dataset.msg);
      const card = message?.agentSteps[Number(target.dataset.index)];
      if (!card) return;
      const open = !card.open;
      for (const other of message!.agentSteps) other.open = false;
      card.open = open;
      break;
    }
    case "edit":
      if (busy()) return;
      s.editingId = target.dataset.msg!;
      break;
    case "edit-cancel":
      s.editingId = null;
      break;
    case "edit-save": {
      const text = ($<HTMLTextAreaElement>("kh-edit")?.value ?? "").trim();
      const id = target.dataset.msg!;
      s.editingId = null;
      if (!text || busy()) break;
      const at = s.messages.findIndex((m) => m.id === id);
      if (at < 0) break;
      s.messages.splice(at);
      void send(text, []);
      return;
    }
    case "regenerate": {
      if (busy()) return;
      const at = s.messages.findIndex((m) => m.id === target.dataset.msg);
      const before = s.messages[at - 1];
      if (at < 1 || before.role !== "user") return;
      s.messages.splice(at - 1);
      void send(before.content, []);
      return;
    }
    default:
      return;
  }
  render();
}

function copyText(text: string): void {
  navigator.clipboard?.writeText(text).catch(() => {});
}

// The document runs only inside a frame sandboxed to scripts: the new tab's
// own page has no script and no access to this page's storage.
function openPreviewTab(doc: string): void {
  const wrapper = `<!DOCTYPE html><html><head><meta charset="utf-8"><meta name="referrer" content="no-referrer"><title>HTML Preview</title><style>html,body{margin:0;height:100%}iframe{border:0;width:100%;height:100%}</style></head><body><iframe sandbox="allow-scripts" referrerpolicy="no-referrer" srcdoc="${escapeAttr(doc)}"></iframe></body></html>`;
  const url = URL.createObjectURL(new Blob([wrapper], { type: "text/html" }));
  window.open(url, "_blank", "noopener,noreferrer");
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

// ---------------------------------------------------------------- attachments

function readImage(file: File): Promise<StoredImage> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result);
      resolve({ data: url.slice(url.indexOf(",") + 1), mimeType: file.type || "image/png", name: file.name || "image.png" });
    };
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

async function addAttachments(files: File[]): Promise<void> {
  const images = files.filter((f) => f.type.startsWith("image/"));
  for (const file of images) {
    if (s.pending.length >= MAX_ATTACHMENTS) break;
    try {
      s.pending.push(await readImage(file));
    } catch {
      // An unreadable file is skipped.
    }
  }
  s.pending = s.pending.slice(0, MAX_ATTACHMENTS);
  render();
}

// ---------------------------------------------------------------- sending

function postChatEvent(role: "user" | "assistant", text: string): void {
  if (!shouldMirror(role, text) || !s.chat) return;
  const chat = s.chat;
  fetch("/remote-api/chat-event", {
    method: "POST",
    headers: { "Content-Type": "application/json", Authorization: "Bearer " + currentToken() },
    body: JSON.stringify({
      role,
      content: text,
      model: s.model || "",
      mode: chat.mode === "codex" ? "codex" : "kh",
      chat_id: chat.id,
      chat_title: chat.title,
    }),
  }).catch(() => {});
}

function systemPrompt(): string {
  const chat = s.chat;
  return buildSystemPrompt({
    brevity: chat.caveman,
    personaOn: chat.personaEnabled,
    personaPrompt: personaById(chat.personaId).prompt,
    agentOn: chat.agentEnabled,
    codingChat: chat.mode === "codex",
    desktopPrompt: s.systemPrompt,
    platformLine: s.platformLine,
    clockLine: hostClockLine(),
    agentPrompt: AGENT_PROMPT,
    codexPrompt: CODEX_PROMPT,
  });
}

function stop(): void {
  if (s.streaming) s.abort?.abort();
  if (s.agentRunning) s.stopFlag = true;
}

async function send(override?: string, images?: StoredImage[]): Promise<void> {
  const input = $<HTMLTextAreaElement>("kh-input")!;
  const text = (override ?? input.value).trim();
  const attached = images ?? [...s.pending];
  if ((!text && attached.length === 0) || busy()) return;
  if (!s.model) {
    s.sheet = "models";
    render();
    return;
  }
  const user = makeMessage("user", text);
  if (attached.length) user.images = attached;
  const assistant = makeMessage("assistant", "");
  s.messages.push(user, assistant);
  if (override === undefined) {
    input.value = "";
    input.style.height = "";
  }
  s.pending = [];
  // The title comes from the first message at once, for the mirror.
  s.chat.title = derivedTitle({ ...s.chat, msgs: s.messages });
  postChatEvent("user", text);
  const chat = s.chat;
  if (chat.mode === "codex" || chat.agentEnabled) {
    await runAgent(assistant);
    return;
  }
  await streamPlain(assistant);
}

async function streamPlain(assistant: Message): Promise<void> {
  const chat = s.chat;
  const earlier = s.messages.slice(0, -1);
  const body: Record<string, unknown> = {
    model: s.model,
    messages: requestMessages(
      systemPrompt(),
      earlier.map((m) => ({ role: m.role, content: m.content, images: m.images?.map((i) => i.data) })),
      chat.caveman,
    ),
    stream: true,
    options: { num_predict: 16384 },
  };
  const think = thinkFlag(s.model);
  if (think !== undefined) body.think = think;
  s.streaming = true;
  s.abort = new AbortController();
  render();
  let mirror = false;
  try {
    let response = await postJson("/api/chat", body, s.abort.signal);
    if (response.status === 400 && "think" in body) {
      delete body.think;
      response = await postJson("/api/chat", body, s.abort.signal);
      mirror = await readStream(response, assistant);
    } else if (response.status === 401) {
      const lastUser = [...earlier].reverse().find((m) => m.role === "user");
      if (lastUser?.content) writeKey(KEYS.draft, lastUser.content);
      clearAuthAndReload();
      return;
    } else if (isRevoked(response)) {
      assistant.content = REVOKED_TEXT;
    } else if (!response.ok) {
      assistant.content = "Error: HTTP " + response.status;
    } else {
      mirror = await readStream(response, assistant);
    }
  } catch {
    if (!s.abort?.signal.aborted) assistant.content = "Connection error";
  }
  if (mirror && assistant.content) postChatEvent("assistant", assistant.content);
  s.streaming = false;
  s.abort = null;
  storeShown();
  render();
}

// Reads an NDJSON answer into the message; true when it ended normally.
async function readStream(response: Response, assistant: Message): Promise<boolean> {
  if (!response.body) return false;
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  const filter = new ThinkFilter();
  let rest = "";
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      rest += decoder.decode(value, { stream: true });
      const lines = rest.split("\n");
      rest = lines.pop() ?? "";
      for (const line of lines) feedLine(line, filter);
      assistant.content = stripNonCanonicalTags(filter.text);
      render();
    }
    rest += decoder.decode();
    feedLine(rest, filter);
  } catch {
    assistant.content = stripNonCanonicalTags(filter.text);
    return false;
  }
  assistant.content = stripNonCanonicalTags(filter.text).trim();
  return true;
}

function feedLine(line: string, filter: ThinkFilter): void {
  const trimmed = line.trim();
  if (!trimmed) return;
  try {
    const parsed = JSON.parse(trimmed) as { message?: { content?: unknown } };
    const content = parsed?.message?.content;
    if (typeof content === "string" && content) filter.pushChunkContent(content);
  } catch {
    // Not a JSON line: skipped.
  }
}

async function runAgent(assistant: Message): Promise<void> {
  const chat = s.chat;
  const coding = chat.mode === "codex";
  s.agentRunning = true;
  s.stopFlag = false;
  render();
  const outcome = await runToolLoop({
    model: s.model,
    chatId: chat.id,
    brevity: chat.caveman,
    label: coding ? "Coding Agent" : "Agent",
    tools: coding ? CODEX_TOOLS : AGENT_TOOLS,
    systemPrompt: systemPrompt(),
    earlier: s.messages.slice(0, -1),
    assistant,
    stopped: () => s.stopFlag,
    render,
    onUnauthorized: () => {
      const lastUser = [...s.messages].reverse().find((m) => m.role === "user" && !m.hidden);
      if (lastUser?.content) writeKey(KEYS.draft, lastUser.content);
      clearAuthAndReload();
    },
    onPermission: () => {
      s.settingsMarked = true;
    },
    setPlan: (plan) => {
      if (plan.length) s.plans.set(chat.id, plan);
      else s.plans.delete(chat.id);
      render();
    },
  });
  s.agentRunning = false;
  s.stopFlag = false;
  const at = s.messages.indexOf(assistant);
  const hidden = outcome.hidden.map((h) => {
    const message = makeMessage(h.role === "system" ? "user" : h.role, h.content);
    message.hidden = true;
    if (h.tool_calls) message.tool_calls = h.tool_calls;
    return message;
  });
  if (at >= 0) s.messages.splice(at, 0, ...hidden);
  let answer = outcome.answer ?? "";
  if (!answer && !assistant.content) {
    answer = fallbackSummary(assistant.agentSteps);
  }
  if (answer) assistant.content = answer;
  postChatEvent("assistant", assistant.content);
  storeShown();
  render();
}
