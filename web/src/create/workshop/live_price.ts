// Timing of the workshop's live price: the typed prompt counts for pricing
// after a quiet spell, and a check starts a short while after the last
// change; a newer check aborts the older.
import { useEffect, useRef, useState } from "react";

/** The value once it has not changed for `quietMs`. */
export function useQuietValue<T>(value: T, quietMs: number): T {
  const [settled, setSettled] = useState(value);
  useEffect(() => {
    const timer = setTimeout(() => setSettled(value), quietMs);
    return () => clearTimeout(timer);
  }, [value, quietMs]);
  return settled;
}

/**
 * Runs `check` `settleMs` after the last change of `signature` while `ready`.
 * The check's signal is aborted when a newer change arrives or on unmount.
 * Answers whether a check is under way.
 */
export function useSettledCheck(signature: string, ready: boolean, settleMs: number, check: (signal: AbortSignal) => Promise<void>): boolean {
  const [checking, setChecking] = useState(false);
  const latest = useRef(check);
  latest.current = check;
  useEffect(() => {
    if (!ready) {
      setChecking(false);
      return;
    }
    const controller = new AbortController();
    const timer = setTimeout(() => {
      setChecking(true);
      latest.current(controller.signal).finally(() => {
        if (!controller.signal.aborted) setChecking(false);
      });
    }, settleMs);
    return () => {
      clearTimeout(timer);
      controller.abort();
    };
  }, [signature, ready, settleMs]);
  return checking;
}
