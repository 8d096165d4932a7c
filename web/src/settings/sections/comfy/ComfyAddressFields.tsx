// "Host", "Path" and "Port" of the ComfyUI section. Each field shows what
// was typed, else what the status says, and saves through its command; the
// bridge follows a saved host or port at once.
import { useState } from "react";
import { backendCall } from "../../../bridge/backend";
import { isWindows } from "../../../bridge/shell";
import { setComfyHost, setComfyPort } from "../../../comfy/address";
import { comfyPathPlaceholder } from "../../../comfy/folder_settings";
import { thrownText } from "../../../comfy/thrown_text";
import { BUTTON_CLASS, INPUT_CLASS } from "../storage/FolderField";
import { isLocalComfyHost, parsePort, type ComfyStatus } from "./comfy_rules";
import type { useFlash } from "./use_flash";

type Flash = ReturnType<typeof useFlash>;

interface FieldProps {
  status: ComfyStatus | null;
  patch: (fields: Partial<ComfyStatus>) => void;
  flash: Flash;
}

function Row({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <div className="space-y-1">
      <div className="text-xs font-medium">{label}</div>
      <div className="flex items-center gap-2">{children}</div>
    </div>
  );
}

export function ComfyHostField({ status, patch, flash }: FieldProps) {
  const [typed, setTyped] = useState<string | null>(null);
  const shown = typed ?? (status?.host || "localhost");
  const saved = status?.host || "localhost";
  const save = async () => {
    const host = shown.trim();
    if (!host) {
      flash.error("Host required");
      return;
    }
    try {
      await backendCall("set_comfyui_host", { host });
      setComfyHost(host);
      patch({ host, isLocal: isLocalComfyHost(host) });
      setTyped(null);
      flash.ok("Host saved. Restart ComfyUI to apply.");
    } catch (error) {
      flash.error(thrownText(error) || "Invalid host");
    }
  };
  return (
    <Row label="Host">
      <input
        className={INPUT_CLASS}
        aria-label="ComfyUI host"
        placeholder="localhost or server-ip"
        spellCheck={false}
        value={shown}
        onChange={(event) => setTyped(event.target.value)}
        onKeyDown={(event) => event.key === "Enter" && void save()}
      />
      <button type="button" className={BUTTON_CLASS} disabled={!shown.trim() || shown === saved} onClick={() => void save()}>
        Set
      </button>
    </Row>
  );
}

export function ComfyPathField({ status, patch, flash, typed, setTyped }: FieldProps & { typed: string | null; setTyped: (text: string | null) => void }) {
  const shown = typed ?? status?.path ?? "";
  const connect = async () => {
    const path = shown.trim();
    if (!path) return;
    try {
      await backendCall("set_comfyui_path", { path });
      patch({ found: true, path });
      setTyped(null);
      flash.ok("Path set successfully");
    } catch (error) {
      flash.error(thrownText(error) || "Invalid path, main.py not found");
    }
  };
  return (
    <Row label="Path">
      <input
        className={INPUT_CLASS}
        aria-label="ComfyUI folder"
        placeholder={comfyPathPlaceholder(isWindows())}
        spellCheck={false}
        value={shown}
        onChange={(event) => setTyped(event.target.value)}
        onKeyDown={(event) => event.key === "Enter" && void connect()}
      />
      <button type="button" className={BUTTON_CLASS} disabled={!shown.trim() || shown.trim() === (status?.path ?? "")} onClick={() => void connect()}>
        Connect
      </button>
    </Row>
  );
}

export function ComfyPortField({ status, patch, flash }: FieldProps) {
  const [typed, setTyped] = useState<string | null>(null);
  const saved = String(status?.port || 8188);
  const shown = typed ?? saved;
  const save = async () => {
    const port = parsePort(shown);
    if (port === null) return;
    try {
      await backendCall("set_comfyui_port", { port });
      setComfyPort(port);
      patch({ port });
      setTyped(null);
      flash.ok("Port saved. Restart ComfyUI to apply.");
    } catch (error) {
      flash.error(`The port was not saved. Pick a free port and try again.\n\nDetails:\n${thrownText(error)}`);
    }
  };
  return (
    <Row label="Port">
      <input
        className={`${INPUT_CLASS} max-w-[8rem]`}
        aria-label="ComfyUI port"
        inputMode="numeric"
        value={shown}
        onChange={(event) => setTyped(event.target.value)}
        onKeyDown={(event) => event.key === "Enter" && void save()}
      />
      <button type="button" className={BUTTON_CLASS} disabled={!shown.trim() || shown.trim() === saved} onClick={() => void save()}>
        Set
      </button>
    </Row>
  );
}
