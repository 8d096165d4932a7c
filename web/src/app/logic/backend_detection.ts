// The one-time detection of local backends and the backend chooser's
// choices, applied to the provider store.
import {
  detectLocalServers,
  isSwitchedOffByUser,
  PROVIDER_PRESETS,
  useProviderStore,
  type DetectedServer,
  type PersistedProviders,
} from "../../providers";

export const DETECTION_SESSION_KEY = "kh-backend-detection-done";

type ProviderActions = Pick<
  ReturnType<typeof useProviderStore.getState>,
  "setProviderConfig" | "addOpenAIEntry" | "setEngineOptedOut"
>;
type Providers = PersistedProviders & ProviderActions;

const providers = (): Providers => useProviderStore.getState();

export function sameAddress(a: string, b: string): boolean {
  const clean = (url: string) => String(url ?? "").trim().replace(/\/+$/, "").toLowerCase();
  return clean(a) === clean(b);
}

function knownAddress(state: PersistedProviders, baseUrl: string): boolean {
  return sameAddress(state.providers.openai.baseUrl, baseUrl) || state.openaiEntries.some((entry) => sameAddress(entry.baseUrl, baseUrl));
}

// The engine of this program is no backend "on your system".
const managedPresetIds = new Set(PROVIDER_PRESETS.filter((preset) => preset.managed).map((preset) => preset.id));
export function detectedBackends(found: readonly DetectedServer[]): DetectedServer[] {
  return found.filter((server) => !managedPresetIds.has(server.id));
}

export function engineHoldsSlot(state: PersistedProviders = providers()): boolean {
  const slot = state.providers.openai;
  return Boolean(slot.managed && slot.enabled);
}

// What detection changes by itself; answers whether the chooser should open.
export function applyDetection(found: readonly DetectedServer[], state: Providers = providers()): boolean {
  const backends = detectedBackends(found);
  if (backends.length === 0) return false;
  const slot = state.providers.openai;
  const other = backends.find((server) => server.id !== "ollama" && !knownAddress(state, server.baseUrl));
  if (other && !slot.managed) {
    state.setProviderConfig("openai", {
      name: other.name,
      baseUrl: other.baseUrl,
      isLocal: true,
      managed: false,
      ...(isSwitchedOffByUser(slot) ? {} : { enabled: true }),
    });
  }
  const ollama = backends.find((server) => server.id === "ollama");
  if (ollama) {
    const current = providers().providers.ollama;
    state.setProviderConfig("ollama", { baseUrl: ollama.baseUrl, ...(isSwitchedOffByUser(current) ? {} : { enabled: true }) });
  }
  return backends.length >= 2 && !providers().hideBackendSelector;
}

// "Use selected" of the chooser.
export function chooseBackend(server: DetectedServer, state: Providers = providers()): void {
  if (server.id === "ollama") {
    state.setProviderConfig("ollama", { enabled: true, baseUrl: server.baseUrl });
    return;
  }
  state.setProviderConfig("openai", { enabled: true, name: server.name, baseUrl: server.baseUrl, isLocal: true, managed: false });
  state.setEngineOptedOut(true);
}

// "Add all side by side": answers how many providers changed.
export function addAllBackends(found: readonly DetectedServer[], state: Providers = providers()): number {
  let changes = 0;
  for (const server of detectedBackends(found)) {
    const now = providers();
    if (server.id === "ollama") {
      const ollama = now.providers.ollama;
      if (ollama.enabled || isSwitchedOffByUser(ollama)) continue;
      state.setProviderConfig("ollama", { enabled: true, baseUrl: server.baseUrl });
      changes += 1;
      continue;
    }
    if (knownAddress(now, server.baseUrl)) continue;
    const slot = now.providers.openai;
    if (!slot.enabled && !slot.disabledByUser) {
      state.setProviderConfig("openai", { enabled: true, name: server.name, baseUrl: server.baseUrl, isLocal: true, managed: false });
      state.setEngineOptedOut(true);
    } else {
      state.addOpenAIEntry({ name: server.name, baseUrl: server.baseUrl, isLocal: true });
    }
    changes += 1;
  }
  return changes;
}

export function chooserTitle(count: number): string {
  return `${count} local backend${count === 1 ? "" : "s"} detected`;
}

export function chooserLead(backends: readonly DetectedServer[], engineSlot: boolean): string {
  if (engineSlot) return "You're already set up with the Velto Engine. Switching is optional.";
  if (backends.length === 1) return `${backends[0].name} is running on your system.`;
  return "Multiple backends running. Select your primary backend, or add all of them side by side, each with its own models.";
}

function sessionFlag(): Storage | null {
  try {
    return typeof sessionStorage === "undefined" ? null : sessionStorage;
  } catch {
    return null;
  }
}

// Runs once per window session: answers the backends for the chooser, or
// nothing when it stays closed.
export async function runBackendDetection(detect: () => Promise<DetectedServer[]> = () => detectLocalServers()): Promise<DetectedServer[] | null> {
  const session = sessionFlag();
  if (session?.getItem(DETECTION_SESSION_KEY)) return null;
  try {
    session?.setItem(DETECTION_SESSION_KEY, "1");
  } catch {
    // a session without storage detects on every load
  }
  let found: DetectedServer[];
  try {
    found = await detect();
  } catch {
    return null;
  }
  return applyDetection(found) ? detectedBackends(found) : null;
}
