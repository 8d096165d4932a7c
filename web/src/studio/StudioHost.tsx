// The Studio page in a borderless frame, kept supplied with the colour theme
// and the cloud session. Messages go to the frame with the App's own origin as
// their target, and only the frame's own window, on the App's origin, is heard.
import { useEffect, useRef } from "react";
import { cloudUrl, getSessionToken } from "../cloud";
import { COMPANION_EVENTS, STUDIO_CHAT_RECORD_KEY, lastTextMessages } from "./companion";
import { lendStudioKeyBridge } from "./key_bridge";

export const STUDIO_PAGE = "/studio/index.html";
export const THEME_DELAY_MS = 400;
export const AUTH_REFRESH_MS = 10 * 60_000;

export function currentTheme(root: HTMLElement = document.documentElement): "dark" | "light" {
  return root.classList.contains("dark") ? "dark" : "light";
}

/** Posts to a same-origin frame; "/" keeps the message from any page the frame navigated to. */
export function postToOwnFrame(frame: HTMLIFrameElement | null, message: unknown): void {
  const target = frame?.contentWindow;
  if (!target) return;
  try {
    target.postMessage(message, "/");
  } catch {
    // The frame is being torn down.
  }
}

export async function postAuth(frame: HTMLIFrameElement | null): Promise<void> {
  try {
    const token = await getSessionToken();
    if (!token) return;
    postToOwnFrame(frame, { type: "velto-auth", api: cloudUrl(""), token });
  } catch {
    // Signed out or the session cannot be read: the page asks again later.
  }
}

export function handleStudioMessage(data: unknown, answer: { auth(): void; theme(): void }): void {
  if (!data || typeof data !== "object") return;
  const message = data as { type?: unknown; messages?: unknown; cmd?: unknown };
  if (message.type === "velto-studio-ready") {
    answer.auth();
    answer.theme();
  } else if (message.type === "velto-ext-chat" && Array.isArray(message.messages)) {
    const messages = lastTextMessages(message.messages);
    try {
      localStorage.setItem(STUDIO_CHAT_RECORD_KEY, JSON.stringify({ messages }));
    } catch {
      // Storage full: the event still carries the messages.
    }
    window.dispatchEvent(new CustomEvent(COMPANION_EVENTS.extChat, { detail: { messages } }));
  } else if (message.type === "velto-cmd") {
    const name = message.cmd === "persona" ? COMPANION_EVENTS.persona : COMPANION_EVENTS.summon;
    window.dispatchEvent(new CustomEvent(name, { detail: { ext: true } }));
  }
}

export function StudioHost() {
  const frameRef = useRef<HTMLIFrameElement>(null);

  useEffect(() => {
    const frame = () => frameRef.current;
    const postTheme = () => postToOwnFrame(frame(), { type: "velto-theme", theme: currentTheme() });
    const auth = () => void postAuth(frame());
    const onMessage = (event: MessageEvent) => {
      const own = frame()?.contentWindow;
      if (!own || event.source !== own) return;
      if (event.origin !== window.location.origin) return;
      handleStudioMessage(event.data, { auth, theme: postTheme });
    };
    const giveBack = lendStudioKeyBridge(window);
    window.addEventListener("message", onMessage);
    const themeTimer = window.setTimeout(postTheme, THEME_DELAY_MS);
    const observer = new MutationObserver(postTheme);
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ["class"] });
    auth();
    const authTimer = window.setInterval(auth, AUTH_REFRESH_MS);
    return () => {
      window.removeEventListener("message", onMessage);
      window.clearTimeout(themeTimer);
      window.clearInterval(authTimer);
      observer.disconnect();
      giveBack();
    };
  }, []);

  return (
    <iframe
      ref={frameRef}
      src={STUDIO_PAGE}
      title="Velto Studio"
      data-kh-view="StudioView"
      className="block h-full w-full border-0"
      allow="clipboard-write; microphone; fullscreen"
    />
  );
}
