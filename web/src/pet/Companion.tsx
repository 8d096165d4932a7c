// The chat companion: summoned into a conversation (or the Studio page) with
// "//velto", it drifts beside the messages and now and then comments in its
// mood or in a persona chosen with "//veltopersona".
import { useEffect, useRef, useState } from "react";
import { useChatStore } from "../chat/store";
import { getProviderForModel } from "../chat/clients/registry";
import { useModelStore } from "../models";
import { useSettingsStore } from "../stores/settings_store";
import { useUiStore } from "../stores/ui_store";
import { COMPANION_CHAT_KEY, COMPANION_PERSONAS_KEY, PET_EVENTS } from "./frames";
import { lastTextMessages } from "../studio/companion";
import { petComments } from "./predicates";
import { COMMENT_LIMITS, INTENTS, companionSystemPrompt, fillPersona, parseComment, transcript, type ChatLine, type Comment } from "./companion_rules";
import { QuipBrain, loadQuips } from "./quip_brain";
import { pickQuipLine } from "./logic/quips";

export const SUMMON_TEXT = "Velto here. I'll hang out in this chat. Tap me and I'll go home.";
export const NO_COMPANION_TEXT = "Summon Velto first: type //velto, then //veltopersona.";
const COMMENT_GAP_MS = 35_000;
const SETTLE_MS = 2500;

function readPersonas(): Record<string, string> {
  try {
    const raw = JSON.parse(localStorage.getItem(COMPANION_PERSONAS_KEY) ?? "{}");
    return raw && typeof raw === "object" && !Array.isArray(raw) ? raw : {};
  } catch {
    return {};
  }
}

interface Bubble {
  text: string;
  label?: string;
  colour?: string;
}

export function Companion({ dialogOpen, brain }: { dialogOpen: boolean; brain: QuipBrain }) {
  const [chatId, setChatId] = useState<string | null>(() => localStorage.getItem(COMPANION_CHAT_KEY));
  const [bubble, setBubble] = useState<Bubble | null>(null);
  const [menu, setMenu] = useState(false);
  const [note, setNote] = useState<string | null>(null); // said without a companion in the shown chat
  const [left, setLeft] = useState(80);
  const view = useUiStore((state) => state.currentView);
  const activeId = useChatStore((state) => state.activeConversationId);
  const conversationIds = useChatStore((state) => state.conversations.map((conversation) => conversation.id).join("\n"));
  const waitingForChat = useRef(false);
  const bubbleTimer = useRef<number | undefined>(undefined);
  const noteTimer = useRef<number | undefined>(undefined);
  const lines = useRef<string[]>([]);

  const say = (next: Bubble, ms: number) => {
    setBubble(next);
    window.clearTimeout(bubbleTimer.current);
    bubbleTimer.current = window.setTimeout(() => setBubble(null), ms);
  };
  const sitIn = (id: string) => {
    localStorage.setItem(COMPANION_CHAT_KEY, id);
    setChatId(id);
    window.dispatchEvent(new Event(PET_EVENTS.recall));
    say({ text: SUMMON_TEXT }, 7000);
  };
  const leave = (words: boolean) => {
    localStorage.removeItem(COMPANION_CHAT_KEY);
    setMenu(false);
    if (words) say({ text: "See you later!" }, 2000);
    window.setTimeout(() => setChatId(null), words ? 2000 : 0);
  };

  // Summon and the persona menu.
  useEffect(() => {
    const onSummon = (event: Event) => {
      const ext = (event as CustomEvent<{ ext?: boolean }>).detail?.ext === true;
      const id = ext ? "studio" : useChatStore.getState().activeConversationId;
      if (id) sitIn(id);
      else waitingForChat.current = true;
    };
    const onPersona = (event: Event) => {
      const ext = (event as CustomEvent<{ ext?: boolean }>).detail?.ext === true;
      const shown = ext ? "studio" : useChatStore.getState().activeConversationId;
      const current = localStorage.getItem(COMPANION_CHAT_KEY);
      if (!current || current !== shown) {
        setNote(NO_COMPANION_TEXT);
        window.clearTimeout(noteTimer.current);
        noteTimer.current = window.setTimeout(() => setNote(null), 4000);
        return;
      }
      setMenu(true);
    };
    window.addEventListener(PET_EVENTS.summon, onSummon);
    window.addEventListener(PET_EVENTS.persona, onPersona);
    return () => {
      window.removeEventListener(PET_EVENTS.summon, onSummon);
      window.removeEventListener(PET_EVENTS.persona, onPersona);
    };
  }, []);

  // A summon without a chat waits for the next one.
  useEffect(() => {
    if (waitingForChat.current && activeId) {
      waitingForChat.current = false;
      sitIn(activeId);
    }
  }, [activeId]);

  // Its conversation deleted: home, and the stored chat cleared.
  useEffect(() => {
    if (chatId && chatId !== "studio" && !conversationIds.split("\n").includes(chatId)) leave(false);
  }, [chatId, conversationIds]);

  const shown = !!chatId && !dialogOpen && (chatId === "studio" ? view === "studio" : view === "chat" && activeId === chatId);

  // Drifting between the edges of the message area.
  useEffect(() => {
    if (!shown) return;
    let timer: number;
    const drift = () => {
      setLeft((current) => (current < window.innerWidth / 2 ? window.innerWidth - 120 : 80) + (Math.random() - 0.5) * 60);
      timer = window.setTimeout(drift, 5000 + Math.random() * 6000);
    };
    timer = window.setTimeout(drift, 5000 + Math.random() * 6000);
    return () => window.clearTimeout(timer);
  }, [shown]);

  // Comments on new assistant messages.
  useEffect(() => {
    if (!chatId) return;
    let settle: number | undefined;
    let lastSeen = "";
    let lastCommentAt = -Infinity;
    let busy = false;
    let studioLines: ChatLine[] = [];
    const messagesNow = (): ChatLine[] => {
      if (chatId === "studio") return studioLines;
      const conversation = useChatStore.getState().conversations.find((entry) => entry.id === chatId);
      return (conversation?.messages ?? []).filter((message) => !message.hidden).map((message) => ({ role: message.role, content: message.content }));
    };
    const considerLater = () => {
      window.clearTimeout(settle);
      settle = window.setTimeout(() => void consider(), SETTLE_MS);
    };
    const consider = async () => {
      const messages = messagesNow();
      const last = messages[messages.length - 1];
      if (!last || last.role !== "assistant" || !petComments()) return;
      const key = `${messages.length}:${last.content.slice(0, 200)}`;
      if (key === lastSeen || busy || Date.now() - lastCommentAt < COMMENT_GAP_MS) return;
      lastSeen = key;
      const quips = await loadQuips();
      const lastUser = [...messages].reverse().find((message) => message.role === "user")?.content ?? "";
      if (brain.checkSensitive(quips, lastUser, Date.now()) || brain.silenced(Date.now())) return;
      busy = true;
      lastCommentAt = Date.now();
      try {
        const comment = await askForComment(messages, brain, lines.current, chatId);
        const fallback = comment === undefined ? pickQuipLine(quips, lastUser.padEnd(12, " "), brain.nextMood(), brain.recent, Math.random) : null;
        const chosen: Comment | null = comment ?? (fallback ? { intent: "joke", say: fallback.text } : null);
        if (!chosen) return;
        lines.current = [...lines.current, chosen.say].slice(-4);
        const look = INTENTS[chosen.intent];
        say({ text: chosen.say, label: look.label, colour: look.colour }, 4500 + 55 * chosen.say.length);
      } finally {
        busy = false;
      }
    };
    const unsubscribe = chatId === "studio" ? () => {} : useChatStore.subscribe(considerLater);
    // The Studio host sends {messages}, its last text entries.
    const onExt = (event: Event) => {
      const detail = (event as CustomEvent<{ messages?: unknown } | null>).detail;
      if (!Array.isArray(detail?.messages)) return;
      studioLines = lastTextMessages(detail.messages);
      considerLater();
    };
    if (chatId === "studio") window.addEventListener(PET_EVENTS.extChat, onExt);
    return () => {
      unsubscribe();
      window.removeEventListener(PET_EVENTS.extChat, onExt);
      window.clearTimeout(settle);
    };
  }, [chatId, brain]);

  if (!chatId || !shown) {
    return note ? (
      <div role="status" data-velto-companion-note className="fixed bottom-28 left-1/2 z-[55] -translate-x-1/2 rounded-md bg-neutral-100 px-3 py-1.5 text-xs text-neutral-900 shadow">
        {note}
      </div>
    ) : null;
  }
  const personas = useSettingsStore.getState().personas;
  const choose = (id: string | null) => {
    const stored = readPersonas();
    if (id) stored[chatId] = id;
    else delete stored[chatId];
    localStorage.setItem(COMPANION_PERSONAS_KEY, JSON.stringify(stored));
    setMenu(false);
    const name = personas.find((persona) => persona.id === id)?.name;
    say({ text: id && name ? `Okay, I'm ${name} now.` : "Back to being plain old Velto." }, 4000);
  };
  return (
    <div data-velto-companion={chatId} className="fixed bottom-28 z-[55] transition-[left] duration-[4000ms] ease-in-out" style={{ left }}>
      {bubble && (
        <div role="status" className="absolute bottom-full mb-2 w-max max-w-[260px] rounded-md bg-neutral-100 px-2 py-1 text-xs text-neutral-900 shadow">
          {bubble.label && <span className="mr-1 font-semibold" style={{ color: bubble.colour }}>{bubble.label}</span>}
          <span>{bubble.text}</span>
        </div>
      )}
      {menu && (
        <div role="menu" className="absolute bottom-full mb-2 max-h-64 w-56 overflow-y-auto rounded-md border border-neutral-700 bg-neutral-900 py-1 text-xs shadow-lg">
          <button type="button" role="menuitem" className="block w-full px-3 py-1 text-left hover:bg-neutral-800" onClick={() => choose(null)}>
            Velto (just himself)
          </button>
          {personas.map((persona) => (
            <button key={persona.id} type="button" role="menuitem" className="block w-full px-3 py-1 text-left hover:bg-neutral-800" onClick={() => choose(persona.id)}>
              {persona.name}
            </button>
          ))}
        </div>
      )}
      <button type="button" aria-label="Velto, your chat companion" onClick={() => leave(true)} className="block h-14 w-14 border-0 bg-transparent p-0">
        <iframe title="Velto companion" src="/pet/index.html?mini=1" className="pointer-events-none h-14 w-14 border-0" style={{ background: "transparent" }} />
      </button>
    </div>
  );
}

// The model's comment; undefined when no model is active (a quip is used), null for silence.
async function askForComment(messages: ChatLine[], brain: QuipBrain, lastLines: string[], chatId: string): Promise<Comment | null | undefined> {
  const model = useModelStore.getState().activeModel;
  if (!model) return undefined;
  const personaId = readPersonas()[chatId];
  const persona = personaId ? useSettingsStore.getState().personas.find((entry) => entry.id === personaId) : undefined;
  const personaPrompt = persona?.prompt ? fillPersona(persona.prompt, "") : null;
  const system = companionSystemPrompt(brain.nextMood(), personaPrompt, lastLines);
  const controller = new AbortController();
  const timer = window.setTimeout(() => controller.abort(), COMMENT_LIMITS.timeoutMs);
  try {
    const { provider, modelId } = getProviderForModel(model);
    let answer = "";
    for await (const chunk of provider.chatStream(modelId, [
      { role: "system", content: system },
      { role: "user", content: transcript(messages) },
    ], { maxTokens: COMMENT_LIMITS.maxTokens, temperature: COMMENT_LIMITS.temperature, signal: controller.signal })) {
      answer += chunk.content ?? "";
      if (answer.length >= COMMENT_LIMITS.readChars) {
        controller.abort();
        break;
      }
    }
    return parseComment(answer.slice(0, COMMENT_LIMITS.readChars));
  } catch {
    return null;
  } finally {
    window.clearTimeout(timer);
  }
}
