// What the provider cards need of the built-in engine: its status read now
// and every few seconds, the card status it implies, and starting it with a
// model when a test finds it down.
// NOTE for merging: web/src/engine is to export `useEngineStatus`,
// `engineCardStatus`, `startEngineWithRepair` and `NO_CHAT_MODEL_TEXT` under
// these names and shapes; once it does, this file only re-exports them.
import { useEffect, useRef, useState } from "react";
import { isDesktopShell } from "../../bridge/shell";
import { bundledEngineStatus, startBundledEngine } from "../../engine/engine_client";
import { isEmbeddingGgufName, listBundledModels } from "../../engine/bundled_models";
import type { EngineStatus } from "../../engine/engine_commands";

export const ENGINE_POLL_MS = 3_000;
const SIDECAR_GONE_EVENT = "kh-sidecar-gone";

export interface EngineStatusAnswer {
  status: EngineStatus | null;
  /** True once any answer or failure came. */
  geantwortet: boolean;
}

export interface EngineStatusHook extends EngineStatusAnswer {
  setStatus: (status: EngineStatus | null) => void;
}

/** The engine's status, read at once, every 3 s (unless `pause` says so) and when a sidecar ends. */
export function useEngineStatus(pause?: () => boolean): EngineStatusHook {
  const [answer, setAnswer] = useState<EngineStatusAnswer>({ status: null, geantwortet: false });
  const pauseRef = useRef(pause);
  pauseRef.current = pause;
  useEffect(() => {
    if (!isDesktopShell()) return;
    let live = true;
    const read = () => {
      bundledEngineStatus().then(
        (status) => live && setAnswer({ status, geantwortet: true }),
        () => live && setAnswer({ status: null, geantwortet: true }),
      );
    };
    read();
    const timer = setInterval(() => {
      if (!pauseRef.current?.()) read();
    }, ENGINE_POLL_MS);
    window.addEventListener(SIDECAR_GONE_EVENT, read);
    return () => {
      live = false;
      clearInterval(timer);
      window.removeEventListener(SIDECAR_GONE_EVENT, read);
    };
  }, []);
  return { ...answer, setStatus: (status) => setAnswer({ status, geantwortet: true }) };
}

/** The managed slot's card status once the engine answered: "connected", "stopped" or nothing. */
export function engineCardStatus(
  providerId: string,
  slot: { managed?: boolean } | null | undefined,
  answer: EngineStatusAnswer,
): "connected" | "stopped" | null {
  if (providerId !== "openai" || !slot?.managed || !answer.geantwortet) return null;
  const status = answer.status;
  if (!status?.running) return "stopped";
  return status.healthy ? "connected" : null;
}

export interface EngineRepair {
  ok: boolean;
  repaired: boolean;
  reason?: string;
}

export const NO_CHAT_MODEL_TEXT =
  "The Velto Engine is installed but has no chat model to load yet. Open Models, Get new and install one, then test again.";

function notRunningText(count: number): string {
  const installed = count === 1 ? "1 chat model is installed." : `${count} chat models are installed.`;
  return `The Velto Engine is not running. ${installed} Pick one in the chat model picker to start the engine.`;
}

function message(error: unknown): string {
  return error instanceof Error ? error.message : String(error ?? "");
}

/** Makes sure the engine runs: with `repair`, starts it on the preferred (or first) chat model. */
export async function startEngineWithRepair({ repair, preferModel }: { repair: boolean; preferModel?: string }): Promise<EngineRepair> {
  if (!isDesktopShell()) return { ok: false, repaired: false };
  const status = await bundledEngineStatus().catch(() => null);
  if (status?.running && status.healthy) return { ok: true, repaired: false };
  let files;
  try {
    files = (await listBundledModels()).filter((file) => !isEmbeddingGgufName(file.name));
  } catch (error) {
    return { ok: false, repaired: false, reason: message(error) };
  }
  if (files.length === 0) return { ok: false, repaired: false, reason: NO_CHAT_MODEL_TEXT };
  if (!repair) return { ok: false, repaired: false, reason: notRunningText(files.length) };
  const file = preferModel ? files.find((candidate) => candidate.name === preferModel) : files[0];
  if (!file) {
    return { ok: false, repaired: false, reason: `The model file "${preferModel}" is no longer in the Velto Engine's model folders.` };
  }
  try {
    await startBundledEngine(file.path);
    return { ok: true, repaired: true };
  } catch (error) {
    return { ok: false, repaired: false, reason: message(error) };
  }
}
