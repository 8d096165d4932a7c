// The pet in the App: the paw button (its home spot), the pet dialog, the
// roaming sprite, the quip bubbles and the chat companion. All of it is off
// while the pet is switched off.
import { useEffect, useMemo, useState } from "react";
import { createPortal } from "react-dom";
import { PawPrint } from "lucide-react";
import { OPEN_PET_EVENT } from "../app/events";
import { useChatStore } from "../chat/store";
import { useSettingsStore } from "../stores/settings_store";
import { Companion } from "./Companion";
import { PetDialog } from "./PetDialog";
import { RoamingSprite } from "./RoamingSprite";
import { PET_EVENTS, isAway } from "./frames";
import { petComments } from "./predicates";
import { MOOD_COLOURS, type QuipMood } from "./logic/quips";
import { QuipBrain, loadQuips } from "./quip_brain";

export function PetHost() {
  const enabled = useSettingsStore((state) => (state.settings as { petEnabled?: boolean }).petEnabled !== false);
  const [open, setOpen] = useState(false);
  const brain = useMemo(() => new QuipBrain(), []);

  useEffect(() => {
    if (!enabled) return;
    const onOpen = () => setOpen(true);
    window.addEventListener(OPEN_PET_EVENT, onOpen);
    return () => window.removeEventListener(OPEN_PET_EVENT, onOpen);
  }, [enabled]);

  if (!enabled) return null;
  return (
    <>
      <button
        type="button"
        data-pet-home
        aria-label="Velto Pet"
        title="Velto Pet"
        onClick={() => setOpen(true)}
        className="flex h-8 w-8 items-center justify-center rounded-md text-neutral-400 hover:bg-neutral-800 hover:text-neutral-100"
      >
        <PawPrint size={16} />
      </button>
      {createPortal(
        <>
          <PetDialog open={open} onClose={() => setOpen(false)} />
          <RoamingSprite dialogOpen={open} />
          <QuipBubble dialogOpen={open} brain={brain} />
          <Companion dialogOpen={open} brain={brain} />
        </>,
        document.body,
      )}
    </>
  );
}

// Remarks on what the user types, shown below the pet's home spot (or by the
// roaming sprite while it is out).
function QuipBubble({ dialogOpen, brain }: { dialogOpen: boolean; brain: QuipBrain }) {
  const [quip, setQuip] = useState<{ line: string; mood: QuipMood } | null>(null);
  const [dialogRef] = useState(() => ({ open: dialogOpen }));
  dialogRef.open = dialogOpen;

  useEffect(() => {
    let seen = "";
    const timers: number[] = [];
    const lastUserMessage = () => {
      const conversation = useChatStore.getState().getActiveConversation();
      const message = [...(conversation?.messages ?? [])].reverse().find((entry) => entry.role === "user" && !entry.hidden);
      return message ? { key: `${conversation!.id}:${message.id}`, text: message.displayContent || message.content } : null;
    };
    seen = lastUserMessage()?.key ?? "";
    const unsubscribe = useChatStore.subscribe(() => {
      const latest = lastUserMessage();
      if (!latest || latest.key === seen) return;
      seen = latest.key;
      if (!petComments()) return;
      void loadQuips().then((quips) => {
        const picked = brain.react(quips, latest.text, Date.now(), { visible: document.visibilityState === "visible", dialogOpen: dialogRef.open });
        if (!picked) return;
        timers.push(
          window.setTimeout(() => {
            const say = new CustomEvent(PET_EVENTS.say, { detail: { text: picked.line, handled: false } });
            window.dispatchEvent(say);
            if ((say.detail as { handled: boolean }).handled || isAway()) return;
            setQuip(picked);
            timers.push(window.setTimeout(() => setQuip(null), 7500));
          }, 1500 + Math.random() * 2500),
        );
      });
    });
    return () => {
      unsubscribe();
      timers.forEach((timer) => window.clearTimeout(timer));
    };
  }, [brain, dialogRef]);

  if (!quip) return null;
  const home = document.querySelector("[data-pet-home]")?.getBoundingClientRect();
  return (
    <div
      role="status"
      data-velto-quip={quip.mood}
      className="fixed z-[58] max-w-[260px] rounded-md bg-neutral-900 px-3 py-2 text-xs text-neutral-100 shadow-lg"
      style={{ top: (home?.bottom ?? 48) + 8, right: home ? Math.max(8, window.innerWidth - home.right - 8) : 16, borderLeft: `3px solid ${MOOD_COLOURS[quip.mood]}` }}
    >
      {quip.line}
    </div>
  );
}
