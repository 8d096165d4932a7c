// The node packs a workflow needs and ComfyUI lacks: the known ones offered
// for install (with the trust warning and the live log), then a restart;
// the unknown ones named, with the way to the node-pack settings.
import { useState } from "react";
import { lookupMissingNodes } from "../../comfy/node_pack_catalogue";
import { useNodePackLog } from "../../comfy/node_pack_log";
import { restartComfyUI } from "../../comfy/restart";
import { thrownText } from "../../comfy/thrown_text";
import { installNodePacks, missingNodePacks, NODES_RESTART_FAILED } from "../../downloads/node_pack_installs";
import { useUiStore } from "../../stores/ui_store";
import {
  COMFY_RESTARTED_TEXT,
  installButtonText,
  OPEN_NODE_PACKS_BUTTON,
  PACK_LOG_LINES,
  PACK_TRUST_WARNING,
  packLine,
  PACKS_INSTALLED_TEXT,
  RESTART_BUTTON,
  unknownTypesText,
} from "./missing_packs_texts";

export interface MissingPacksPanelProps {
  types: readonly string[];
  /** Opens Settings at the ComfyUI node packs; the default goes there through the interface store. */
  onOpenNodePacks?: () => void;
}

type Phase = "idle" | "installing" | "installed" | "restarting" | "restarted";

export const openNodePackSettings = () => useUiStore.getState().openSettingsAt({ tab: "backends", section: "comfyui-nodes" });

export function MissingPacksPanel({ types, onOpenNodePacks = openNodePackSettings }: MissingPacksPanelProps) {
  const { installable, unknown } = lookupMissingNodes(types);
  const log = useNodePackLog();
  const [phase, setPhase] = useState<Phase>("idle");
  const [progress, setProgress] = useState("");
  const [error, setError] = useState<string | null>(null);

  if (types.length === 0) return null;

  const install = async () => {
    setPhase("installing");
    setError(null);
    await log.start();
    try {
      const keys = await missingNodePacks(installable.map((p) => p.key));
      if (keys.length > 0) await installNodePacks(keys, { onProgress: setProgress });
      setPhase("installed");
    } catch (failure) {
      setError(thrownText(failure));
      setPhase("idle");
    } finally {
      await log.stop();
      setProgress("");
    }
  };

  const restart = async () => {
    setPhase("restarting");
    setError(null);
    try {
      await restartComfyUI(NODES_RESTART_FAILED);
      setPhase("restarted");
    } catch (failure) {
      setError(thrownText(failure));
      setPhase("installed");
    }
  };

  return (
    <div className="space-y-3 rounded-lg border border-[var(--kh-border)] p-3 text-sm" data-kh-missing-packs="">
      {installable.length > 0 ? (
        <div className="space-y-2">
          <ul className="list-disc pl-5">
            {installable.map((pack) => (
              <li key={pack.key}>{packLine(pack.name, pack.types)}</li>
            ))}
          </ul>
          <p className="text-xs opacity-80">{PACK_TRUST_WARNING}</p>
          {phase === "idle" || phase === "installing" ? (
            <button type="button" className="kh-primary rounded-md px-3 py-1" disabled={phase === "installing"} onClick={() => void install()}>
              {installButtonText(installable)}
            </button>
          ) : null}
          {phase === "installing" ? (
            <div className="text-xs">
              {progress ? <p>{progress}</p> : null}
              <pre className="max-h-32 overflow-auto whitespace-pre-wrap opacity-70">{log.lines.slice(-PACK_LOG_LINES).join("\n")}</pre>
            </div>
          ) : null}
          {phase === "installed" || phase === "restarting" ? (
            <div className="space-y-1">
              <p>{PACKS_INSTALLED_TEXT}</p>
              <button type="button" className="kh-primary rounded-md px-3 py-1" disabled={phase === "restarting"} onClick={() => void restart()}>
                {RESTART_BUTTON}
              </button>
            </div>
          ) : null}
          {phase === "restarted" ? <p>{COMFY_RESTARTED_TEXT}</p> : null}
          {error ? (
            <p role="alert" className="text-[var(--kh-danger)]">
              {error}
            </p>
          ) : null}
        </div>
      ) : null}
      {unknown.length > 0 ? (
        <div className="space-y-2">
          <p>{unknownTypesText(unknown)}</p>
          <button type="button" className="rounded-md border border-[var(--kh-border)] px-3 py-1" onClick={onOpenNodePacks}>
            {OPEN_NODE_PACKS_BUTTON}
          </button>
        </div>
      ) : null}
    </div>
  );
}
