// What an OpenAI-compatible server tells about itself: five probes of its
// root address, asked together, kept 300,000 ms per base URL. A probe that
// fails is remembered as absent.
import { ensureProxyAllowsHost, hostnameOf, localFetch } from "../bridge/backend";

export const PROBE_TIMEOUT_MS = 2_500;
export const FACTS_TTL_MS = 300_000;

export interface ServerFacts {
  koboldVersion: unknown;
  lmsV1Models: unknown;
  props: unknown;
  models: unknown;
  kobold: unknown;
}

const FACT_PATHS: Record<keyof ServerFacts, string> = {
  koboldVersion: "/api/extra/version",
  lmsV1Models: "/api/v1/models",
  props: "/props",
  models: "/v1/models",
  kobold: "/api/extra/true_max_context_length",
};

// The base URL without trailing slashes and without a trailing "/v1".
export function serverRoot(baseUrl: string): string {
  return String(baseUrl ?? "")
    .trim()
    .replace(/\/+$/, "")
    .replace(/\/v1$/i, "");
}

export function trimBase(baseUrl: string): string {
  return String(baseUrl ?? "").trim().replace(/\/+$/, "");
}

// Probes asked together share one registration of their host with the proxy.
const registering = new Map<string, Promise<void>>();
function allowHost(url: string): Promise<void> {
  const host = hostnameOf(url);
  const running = registering.get(host);
  if (running) return running;
  const registration = ensureProxyAllowsHost(url).finally(() => registering.delete(host));
  registering.set(host, registration);
  return registration;
}

// One GET with the provider's headers; the JSON answer, or null.
export async function probeJson(url: string, headers?: Record<string, string>): Promise<unknown> {
  try {
    // A LAN host must be known to the backend's proxy before it is asked.
    await allowHost(url);
    const response = await localFetch(url, { headers, timeoutMs: PROBE_TIMEOUT_MS });
    if (!response.ok) return null;
    return await response.json();
  } catch {
    return null;
  }
}

interface CachedFacts {
  time: number;
  facts: Promise<ServerFacts>;
}
const factsCache = new Map<string, CachedFacts>();

export function getServerFacts(baseUrl: string, headers?: Record<string, string>): Promise<ServerFacts> {
  const key = trimBase(baseUrl);
  const cached = factsCache.get(key);
  if (cached && Date.now() - cached.time < FACTS_TTL_MS) return cached.facts;
  const root = serverRoot(baseUrl);
  const names = Object.keys(FACT_PATHS) as (keyof ServerFacts)[];
  const facts = Promise.all(names.map((name) => probeJson(root + FACT_PATHS[name], headers))).then((values) => {
    const record = {} as ServerFacts;
    names.forEach((name, index) => (record[name] = values[index]));
    return record;
  });
  factsCache.set(key, { time: Date.now(), facts });
  return facts;
}

// Shared by all probe caches of the providers: time-stamped values.
export class TimedCache<T> {
  private entries = new Map<string, { time: number; value: T }>();
  constructor(private ttlMs: number = FACTS_TTL_MS) {}
  get(key: string): T | undefined {
    const entry = this.entries.get(key);
    if (!entry) return undefined;
    if (Date.now() - entry.time >= this.ttlMs) {
      this.entries.delete(key);
      return undefined;
    }
    return entry.value;
  }
  set(key: string, value: T): void {
    this.entries.set(key, { time: Date.now(), value });
  }
  clear(): void {
    this.entries.clear();
  }
}

const resetters = new Set<() => void>();
export function onProbeCachesReset(reset: () => void): void {
  resetters.add(reset);
}
export function clearProbeCaches(): void {
  factsCache.clear();
  for (const reset of resetters) reset();
}
