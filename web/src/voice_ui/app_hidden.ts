// Calls `handler` whenever the window is hidden ("app:hidden" of the desktop
// shell); answers the function that stops listening. Outside the shell
// nothing is heard.
import { isDesktopShell, shellApi } from "../bridge/shell";

export function onAppHidden(handler: () => void): () => void {
  const shell = isDesktopShell() ? shellApi() : null;
  if (!shell) return () => {};
  let stop: (() => void) | null = null;
  let removed = false;
  try {
    shell.listen("app:hidden", () => handler()).then(
      (unlisten) => {
        if (removed) unlisten();
        else stop = unlisten;
      },
      () => {},
    );
  } catch {
    // without the subscription nothing stops on hide
  }
  return () => {
    removed = true;
    stop?.();
  };
}
