// The phone page's markup: pairing, revoked and shell views, the
// conversation, sheets and step cards, written as strings.
import { escapeAttr, escapeHtml, renderMd, type CodeBlockState } from "./markdown";
import type { PlanItem } from "./agent_rules";
import type { Chat, Message, StepCard, StoredImage } from "./store";

export const mark = (size: number): string =>
  `<svg class="kh-mark" width="${size}" height="${size}" aria-hidden="true"><use href="#kh-monogram"></use></svg>`;

const icon = (path: string): string =>
  `<svg class="icon" viewBox="0 0 24 24" width="20" height="20" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${path}</svg>`;

export const ICONS = {
  menu: icon('<path d="M4 6h16M4 12h16M4 18h16"/>'),
  close: icon('<path d="M6 6l12 12M18 6L6 18"/>'),
  attach: icon('<path d="M21 11l-9 9a5 5 0 01-7-7l9-9a3.5 3.5 0 015 5l-9 9a2 2 0 01-3-3l8-8"/>'),
  send: icon('<path d="M5 12h14M13 6l6 6-6 6"/>'),
  stop: icon('<rect x="6" y="6" width="12" height="12" rx="2"/>'),
  chat: icon('<path d="M4 5h16v11H8l-4 4z"/>'),
  code: icon('<path d="M8 7l-5 5 5 5M16 7l5 5-5 5"/>'),
  trash: icon('<path d="M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13"/>'),
  plug: icon('<path d="M9 3v5M15 3v5M6 8h12v4a6 6 0 01-12 0zM12 18v3"/>'),
  gear: icon('<circle cx="12" cy="12" r="3"/><path d="M12 2v3M12 19v3M2 12h3M19 12h3M5 5l2 2M17 17l2 2M5 19l2-2M17 7l2-2"/>'),
  agent: icon('<rect x="5" y="8" width="14" height="11" rx="3"/><path d="M12 4v4M9 13h.01M15 13h.01"/>'),
  check: icon('<path d="M5 12l5 5L19 7"/>'),
  thought: icon('<circle cx="12" cy="12" r="8"/><path d="M12 8v4l3 2"/>'),
  action: icon('<path d="M13 3L4 14h7l-1 7 9-11h-7z"/>'),
  observation: icon('<path d="M2 12s4-7 10-7 10 7 10 7-4 7-10 7S2 12 2 12z"/><circle cx="12" cy="12" r="3"/>'),
  error: icon('<circle cx="12" cy="12" r="9"/><path d="M12 7v6M12 16h.01"/>'),
  play: icon('<path d="M8 5l11 7-11 7z"/>'),
  circle: icon('<circle cx="12" cy="12" r="8"/>'),
};

export function pairingView(): string {
  return `<main class="pairing">
  ${mark(64)}
  <h1>Velto AI</h1>
  <p class="sub">Remote</p>
  <form id="kh-pair-form" novalidate>
    <label for="kh-code">Access Code</label>
    <input id="kh-code" inputmode="numeric" pattern="[0-9]*" maxlength="6" placeholder="000000" autocomplete="off" autofocus>
    <button type="submit" class="primary">Connect</button>
    <p id="kh-pair-error" class="error" role="alert"></p>
  </form>
</main>`;
}

export function revokedView(): string {
  return `<main class="revoked">
  <h2>Remote memory changed</h2>
  <p>Restart Remote Access on your desktop, then reconnect. Previously delivered data cannot be recalled.</p>
  <button class="primary" data-act="reload">Try again after restart</button>
</main>`;
}

export function cardPreview(content: string): string {
  const flat = content.replace(/\s+/g, " ").trim();
  return flat.length > 80 ? flat.slice(0, 80) + "…" : flat;
}

function cardsHtml(message: Message, codes: CodeBlockState): string {
  if (!message.agentSteps.length) return "";
  return `<div class="cards">${message.agentSteps
    .map((card: StepCard, index) => {
      const body = card.open ? `<div class="card-body">${renderMd(card.content, codes)}</div>` : "";
      return `<div class="card card-${card.type}${card.live ? " live" : ""}" data-act="card" data-msg="${message.id}" data-index="${index}">
<div class="card-head">${ICONS[card.type]}<span class="card-type">${card.type}</span><span class="card-text">${escapeHtml(cardPreview(card.content))}</span></div>${body}</div>`;
    })
    .join("")}</div>`;
}

export function planStrip(plan: PlanItem[] | undefined): string {
  if (!plan || plan.length === 0) return "";
  const done = plan.filter((item) => item.status === "completed").length;
  const items = plan
    .map((item) => {
      const sign = item.status === "completed" ? ICONS.check : item.status === "in_progress" ? ICONS.play : ICONS.circle;
      return `<li class="plan-${item.status}">${sign}<span>${escapeHtml(item.content)}</span></li>`;
    })
    .join("");
  return `<div class="plan" id="kh-plan"><div class="plan-head">PLAN ${done}/${plan.length}</div><ul>${items}</ul></div>`;
}

const imagesHtml = (images: StoredImage[] | undefined): string =>
  images?.length
    ? `<div class="msg-images">${images.map((image) => `<img alt="${escapeAttr(image.name)}" src="data:${escapeAttr(image.mimeType)};base64,${image.data}">`).join("")}</div>`
    : "";

export interface ConversationState {
  chat: Chat;
  messages: Message[];
  model: string;
  busy: boolean;
  editingId: string | null;
  plan: PlanItem[] | undefined;
  codes: CodeBlockState;
}

export function conversation(s: ConversationState): string {
  const visible = s.messages.filter((m) => !m.hidden);
  if (visible.length === 0) {
    const tag =
      s.chat.mode === "codex" ? "Coding Agent" : s.chat.agentEnabled ? "Agent Mode" : s.model ? "Ready" : "Select a model";
    return `<div class="welcome">${mark(82)}<h2>Velto AI</h2><span class="tag">${tag}</span></div>`;
  }
  const rows = visible.map((m) => {
    if (m.role === "user") {
      if (s.editingId === m.id) {
        return `<div class="msg user"><textarea id="kh-edit" class="editor">${escapeHtml(m.content)}</textarea>
<div class="actions"><button data-act="edit-cancel">Cancel</button><button class="primary" data-act="edit-save" data-msg="${m.id}">Save &amp; Resend</button></div></div>`;
      }
      const bubble = m.content ? `<div class="bubble">${escapeHtml(m.content)}</div>` : "";
      return `<div class="msg user" data-msg="${m.id}">${imagesHtml(m.images)}${bubble}
<div class="actions"><button data-act="edit" data-msg="${m.id}">Edit</button><button data-act="copy" data-msg="${m.id}">Copy</button></div></div>`;
    }
    const regenerate = s.busy ? "" : `<button data-act="regenerate" data-msg="${m.id}">Regenerate</button>`;
    const bubble = m.content ? `<div class="bubble md">${renderMd(m.content, s.codes)}</div>` : "";
    return `<div class="msg assistant" data-msg="${m.id}">${cardsHtml(m, s.codes)}${bubble}
<div class="model-name">${escapeHtml(s.model)}</div>
<div class="actions"><button data-act="copy" data-msg="${m.id}">Copy</button>${regenerate}</div></div>`;
  });
  const dots = s.busy ? `<div class="dots" aria-label="working"><span></span><span></span><span></span></div>` : "";
  return planStrip(s.plan) + rows.join("") + dots;
}
