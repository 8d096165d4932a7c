// The built-in engine's state as views show it: a hook that keeps reading
// the engine status, the card status of the slot it holds, and the port and
// graphics-layer lines.
import { useCallback, useEffect, useRef, useState } from "react";
import { isDesktopShell } from "../bridge/shell";
import type { EngineStatus } from "./engine_commands";
import { bundledEngineStatus, ENGINE_PORT } from "./engine_client";

export const ENGINE_STATUS_POLL_MS = 3_000;

export interface EngineStatusHook {
  /** The last status read, or null before the first answer and after a failed read. */
  status: EngineStatus | null;
  /** True once any answer or failure came back. */
  geantwortet: boolean;
  setStatus: (status: EngineStatus | null) => void;
}

// Reads the engine status at once, every 3 s (a round is skipped while
// `isPaused` answers true) and whenever the window hears "kh-sidecar-gone".
// Outside the desktop shell it reads nothing.
export function useEngineStatus(isPaused?: () => boolean): EngineStatusHook {
  const [status, setStatusState] = useState<EngineStatus | null>(null);
  const [geantwortet, setGeantwortet] = useState(false);
  const pausedRef = useRef(isPaused);
  pausedRef.current = isPaused;

  const setStatus = useCallback((next: EngineStatus | null) => {
    setStatusState(next);
    setGeantwortet(true);
  }, []);

  useEffect(() => {
    if (!isDesktopShell()) return;
    let alive = true;
    let reading = false;
    const read = async (force: boolean) => {
      if (reading) return;
      if (!force && pausedRef.current?.()) return;
      reading = true;
      try {
        const answer = await bundledEngineStatus();
        if (alive) setStatus(answer ?? null);
      } catch {
        if (alive) setStatus(null);
      } finally {
        reading = false;
      }
    };
    void read(true);
    const timer = setInterval(() => void read(false), ENGINE_STATUS_POLL_MS);
    const onGone = () => void read(true);
    window.addEventListener("kh-sidecar-gone", onGone);
    return () => {
      alive = false;
      clearInterval(timer);
      window.removeEventListener("kh-sidecar-gone", onGone);
    };
  }, [setStatus]);

  return { status, geantwortet, setStatus };
}

export type EngineCardStatus = "connected" | "stopped";

interface SlotLike {
  managed?: boolean;
}

// The provider card's status while the engine holds the openai slot; null
// when the engine's state says nothing (another provider, no answer yet, or
// running but not healthy yet).
export function engineCardStatus(
  providerId: string,
  slot: SlotLike | null | undefined,
  engine: Pick<EngineStatusHook, "status" | "geantwortet">,
): EngineCardStatus | null {
  if (providerId !== "openai" || !slot?.managed || !engine.geantwortet) return null;
  const status = engine.status;
  if (!status?.running) return "stopped";
  return status.healthy ? "connected" : null;
}

function validPort(port: unknown): port is number {
  return typeof port === "number" && Number.isInteger(port) && port > 0 && port <= 65535;
}

export function enginePortLabel(status: EngineStatus | null | undefined, defaultPort: number = ENGINE_PORT): string {
  if (!status?.running) return "Engine not running";
  if (!validPort(status.port)) return "Port unknown";
  if (status.port === defaultPort) return `Port: ${status.port}`;
  return `Port: ${status.port} (${defaultPort} was taken)`;
}

// "GPU layers: …" for a running engine that reports its layers; a run on
// the processor alone says why (a garbled answer leaves a sanity note, a
// failed start does not).
export function gpuLayerLine(status: EngineStatus | null | undefined): string | null {
  if (!status?.running) return null;
  if (status.cpuOnly === true) {
    const garbled = typeof status.sanityNote === "string" && status.sanityNote.trim() !== "";
    return garbled ? "GPU layers: 0, the GPU answered unreadably" : "GPU layers: 0, the GPU start failed";
  }
  const layers = status.gpuLayers;
  if (typeof layers !== "number" || !Number.isFinite(layers)) return null;
  return `GPU layers: ${layers}`;
}
