// The dialogs every view shares, opened by window events.
import { useEffect, useState } from "react";
import { CREDITS_EXHAUSTED_EVENT, COMMAND_PALETTE_EVENT, SHOW_SHORTCUTS_EVENT } from "../events";
import { BackendChooser } from "../dialogs/BackendChooser";
import { CommandPalette } from "../dialogs/CommandPalette";
import { CreditsDialog } from "../dialogs/CreditsDialog";
import { ShortcutList } from "../dialogs/ShortcutList";
import { FixupDialog } from "../../handoff/FixupDialog";
import { Slot } from "./slots";

function useWindowEvent(name: string, handler: (event: Event) => void): void {
  useEffect(() => {
    window.addEventListener(name, handler);
    return () => window.removeEventListener(name, handler);
  }, [name, handler]);
}

const opener = (set: (open: boolean) => void) => () => set(true);

export function GlobalDialogs() {
  const [palette, setPalette] = useState(false);
  const [shortcuts, setShortcuts] = useState(false);
  const [credits, setCredits] = useState<string | null>(null);
  const [onPalette] = useState(() => opener(setPalette));
  const [onShortcuts] = useState(() => opener(setShortcuts));
  const [onCredits] = useState(() => (event: Event) => {
    const reason = (event as CustomEvent<{ reason?: unknown }>).detail?.reason;
    setCredits(typeof reason === "string" ? reason : "credits");
  });
  useWindowEvent(COMMAND_PALETTE_EVENT, onPalette);
  useWindowEvent(SHOW_SHORTCUTS_EVENT, onShortcuts);
  useWindowEvent(CREDITS_EXHAUSTED_EVENT, onCredits);
  return (
    <>
      <BackendChooser />
      <Slot name="overlays" />
      <Slot name="releaseNotes" />
      <ShortcutList open={shortcuts} onClose={() => setShortcuts(false)} />
      <CommandPalette open={palette} onClose={() => setPalette(false)} />
      <CreditsDialog reason={credits} onClose={() => setCredits(null)} />
      <FixupDialog />
    </>
  );
}
