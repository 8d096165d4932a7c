// Messages between the App and the pet page's frames. The frames share the
// App's origin, so every message is posted with the target "/" (this origin
// only): a frame that navigated elsewhere receives nothing.
import { SITE_BASE_URL } from "../site/site_config";
import { getSessionToken } from "../cloud";
import { COMPANION_EVENTS } from "../studio/companion";

// The window events and storage keys the pet shares with the Studio frame.
export { COMPANION_CHAT_KEY, COMPANION_PERSONAS_KEY } from "../studio/companion";
export const PET_EVENTS = COMPANION_EVENTS;

export function postToFrame(frame: HTMLIFrameElement | null, message: Record<string, unknown>): void {
  try {
    frame?.contentWindow?.postMessage(message, "/");
  } catch {
    // A frame that is gone or elsewhere gets nothing.
  }
}

// A message counts only when it comes from that frame's window and this origin.
export function fromFrame(event: MessageEvent, frame: HTMLIFrameElement | null): boolean {
  return !!frame && event.source === frame.contentWindow && event.origin === window.location.origin;
}

export async function postAuth(frame: HTMLIFrameElement | null): Promise<void> {
  try {
    const token = await getSessionToken();
    if (token) postToFrame(frame, { type: "velto-auth", api: SITE_BASE_URL, token });
  } catch {
    // Signed out or unreachable: the pet works without the link.
  }
}

export function isAway(): boolean {
  return (window as unknown as { __veltoAway?: boolean }).__veltoAway === true;
}

export function setAway(away: boolean): void {
  (window as unknown as { __veltoAway?: boolean }).__veltoAway = away;
  window.dispatchEvent(new CustomEvent(PET_EVENTS.away, { detail: away }));
}
