// The Studio page's side of the conversation with the App that frames it.
// Messages go only to the App's own origin, and only the parent window on that
// origin is heard.
export interface HostSession {
  api: string;
  token: string;
}

export interface HostLinkHandlers {
  auth(session: HostSession): void;
  theme(theme: "dark" | "light"): void;
}

export function inFrame(win: Window = window): boolean {
  try {
    return win.parent !== win;
  } catch {
    return true;
  }
}

export function postToHost(message: unknown, win: Window = window): void {
  if (!inFrame(win)) return;
  win.parent.postMessage(message, "/");
}

export function listenToHost(handlers: HostLinkHandlers, win: Window = window): () => void {
  const onMessage = (event: MessageEvent) => {
    if (event.source !== win.parent || win.parent === win) return;
    if (event.origin !== win.location.origin) return;
    const data = event.data as { type?: unknown; api?: unknown; token?: unknown; theme?: unknown } | null;
    if (!data || typeof data !== "object") return;
    if (data.type === "velto-auth" && typeof data.api === "string" && typeof data.token === "string" && data.token) {
      handlers.auth({ api: data.api.replace(/\/+$/, ""), token: data.token });
    } else if (data.type === "velto-theme" && (data.theme === "dark" || data.theme === "light")) {
      handlers.theme(data.theme);
    }
  };
  win.addEventListener("message", onMessage);
  return () => win.removeEventListener("message", onMessage);
}
