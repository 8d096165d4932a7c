// One message line for a section: a success that disappears after a few
// seconds, or a failure that stays until the next action.
import { useCallback, useEffect, useRef, useState } from "react";

export interface Flash {
  text: string;
  tone: "ok" | "error";
}

export function useFlash() {
  const [flash, setFlash] = useState<Flash | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const clearTimer = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => clearTimer, []);

  const ok = useCallback((text: string, ms = 3000) => {
    clearTimer();
    setFlash({ text, tone: "ok" });
    timer.current = setTimeout(() => setFlash(null), ms);
  }, []);
  const error = useCallback((text: string) => {
    clearTimer();
    setFlash({ text, tone: "error" });
  }, []);
  const clear = useCallback(() => {
    clearTimer();
    setFlash(null);
  }, []);
  return { flash, ok, error, clear };
}

export function FlashLine({ flash }: { flash: Flash | null }) {
  if (!flash) return null;
  return flash.tone === "ok" ? (
    <p className="text-xs text-emerald-400" role="status">
      {flash.text}
    </p>
  ) : (
    <p className="whitespace-pre-wrap text-xs text-red-400" role="alert">
      {flash.text}
    </p>
  );
}
