// The pet dialog: the full pet page in a frame, the roaming toggle, and the
// link token and away state sent on load, on "velto-pet-ready" and every 10 minutes.
import { useCallback, useEffect, useRef } from "react";
import { Modal } from "../ui/Modal";
import { useSettingsStore } from "../stores/settings_store";
import { PET_EVENTS, fromFrame, isAway, postAuth, postToFrame } from "./frames";

const RESEND_MS = 10 * 60_000;

export function PetDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const frame = useRef<HTMLIFrameElement | null>(null);
  const roaming = useSettingsStore((state) => (state.settings as { petRoaming?: boolean }).petRoaming !== false);
  const updateSettings = useSettingsStore((state) => state.updateSettings);

  const sendState = useCallback(() => {
    void postAuth(frame.current);
    postToFrame(frame.current, { type: "velto-away", away: isAway() });
  }, []);

  useEffect(() => {
    if (!open) return;
    const onMessage = (event: MessageEvent) => {
      if (!fromFrame(event, frame.current)) return;
      const type = (event.data as { type?: unknown } | null)?.type;
      if (type === "velto-pet-ready") sendState();
      else if (type === "velto-recall") window.dispatchEvent(new Event(PET_EVENTS.recall));
    };
    const onAway = () => postToFrame(frame.current, { type: "velto-away", away: isAway() });
    window.addEventListener("message", onMessage);
    window.addEventListener(PET_EVENTS.away, onAway);
    const timer = window.setInterval(sendState, RESEND_MS);
    return () => {
      window.removeEventListener("message", onMessage);
      window.removeEventListener(PET_EVENTS.away, onAway);
      window.clearInterval(timer);
    };
  }, [open, sendState]);

  return (
    <Modal open={open} onClose={onClose} title="Velto Pet" maxWidth="min(92vw, 960px)">
      <div className="flex flex-col gap-2">
        <iframe
          ref={frame}
          title="Velto Pet"
          src="/pet/index.html"
          onLoad={sendState}
          className="h-[min(70vh,640px)] w-full rounded-md border border-neutral-800 bg-black"
        />
        <div className="flex justify-end">
          <button
            type="button"
            title="Let Velto break out and roam around the app from time to time"
            onClick={() => updateSettings({ petRoaming: !roaming } as never)}
            className="rounded-md px-2 py-1 text-xs text-neutral-300 hover:bg-neutral-800"
          >
            Roaming: {roaming ? "on" : "off"}
          </button>
        </div>
      </div>
    </Modal>
  );
}
