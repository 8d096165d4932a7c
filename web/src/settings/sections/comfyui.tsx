// The "ComfyUI (Image & Video)" section: ComfyUI's state, its host, folder
// and port, the folders Velto AI uses, and starting, stopping, installing,
// repairing and updating it. A ComfyUI on another machine is only addressed
// here; its process is managed on that machine.
import { useEffect, useState } from "react";
import { backendCall } from "../../bridge/backend";
import { deviceLine } from "../../comfy/start_texts";
import { CloudModeLine } from "./comfy/CloudModeLine";
import { ComfyHostField, ComfyPathField, ComfyPortField } from "./comfy/ComfyAddressFields";
import { ComfyButtons } from "./comfy/ComfyButtons";
import { ComfyFolders } from "./comfy/ComfyFolders";
import { ComfyInstallBlock } from "./comfy/ComfyInstallBlock";
import { REMOTE_NOTE, STALLED_TEXT, statusLine, type ComfyStatus, type StatusTone } from "./comfy/comfy_rules";
import { useComfyStatus } from "./comfy/use_comfy_status";
import { FlashLine, useFlash } from "./comfy/use_flash";

const DOT: Record<StatusTone, string> = {
  ok: "bg-emerald-400",
  warn: "bg-amber-400",
  busy: "bg-sky-400",
  off: "bg-neutral-500",
};

// The device ComfyUI said it runs on, read once each time it is up and ours.
function useDeviceLine(status: ComfyStatus | null): string {
  const [line, setLine] = useState("");
  const ours = !!status?.running && !!status?.ownedByApp;
  useEffect(() => {
    if (!ours) {
      setLine("");
      return;
    }
    let alive = true;
    backendCall("comfyui_last_output")
      .then((answer) => {
        const lines = (answer as { lines?: unknown } | null)?.lines;
        if (alive) setLine(deviceLine(Array.isArray(lines) ? lines.map(String) : []));
      })
      .catch(() => {});
    return () => {
      alive = false;
    };
  }, [ours]);
  return line;
}

export function ComfyuiSection() {
  const { status, patch, answers, latest } = useComfyStatus();
  const flash = useFlash();
  const [typedPath, setTypedPath] = useState<string | null>(null);
  const device = useDeviceLine(status);

  if (!status) {
    return (
      <div className="space-y-3">
        <CloudModeLine />
        <p className="text-xs opacity-70">Checking...</p>
      </div>
    );
  }
  const line = statusLine(status);
  return (
    <div className="space-y-3" data-kh-comfy-section="">
      <CloudModeLine />
      <div className="space-y-1">
        <div className="flex items-center gap-2">
          <span className="text-xs font-medium">Status</span>
          <span className={`inline-block h-2 w-2 rounded-full ${DOT[line.tone]}`} aria-hidden="true" />
          <span data-kh-comfy-status="">{line.label}</span>
        </div>
        {device && <p className="font-mono text-xs opacity-70">{device}</p>}
        {status.stalled && flash.flash?.tone !== "error" && <p className="text-xs text-amber-400">{STALLED_TEXT}</p>}
      </div>
      <ComfyHostField status={status} patch={patch} flash={flash} />
      {status.isLocal ? (
        <>
          <ComfyPathField status={status} patch={patch} flash={flash} typed={typedPath} setTyped={setTypedPath} />
          <ComfyFolders path={status.path} running={status.running} />
        </>
      ) : (
        <p className="text-xs text-amber-400" data-kh-comfy-remote="">
          {REMOTE_NOTE}
        </p>
      )}
      <ComfyPortField status={status} patch={patch} flash={flash} />
      {status.isLocal && <ComfyButtons status={status} patch={patch} answers={answers} latest={latest} flash={flash} typedPath={typedPath} />}
      <FlashLine flash={flash.flash} />
      <ComfyInstallBlock />
    </div>
  );
}
