// Sign-in through the system browser for a component: one attempt at a time
// (a new one cancels the last), a waiting flag while the browser is out, and
// the failure text, except when the user cancelled the attempt.
import { useEffect, useRef, useState } from "react";
import { errorMessage } from "./errors";
import { signInWithBrowser, SIGN_IN_CANCELLED_TEXT } from "./session";

export function useBrowserSignIn(afterSignIn: () => Promise<unknown> | void) {
  const [waiting, setWaiting] = useState(false);
  const [error, setError] = useState("");
  const abort = useRef<AbortController | null>(null);
  useEffect(() => () => abort.current?.abort(), []);

  const signIn = async (provider: string) => {
    abort.current?.abort();
    const controller = new AbortController();
    abort.current = controller;
    setError("");
    setWaiting(true);
    try {
      await signInWithBrowser(provider, controller.signal);
      await afterSignIn();
    } catch (failure) {
      const text = errorMessage(failure);
      if (!controller.signal.aborted || text !== SIGN_IN_CANCELLED_TEXT) setError(text);
    } finally {
      if (abort.current === controller) {
        abort.current = null;
        setWaiting(false);
      }
    }
  };
  const cancel = () => abort.current?.abort();
  return { waiting, error, setError, signIn, cancel };
}
