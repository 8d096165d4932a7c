// Finds the local servers of the presets that answer on this machine.
import { localFetch } from "../bridge/backend";
import { PROVIDER_PRESETS } from "./presets";
import type { ProviderPreset } from "./provider_types";

export const DETECT_PROBE_TIMEOUT_MS = 2_000;
export const DETECT_SERVER_TIMEOUT_MS = 2_500;

export interface DetectedServer {
  id: string;
  name: string;
  baseUrl: string;
  port: number;
}

export function probeUrlOf(preset: ProviderPreset): string {
  const base = preset.baseUrl.replace(/\/+$/, "");
  if (preset.providerId === "ollama") return base.replace(/\/v1$/, "") + "/api/tags";
  return base + "/models";
}

export function portOf(baseUrl: string): number {
  const match = /:(\d+)(?:[/?#]|$)/.exec(baseUrl.replace(/^[a-z]+:\/\//i, ""));
  return match ? Number(match[1]) : 80;
}

async function answers(url: string, timings: { probeMs: number; serverMs: number }): Promise<boolean> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const abandon = new AbortController();
  const giveUp = new Promise<boolean>((resolve) => {
    timer = setTimeout(() => {
      abandon.abort();
      resolve(false);
    }, timings.serverMs);
  });
  const probe = localFetch(url, { timeoutMs: timings.probeMs, signal: abandon.signal }).then(
    (response) => response.ok,
    () => false,
  );
  try {
    return await Promise.race([probe, giveUp]);
  } finally {
    clearTimeout(timer);
  }
}

// Probes every local preset at once; presets sharing an address share a probe.
export async function detectLocalServers(
  presets: readonly ProviderPreset[] = PROVIDER_PRESETS,
  timings = { probeMs: DETECT_PROBE_TIMEOUT_MS, serverMs: DETECT_SERVER_TIMEOUT_MS },
): Promise<DetectedServer[]> {
  const candidates = presets.filter((preset) => preset.isLocal && preset.baseUrl);
  const probes = new Map<string, Promise<boolean>>();
  for (const preset of candidates) {
    const url = probeUrlOf(preset);
    if (!probes.has(url)) probes.set(url, answers(url, timings));
  }
  const results = await Promise.all(candidates.map((preset) => probes.get(probeUrlOf(preset))!));
  return candidates
    .filter((_, index) => results[index])
    .map((preset) => ({ id: preset.id, name: preset.name, baseUrl: preset.baseUrl, port: portOf(preset.baseUrl) }));
}
