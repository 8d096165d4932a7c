// The local API store ("kh-local-api"): the user's choices for the local
// OpenAI-compatible API (port, reach, browser origins) and, in memory, its
// state. The access token is never written to web storage: it lives in the
// system credential store ("local-api-token") and in memory; when the
// credential store cannot take it, it lasts only for this run and the user
// is told once. An older envelope that still holds a token is rewritten
// without it, and the token moves to the credential store when it is read.
import { create } from "zustand";
import { persist } from "zustand/middleware";
import { backendCall, secretGet, secretSet } from "../bridge/backend";
import { logger } from "../bridge/logger";
import { errorMessage } from "../onboarding/installer_text";
import { noticeKeyInMemory } from "../providers/hooks";
import { quotaStorage } from "../stores/quota_storage";
import { parseOrigins } from "./origins";
import { DEFAULT_LOCAL_API_PORT, startProblem } from "./port_rules";

export const LOCAL_API_STORE_KEY = "kh-local-api";
export const LOCAL_API_TOKEN_ACCOUNT = "local-api-token";

export interface PersistedLocalApi {
  port: number;
  lan: boolean;
  corsOrigins: string[];
}

export interface LocalApiState extends PersistedLocalApi {
  token: string;
  /** True while the token is held only in memory, because the credential store did not take it. */
  tokenInMemory: boolean;
  laeuft: boolean;
  adresse: string | null;
  fehler: string | null;
  setPort(port: number): void;
  setLan(lan: boolean): void;
  setCors(text: string): void;
  neuesToken(): Promise<void>;
  starten(): Promise<void>;
  stoppen(): Promise<void>;
  auffrischen(): Promise<void>;
}

// ---- the credential store ----------------------------------------------------------

// null: not known yet; false: its read failed, so tokens stay in memory.
let keyStoreAvailable: boolean | null = null;

function heldInMemory(): void {
  useLocalApiStore.setState({ tokenInMemory: true });
  noticeKeyInMemory();
}

async function writeToken(token: string): Promise<void> {
  if (keyStoreAvailable === false) {
    heldInMemory();
    return;
  }
  try {
    await secretSet(LOCAL_API_TOKEN_ACCOUNT, token);
    useLocalApiStore.setState({ tokenInMemory: false });
  } catch (error) {
    logger.warn("[local-api] the credential store did not take the token", { error: errorMessage(error) });
    heldInMemory();
  }
}

// A token found in an older envelope, held until the store exists.
let strayedToken = "";

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

export const useLocalApiStore = create<LocalApiState>()(
  persist(
    (set, get) => ({
      port: DEFAULT_LOCAL_API_PORT,
      lan: false,
      corsOrigins: [],
      token: "",
      tokenInMemory: false,
      laeuft: false,
      adresse: null,
      fehler: null,

      setPort: (port) => set({ port }),
      setLan: (lan) => set({ lan }),
      setCors: (value) => set({ corsOrigins: parseOrigins(value) }),

      async neuesToken() {
        let token: string;
        try {
          token = text(await backendCall("local_api_new_token")).trim();
        } catch (error) {
          set({ fehler: errorMessage(error) });
          return;
        }
        if (!token) return;
        set({ token, fehler: null });
        await writeToken(token);
      },

      async starten() {
        const { token, port, lan, corsOrigins } = get();
        const problem = startProblem(token, port);
        if (problem) {
          set({ fehler: problem });
          return;
        }
        try {
          const answer = (await backendCall("start_local_api", { port, lan, token, corsOrigins })) as Record<string, unknown> | null;
          set({ laeuft: true, adresse: text(answer?.address) || null, fehler: null });
        } catch (error) {
          set({ laeuft: false, fehler: errorMessage(error) });
        }
      },

      async stoppen() {
        try {
          await backendCall("stop_local_api");
        } catch {
          // stopped or not, the page shows it as stopped
        }
        set({ laeuft: false, adresse: null });
      },

      async auffrischen() {
        try {
          const answer = (await backendCall("local_api_status")) as Record<string, unknown> | null;
          const running = answer?.running === true;
          set({ laeuft: running, adresse: running ? text(answer?.address) || null : null });
        } catch {
          set({ laeuft: false, adresse: null });
        }
      },
    }),
    {
      name: LOCAL_API_STORE_KEY,
      version: 1,
      storage: quotaStorage<PersistedLocalApi>(),
      partialize: (state): PersistedLocalApi => ({ port: state.port, lan: state.lan, corsOrigins: state.corsOrigins }),
      // Envelopes of any version are read field by field below.
      migrate: (persisted) => persisted as PersistedLocalApi,
      merge: (persisted, current) => {
        const stored = (persisted ?? {}) as Record<string, unknown>;
        strayedToken = text(stored.token).trim();
        return {
          ...current,
          port: typeof stored.port === "number" && Number.isFinite(stored.port) ? stored.port : current.port,
          lan: typeof stored.lan === "boolean" ? stored.lan : current.lan,
          corsOrigins: Array.isArray(stored.corsOrigins)
            ? parseOrigins(stored.corsOrigins.filter((origin): origin is string => typeof origin === "string").join(" "))
            : current.corsOrigins,
          token: current.token || strayedToken,
        };
      },
      onRehydrateStorage: () => (state) => {
        if (!state || !strayedToken) return;
        strayedToken = "";
        // Hydration runs inside the store's creation: once the store exists,
        // write the envelope again, now without the token.
        queueMicrotask(() => useLocalApiStore.setState({ port: useLocalApiStore.getState().port }));
      },
    },
  ),
);

// Reads the token from the credential store. A stored token replaces the one
// in memory; an empty account receives the token held in memory (from an
// older envelope). When the read fails the token lasts only for this run.
export async function hydrateLocalApiToken(): Promise<void> {
  const held = useLocalApiStore.getState().token;
  let stored: unknown;
  try {
    stored = await secretGet(LOCAL_API_TOKEN_ACCOUNT);
  } catch (error) {
    keyStoreAvailable = false;
    if (held) {
      logger.warn("[local-api] no credential store for the token", { error: errorMessage(error) });
      heldInMemory();
    }
    return;
  }
  keyStoreAvailable = true;
  if (typeof stored === "string" && stored) {
    useLocalApiStore.setState({ token: stored, tokenInMemory: false });
    return;
  }
  if (held) await writeToken(held);
}

export function resetLocalApiStoreForTests(): void {
  keyStoreAvailable = null;
  strayedToken = "";
  useLocalApiStore.setState({
    port: DEFAULT_LOCAL_API_PORT,
    lan: false,
    corsOrigins: [],
    token: "",
    tokenInMemory: false,
    laeuft: false,
    adresse: null,
    fehler: null,
  });
}
