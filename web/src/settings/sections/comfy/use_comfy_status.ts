// The ComfyUI status of the section: read at once and every 5 s while the
// section is open. Every answer hands its port and host to the bridge, so
// the rest of the interface talks to the same ComfyUI. Failed reads are
// ignored; the last answer stays.
import { useCallback, useEffect, useRef, useState } from "react";
import { backendCall } from "../../../bridge/backend";
import { setComfyHost, setComfyPort } from "../../../comfy/address";
import { readComfyStatus, type ComfyStatus } from "./comfy_rules";

export const STATUS_POLL_MS = 5000;

export function useComfyStatus() {
  const [status, setStatus] = useState<ComfyStatus | null>(null);
  // Counts the answers, so a watcher can wait for one newer than its start.
  const answers = useRef(0);
  const latest = useRef<ComfyStatus | null>(null);
  latest.current = status;

  const refresh = useCallback(async () => {
    try {
      const next = readComfyStatus(await backendCall("comfyui_status"));
      if (next.port > 0) setComfyPort(next.port);
      if (next.host.trim()) setComfyHost(next.host);
      answers.current += 1;
      latest.current = next;
      setStatus(next);
    } catch {
      // the next poll tries again
    }
  }, []);

  useEffect(() => {
    void refresh();
    const timer = setInterval(() => void refresh(), STATUS_POLL_MS);
    return () => clearInterval(timer);
  }, [refresh]);

  const patch = useCallback((fields: Partial<ComfyStatus>) => {
    setStatus((was) => {
      const next = was ? { ...was, ...fields } : null;
      latest.current = next;
      return next;
    });
  }, []);

  return { status, patch, refresh, answers, latest };
}
