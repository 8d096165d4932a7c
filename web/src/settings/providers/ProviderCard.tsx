// The card of one fixed provider: switched off, a name with "Enable"; on, a
// status dot, its title and badges, and when opened its fields and buttons.
import { ModelManagerLink } from "../../model_manager/ModelManagerLink";
import { useProviderStore, type ProviderConfig } from "../../providers";
import { isDesktopShell } from "../../bridge/shell";
import { displacedServer } from "../../providers/slot_handover";
import { cardLabel, isLmStudio, keyPlaceholder } from "./card_rules";
import { Badge, BUTTON, CommitField, ExtraIdsField, KeyField, StatusDot, StatusText, TwoClickButton } from "./CardParts";
import { refreshModels, removeSlotOccupant, setProviderEnabled } from "./slot_actions";
import {
  CLOUD_CARD_TEXT,
  DISABLED_NOTE,
  ENDPOINT_PLACEHOLDER,
  ENGINE_DISABLED_NOTE,
  managedCardText,
  removeOccupantTooltip,
} from "./texts";
import type { ProviderCards } from "./use_provider_cards";

export function DisabledCard({ label, note, onEnable, children }: { label: string; note?: string; onEnable: () => void; children?: React.ReactNode }) {
  return (
    <div data-testid="provider-card" data-card={label} className="space-y-2 rounded-md border border-[var(--kh-border,#8884)] p-3 opacity-80">
      <div className="flex items-center gap-2">
        <span className="font-medium">{label}</span>
        <Badge>DISABLED</Badge>
        <span className="flex-1" />
        {children}
        <button type="button" className={BUTTON} onClick={onEnable}>
          Enable
        </button>
      </div>
      {note && <p className="text-xs opacity-70">{note}</p>}
    </div>
  );
}

/** Whether LM Studio's "Start Server" is offered on a card. */
export function offersStartServer(cards: ProviderCards, cardId: string, server: { name: string; baseUrl: string }): boolean {
  const lms = cards.lmStudio;
  return Boolean(isDesktopShell() && isLmStudio(server) && lms?.lmsPresent && !lms.running && cards.statusOf(cardId).status !== "connected");
}

export function CardActions({ cards, cardId, startServer, children }: { cards: ProviderCards; cardId: string; startServer: boolean; children?: React.ReactNode }) {
  const busy = cards.busy[cardId];
  const reason = cards.statusOf(cardId).reason;
  return (
    <>
      <div className="flex flex-wrap items-center gap-2">
        <button type="button" className={BUTTON} disabled={Boolean(busy)} aria-busy={busy === "test"} onClick={() => void cards.test(cardId)}>
          Test
        </button>
        {children}
        {startServer && (
          <button type="button" className={BUTTON} disabled={Boolean(busy)} onClick={() => void cards.startServer(cardId)}>
            {busy === "start" ? "Starting…" : "Start Server"}
          </button>
        )}
      </div>
      {reason && (
        <p role="alert" className="whitespace-pre-wrap text-xs text-red-400">
          {reason}
          <ModelManagerLink text={reason} className="ml-2" />
        </p>
      )}
    </>
  );
}

export function ProviderCard({ config, cards }: { config: ProviderConfig; cards: ProviderCards }) {
  const store = useProviderStore.getState;
  const label = cardLabel(config);
  const cardId = config.id;
  const enable = async (on: boolean) => {
    const opened = await setProviderEnabled(config.id, on);
    cards.setIdle(cardId);
    if (opened) cards.openCard(opened);
  };
  if (!config.enabled) {
    return <DisabledCard label={label} note={config.managed ? ENGINE_DISABLED_NOTE : DISABLED_NOTE} onEnable={() => void enable(true)} />;
  }
  const open = cards.open === cardId;
  const status = cards.statusOf(cardId).status;
  const displaced = config.id === "openai" ? displacedServer(config) : null;
  const editable = config.id !== "re-durer" && !config.managed;
  return (
    <div data-testid="provider-card" data-card={label} className="rounded-md border border-[var(--kh-border,#8884)]">
      <div className="flex items-center gap-2 px-3 py-2">
        <StatusDot status={status} label={label} onToggle={() => void enable(false)} />
        <button
          type="button"
          className="flex flex-1 items-center gap-2 text-left"
          aria-expanded={open}
          aria-controls={`provider-${cardId}-body`}
          onClick={() => cards.toggle(cardId)}
        >
          <span className="font-medium">{label}</span>
          {config.managed && <Badge>DEFAULT</Badge>}
          <Badge>{config.isLocal ? "LOCAL" : "CLOUD"}</Badge>
        </button>
        <StatusText status={status} />
      </div>
      {open && (
        <div id={`provider-${cardId}-body`} className="space-y-3 border-t border-[var(--kh-border,#8884)] px-3 py-3">
          {config.id === "re-durer" && <p className="text-xs opacity-80">{CLOUD_CARD_TEXT}</p>}
          {config.managed && <p className="text-xs opacity-80">{managedCardText(config.baseUrl)}</p>}
          {editable && (
            <CommitField
              label="Endpoint"
              value={config.baseUrl}
              placeholder={ENDPOINT_PLACEHOLDER}
              onCommit={(baseUrl) => {
                store().setProviderConfig(config.id, { baseUrl: baseUrl.trim() });
                cards.setIdle(cardId);
                refreshModels();
              }}
            />
          )}
          {editable && !config.isLocal && (
            <KeyField label="API Key" value={config.apiKey} placeholder={keyPlaceholder(config)} onCommit={(key) => {
                store().setProviderApiKey(config.id, key);
                refreshModels();
              }} />
          )}
          {editable && config.id === "openai" && <ExtraIdsField baseUrl={config.baseUrl} />}
          <CardActions cards={cards} cardId={cardId} startServer={config.id === "openai" && offersStartServer(cards, cardId, config)}>
            <button type="button" className={BUTTON} onClick={() => void enable(false)}>
              Disable
            </button>
            {displaced && !config.managed && (
              <TwoClickButton
                label="Remove"
                tooltip={removeOccupantTooltip(label, displaced.name)}
                onConfirm={() =>
                  void removeSlotOccupant().then((opened) => {
                    cards.setIdle(cardId);
                    if (opened) cards.openCard(opened);
                  })
                }
              />
            )}
          </CardActions>
        </div>
      )}
    </div>
  );
}
