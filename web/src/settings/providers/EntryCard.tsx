// The card of one added OpenAI-compatible backend.
import { useProviderStore, type OpenAIEntry } from "../../providers";
import { keyPlaceholder } from "./card_rules";
import { Badge, BUTTON, CommitField, ExtraIdsField, KeyField, StatusDot, StatusText, TwoClickButton } from "./CardParts";
import { CardActions, DisabledCard, offersStartServer } from "./ProviderCard";
import { entryCardId, refreshModels, removeEntry, setEntryEnabled } from "./slot_actions";
import { ENDPOINT_PLACEHOLDER, forgetEntryTooltip } from "./texts";
import type { ProviderCards } from "./use_provider_cards";

export function EntryCard({ entry, cards }: { entry: OpenAIEntry; cards: ProviderCards }) {
  const store = useProviderStore.getState;
  const cardId = entryCardId(entry.entryId);
  const remove = <TwoClickButton label="Remove" tooltip={forgetEntryTooltip(entry.name)} onConfirm={() => removeEntry(entry.entryId)} />;
  const enable = (on: boolean) => {
    const opened = setEntryEnabled(entry.entryId, on);
    cards.setIdle(cardId);
    if (opened) cards.openCard(opened);
  };
  if (!entry.enabled) {
    return (
      <DisabledCard label={entry.name} onEnable={() => enable(true)}>
        {remove}
      </DisabledCard>
    );
  }
  const open = cards.open === cardId;
  const status = cards.statusOf(cardId).status;
  const edited = () => {
    cards.setIdle(cardId);
    refreshModels();
  };
  return (
    <div data-testid="provider-card" data-card={entry.name} className="rounded-md border border-[var(--kh-border,#8884)]">
      <div className="flex items-center gap-2 px-3 py-2">
        <StatusDot status={status} label={entry.name} onToggle={() => enable(false)} />
        <button
          type="button"
          className="flex flex-1 items-center gap-2 text-left"
          aria-expanded={open}
          aria-controls={`provider-${cardId}-body`}
          onClick={() => cards.toggle(cardId)}
        >
          <span className="font-medium">{entry.name}</span>
          <Badge>{entry.isLocal ? "LOCAL" : "CLOUD"}</Badge>
        </button>
        <StatusText status={status} />
      </div>
      {open && (
        <div id={`provider-${cardId}-body`} className="space-y-3 border-t border-[var(--kh-border,#8884)] px-3 py-3">
          <CommitField
            label="Name"
            value={entry.name}
            onCommit={(name) => {
              if (name.trim()) store().updateOpenAIEntry(entry.entryId, { name: name.trim() });
            }}
          />
          <CommitField
            label="Endpoint"
            value={entry.baseUrl}
            placeholder={ENDPOINT_PLACEHOLDER}
            onCommit={(baseUrl) => {
              store().updateOpenAIEntry(entry.entryId, { baseUrl: baseUrl.trim() });
              edited();
            }}
          />
          <KeyField
            label={entry.isLocal ? "API Key (optional)" : "API Key"}
            value={entry.apiKey}
            placeholder={keyPlaceholder(entry)}
            onCommit={(key) => {
              store().setOpenAIEntryApiKey(entry.entryId, key);
              edited();
            }}
          />
          <ExtraIdsField baseUrl={entry.baseUrl} />
          <CardActions cards={cards} cardId={cardId} startServer={offersStartServer(cards, cardId, entry)}>
            <button type="button" className={BUTTON} onClick={() => enable(false)}>
              Disable
            </button>
            {remove}
          </CardActions>
        </div>
      )}
    </div>
  );
}
