// The Voice view's state: the voice loop's status (read every 2 s while the
// view is open), the setup's requirements and progress (read every second
// while a setup runs), and the actions on it. A failed action keeps its
// message until the next action.
import { useCallback, useEffect, useRef, useState } from "react";
import { backendCall } from "../bridge/backend";
import { errorMessage } from "../onboarding/installer_text";
import {
  readVoiceLoopRequirements,
  readVoiceLoopStatus,
  readVoiceSetup,
  type VoiceLoopRequirements,
  type VoiceLoopStatus,
  type VoiceSetup,
} from "./voice_loop";

export const STATUS_POLL_MS = 2_000;
export const SETUP_POLL_MS = 1_000;

export type VoiceLoopAction = "install" | "cancel" | "start" | "stop" | "voice" | "uninstall";

export interface VoiceLoop {
  status: VoiceLoopStatus | null;
  requirements: VoiceLoopRequirements | null;
  setup: VoiceSetup | null;
  /** Why the status or the requirements could not be read. */
  readError: string | null;
  actionError: string | null;
  busy: VoiceLoopAction | null;
  refresh: () => void;
  install: () => void;
  cancelSetup: () => void;
  start: () => void;
  stop: () => void;
  setVoice: (voice: string) => void;
  uninstall: () => void;
}

export function useVoiceLoop(): VoiceLoop {
  const [status, setStatus] = useState<VoiceLoopStatus | null>(null);
  const [requirements, setRequirements] = useState<VoiceLoopRequirements | null>(null);
  const [setup, setSetup] = useState<VoiceSetup | null>(null);
  const [readError, setReadError] = useState<string | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  const [busy, setBusy] = useState<VoiceLoopAction | null>(null);
  const live = useRef(true);

  const readStatus = useCallback(async () => {
    try {
      const next = readVoiceLoopStatus(await backendCall("voice_loop_status"));
      if (!live.current) return null;
      setStatus(next);
      setReadError(null);
      return next;
    } catch (error) {
      if (live.current) setReadError(errorMessage(error));
      return null;
    }
  }, []);

  const readRequirements = useCallback(async () => {
    try {
      const next = readVoiceLoopRequirements(await backendCall("voice_loop_requirements"));
      if (live.current) setRequirements(next);
    } catch (error) {
      if (live.current) setReadError(errorMessage(error));
    }
  }, []);

  const readSetup = useCallback(async () => {
    try {
      const next = readVoiceSetup(await backendCall("voice_loop_install_status"));
      if (live.current) setSetup(next);
      return next;
    } catch {
      return null; // no news
    }
  }, []);

  const refresh = useCallback(() => {
    void readStatus();
    void readRequirements();
    void readSetup();
  }, [readStatus, readRequirements, readSetup]);

  useEffect(() => {
    live.current = true;
    refresh();
    const timer = setInterval(() => void readStatus(), STATUS_POLL_MS);
    return () => {
      live.current = false;
      clearInterval(timer);
    };
  }, [refresh, readStatus]);

  // While a setup runs, its progress; when it ends, what is installed now.
  const setupRunning = setup?.status === "running" || status?.installing === true;
  useEffect(() => {
    if (!setupRunning) return;
    const timer = setInterval(() => {
      void readSetup().then((next) => {
        if (next && next.status !== "running") {
          void readStatus();
          void readRequirements();
        }
      });
    }, SETUP_POLL_MS);
    return () => clearInterval(timer);
  }, [setupRunning, readSetup, readStatus, readRequirements]);

  const act = useCallback(
    async (action: VoiceLoopAction, work: () => Promise<unknown>, after: () => Promise<unknown> = readStatus) => {
      setBusy(action);
      setActionError(null);
      try {
        await work();
      } catch (error) {
        if (live.current) setActionError(errorMessage(error));
      } finally {
        await after();
        if (live.current) setBusy(null);
      }
    },
    [readStatus],
  );

  return {
    status,
    requirements,
    setup,
    readError,
    actionError,
    busy,
    refresh,
    install: () =>
      void act("install", () => backendCall("voice_loop_install", {}), async () => {
        await readSetup();
        await readStatus();
      }),
    cancelSetup: () => void act("cancel", () => backendCall("voice_loop_install_cancel"), readSetup),
    start: () => void act("start", () => backendCall("voice_loop_start")),
    stop: () => void act("stop", () => backendCall("voice_loop_stop")),
    setVoice: (voice: string) =>
      void act("voice", () => backendCall("voice_loop_set_voice", { voice }), readRequirements),
    uninstall: () =>
      void act("uninstall", () => backendCall("voice_loop_uninstall"), async () => {
        await Promise.all([readStatus(), readRequirements(), readSetup()]);
      }),
  };
}
