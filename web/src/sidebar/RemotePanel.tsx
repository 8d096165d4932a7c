// The panel of the dispatched remote chat: QR code, pass code with its
// expiry, the address, the tunnel state, Restart and Stop.
import { useEffect, useState } from "react";
import { Modal } from "../ui/Modal";
import { useChatStore } from "../chat/store";
import { useModelStore } from "../models";
import { useRemoteStore } from "../remote";
import { passcodeExpiryText } from "./sidebar_logic";

function CopyButton({ value, label, done }: { value: string; label: string; done: string }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 2000);
    return () => clearTimeout(timer);
  }, [copied]);
  return (
    <button
      type="button"
      className="text-xs underline"
      onClick={async () => {
        try {
          await navigator.clipboard.writeText(value);
          setCopied(true);
        } catch {
          setCopied(false);
        }
      }}
    >
      {copied ? done : label}
    </button>
  );
}

export function RemotePanel() {
  const remote = useRemoteStore();
  const [now, setNow] = useState(Date.now());
  const [large, setLarge] = useState(false);
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, []);
  if (!remote.qrVisible && !remote.enabled) return null;
  const address = `${remote.tunnelUrl || remote.lanUrl}/mobile`;
  const restart = () => {
    const conversation = useChatStore.getState().conversations.find((entry) => entry.id === remote.dispatchedConversationId);
    void remote.restart(useModelStore.getState().activeModel, conversation?.systemPrompt ?? "").catch(() => undefined);
  };
  const qr = remote.qrPngBase64 ? <img alt="QR code" src={`data:image/png;base64,${remote.qrPngBase64}`} className="w-40" /> : null;
  return (
    <section aria-label="Remote chat" className="rounded border border-white/10 p-2 text-sm">
      <div className="font-semibold text-emerald-400">LIVE</div>
      {remote.awaitingTunnel || remote.tunnelLoading ? (
        <p className="text-xs">
          {remote.tunnelLoading ? "Starting Cloudflare tunnel…" : "Connecting to Cloudflare…"} The QR appears once the tunnel is live
        </p>
      ) : (
        <>
          {qr}
          <button type="button" className="text-xs underline" onClick={() => setLarge(true)}>
            Show large QR code
          </button>
        </>
      )}
      {remote.passcode && (
        <p>
          <span className="font-mono">{remote.passcode}</span> <CopyButton value={remote.passcode} label="Copy passcode" done="Passcode copied" />{" "}
          <span className="text-xs opacity-70">{passcodeExpiryText(remote.passcodeExpiresAt, now)}</span>
        </p>
      )}
      {(remote.lanUrl || remote.tunnelUrl) && (
        <p className="break-all text-xs">
          {address} <CopyButton value={address} label="Copy address" done="Address copied" />
        </p>
      )}
      <p className="text-xs opacity-70">The first connection may take 5 to 10 s while DNS propagates.</p>
      <div className="mt-1 flex gap-2">
        <button type="button" title="Restart server (keeps this chat, issues a new passcode)" onClick={restart}>
          Restart
        </button>
        <button type="button" onClick={() => void remote.stopServer()}>
          Stop
        </button>
        <button type="button" className="text-xs" onClick={() => remote.hideQr()}>
          Hide QR panel (reopen via the QR icon on the chat row)
        </button>
      </div>
      <Modal open={large} onClose={() => setLarge(false)} title="Remote chat">
        {qr}
        <p>Scan the QR or enter the 6-digit code on your phone.</p>
      </Modal>
    </section>
  );
}
