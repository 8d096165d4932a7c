// The section's view state: each card's status and failure reason, the one
// open card, LM Studio's server status, running tests and starts, and the
// engine's own status that overrides the engine slot's card.
import { useCallback, useEffect, useRef, useState } from "react";
import { isDesktopShell } from "../../bridge/shell";
import { bundledEngineStatus } from "../../engine/engine_client";
import { FIXED_PROVIDER_IDS, useProviderStore } from "../../providers";
import { entryCardId } from "./slot_actions";
import { checkCard, checkSlotOnMount, readLmStudioStatus, startLmStudioServer, testCard, type CardCheck, type LmStudioStatus } from "./checks";
import { engineCardStatus, useEngineStatus } from "./engine_link";
import type { CardStatus } from "./texts";

export type Busy = "test" | "start";

export interface ProviderCards {
  statusOf: (cardId: string) => CardCheck;
  open: string | null;
  toggle: (cardId: string) => void;
  openCard: (cardId: string | null) => void;
  lmStudio: LmStudioStatus | null;
  busy: Record<string, Busy>;
  test: (cardId: string) => Promise<void>;
  startServer: (cardId: string) => Promise<void>;
  setIdle: (cardId: string) => void;
}

const IDLE: CardCheck = { status: "idle" };

export function useProviderCards(sleep?: (ms: number) => Promise<void>): ProviderCards {
  const slotManaged = useProviderStore((state) => Boolean(state.providers.openai?.managed));
  const slotManagedRef = useRef(slotManaged);
  slotManagedRef.current = slotManaged;
  const engine = useEngineStatus(() => !slotManagedRef.current);
  const engineRef = useRef(engine);
  engineRef.current = engine;

  const [statuses, setStatuses] = useState<Record<string, CardCheck>>({});
  const [open, setOpen] = useState<string | null>(null);
  const [lmStudio, setLmStudio] = useState<LmStudioStatus | null>(null);
  const [busy, setBusy] = useState<Record<string, Busy>>({});
  const live = useRef(true);

  const setCheck = useCallback((cardId: string, check: CardCheck) => {
    if (live.current) setStatuses((all) => ({ ...all, [cardId]: check }));
  }, []);
  const refreshLmStudio = useCallback(async () => {
    const status = await readLmStudioStatus();
    if (live.current && status) setLmStudio(status);
  }, []);
  const markBusy = (cardId: string, what: Busy | null) =>
    live.current &&
    setBusy((all) => {
      const next = { ...all };
      if (what) next[cardId] = what;
      else delete next[cardId];
      return next;
    });

  // Opening: every enabled fixed provider in turn, every enabled entry, then LM Studio.
  useEffect(() => {
    live.current = true;
    void (async () => {
      const state = useProviderStore.getState();
      for (const id of FIXED_PROVIDER_IDS) {
        const config = state.providers[id];
        if (!config?.enabled) continue;
        let status: CardStatus;
        if (id === "openai" && config.managed && isDesktopShell()) {
          const answer = await bundledEngineStatus().then(
            (status) => ({ status, geantwortet: true }),
            () => ({ status: null, geantwortet: true }),
          );
          status = await checkSlotOnMount(engineCardStatus("openai", config, answer));
        } else {
          status = await checkCard(id);
        }
        if (!live.current) return;
        setCheck(id, { status });
      }
      for (const entry of state.openaiEntries) {
        if (!entry.enabled) continue;
        const cardId = entryCardId(entry.entryId);
        setCheck(cardId, { status: await checkCard(cardId) });
        if (!live.current) return;
      }
      await refreshLmStudio();
    })();
    return () => {
      live.current = false;
    };
  }, [setCheck, refreshLmStudio]);

  const engineState = () => engineCardStatus("openai", useProviderStore.getState().providers.openai, engineRef.current);

  const test = useCallback(
    async (cardId: string) => {
      markBusy(cardId, "test");
      setCheck(cardId, IDLE);
      try {
        const result = await testCard(cardId, engineState());
        setCheck(cardId, result);
        if (cardId === "openai" && slotManagedRef.current && isDesktopShell()) {
          const status = await bundledEngineStatus().catch(() => null);
          if (live.current) engineRef.current.setStatus(status);
        }
        await refreshLmStudio();
      } finally {
        markBusy(cardId, null);
      }
    },
    [setCheck, refreshLmStudio],
  );

  const startServer = useCallback(
    async (cardId: string) => {
      markBusy(cardId, "start");
      let running = false;
      try {
        running = await startLmStudioServer(sleep);
      } catch (error) {
        setCheck(cardId, { status: "failed", reason: error instanceof Error ? error.message : String(error) });
        return;
      } finally {
        markBusy(cardId, null);
      }
      if (running) await test(cardId);
      else await refreshLmStudio();
    },
    [sleep, test, refreshLmStudio, setCheck],
  );

  const statusOf = (cardId: string): CardCheck => {
    const own = statuses[cardId] ?? IDLE;
    if (cardId !== "openai") return own;
    const override = engineCardStatus("openai", useProviderStore.getState().providers.openai, engine);
    return override ? { status: override, reason: override === "connected" ? undefined : own.reason } : own;
  };

  return {
    statusOf,
    open,
    toggle: (cardId) => setOpen((current) => (current === cardId ? null : cardId)),
    openCard: setOpen,
    lmStudio,
    busy,
    test,
    startServer,
    setIdle: (cardId) => setCheck(cardId, IDLE),
  };
}
