// A remove button that needs a second click within a few seconds.
import { useEffect, useRef, useState } from "react";
import { CONFIRM_WINDOW_MS } from "./dialog_texts";

/** `armed` is the id waiting for its second click; `click(id)` answers true when it was confirmed. */
export function useConfirmTwice(windowMs = CONFIRM_WINDOW_MS) {
  const [armed, setArmed] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const click = (id: string): boolean => {
    if (timer.current) clearTimeout(timer.current);
    if (armed === id) {
      setArmed(null);
      return true;
    }
    setArmed(id);
    timer.current = setTimeout(() => setArmed(null), windowMs);
    return false;
  };
  return { armed, click };
}
