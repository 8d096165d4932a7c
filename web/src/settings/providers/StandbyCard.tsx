// The server waiting beside the openai slot's occupant: hand the slot back,
// keep both side by side, or forget it.
import type { DisplacedServer, ProviderConfig } from "../../providers";
import { cardLabel, standbyNote } from "./card_rules";
import { Badge, BUTTON, TwoClickButton } from "./CardParts";
import { forgetStandby, runSideBySide, swapSlotBack } from "./slot_actions";
import { forgetEntryTooltip, standbyOccupantOffNote, standbySwitchedOffNote, standbyTakenOverNote } from "./texts";
import type { ProviderCards } from "./use_provider_cards";

const NOTES = {
  "switched-off": standbySwitchedOffNote,
  "taken-over": standbyTakenOverNote,
  "occupant-off": standbyOccupantOffNote,
} as const;

export function StandbyCard({ slot, displaced, cards }: { slot: ProviderConfig; displaced: DisplacedServer; cards: ProviderCards }) {
  const occupant = cardLabel(slot);
  const opened = (card: string | null) => {
    if (!card) return;
    cards.setIdle(card);
    cards.openCard(card);
  };
  return (
    <div data-testid="standby-card" data-card={displaced.name} className="space-y-2 rounded-md border border-dashed border-[var(--kh-border,#8884)] p-3">
      <div className="flex flex-wrap items-center gap-2">
        <span className="font-medium">{displaced.name}</span>
        <Badge>{displaced.disabledByUser ? "DISABLED" : "STANDBY"}</Badge>
        <span className="flex-1" />
        {!displaced.managed && <TwoClickButton label="Remove" tooltip={forgetEntryTooltip(displaced.name)} onConfirm={forgetStandby} />}
        {(!displaced.managed || !slot.managed) && (
          <button type="button" className={BUTTON} onClick={() => void runSideBySide().then(opened)}>
            Run side by side
          </button>
        )}
        <button type="button" className={BUTTON} onClick={() => void swapSlotBack().then(opened)}>
          Enable
        </button>
      </div>
      <p className="text-xs opacity-70">{NOTES[standbyNote(slot, displaced)](displaced.name, occupant)}</p>
    </div>
  );
}
