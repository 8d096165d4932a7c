// The folder of the voice engine, Velto AI's own Python and the read-aloud
// voices: the choice, what is installed where, and the move into the chosen
// folder.
import { useCallback, useEffect, useState } from "react";
import { backendCall } from "../../../bridge/backend";
import { customModelDirs, lastModelFolderScan, listBundledModels } from "../../../engine";
import { errorMessage } from "../../../errors/provider_errors";
import { BUTTON_CLASS, FolderField } from "./FolderField";
import { isInsideAny } from "./folder_texts";
import {
  INSIDE_ENGINE_FOLDER_TEXT,
  LOOKING_TEXT,
  MOVING_TEXT,
  moveOutcomeLine,
  needsMove,
  readMoveOutcomes,
  readRuntimeStatus,
  runtimeEntryLine,
  runtimeLabel,
  type RuntimeStatus,
} from "./runtime_texts";

// The folders the engine scans for models: its own and the user's extra one.
async function engineFolders(): Promise<string[]> {
  if (!lastModelFolderScan().defaultDir) await listBundledModels().catch(() => []);
  return [lastModelFolderScan().defaultDir ?? "", ...customModelDirs()].filter(Boolean);
}

const MOVE_CONFIRM_TEXT =
  "The files are copied to the new folder, checked and started once there before the old ones go to the Trash. Voice and dictation stop until the move is done.";

export function RuntimeFolderBlock() {
  const [status, setStatus] = useState<RuntimeStatus | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [moving, setMoving] = useState(false);
  const [outcomes, setOutcomes] = useState<string[]>([]);

  const load = useCallback(async () => {
    try {
      setStatus(readRuntimeStatus(await backendCall("runtime_folder_status")));
    } catch (failure) {
      setError(errorMessage(failure));
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  const choose = async (folder: string) => {
    setError(null);
    setOutcomes([]);
    if (folder && isInsideAny(folder, await engineFolders())) {
      setError(INSIDE_ENGINE_FOLDER_TEXT);
      return;
    }
    try {
      setStatus(readRuntimeStatus(await backendCall("set_runtime_folder", { path: folder })));
    } catch (failure) {
      setError(errorMessage(failure));
    }
  };

  const move = async () => {
    setConfirming(false);
    setMoving(true);
    setError(null);
    setOutcomes([]);
    try {
      setOutcomes(readMoveOutcomes(await backendCall("move_runtime_folder")).map(moveOutcomeLine));
    } catch (failure) {
      setError(errorMessage(failure));
    } finally {
      setMoving(false);
      await load();
    }
  };

  const chosen = Boolean(status?.chosen);
  return (
    <div className="space-y-1">
      <div className="font-medium">Voice and Python folder</div>
      {!status && !error && <p className="text-xs opacity-70">{LOOKING_TEXT}</p>}
      {status && (
        <>
          <FolderField
            label="Voice and Python folder"
            value={status.chosen}
            placeholder={`Velto AI's app data folder: ${status.defaultFolder}`}
            onCommit={(folder) => void choose(folder)}
            disabled={moving || status.moving}
          />
          <ul className="space-y-1 text-xs">
            {status.entries.map((entry) => (
              <li key={entry.kind}>
                <span className="font-medium">{runtimeLabel(entry.kind)}</span>
                {entry.path && <span className="break-all font-mono opacity-70"> {entry.path}</span>}
                <div className="opacity-80">{runtimeEntryLine(entry, chosen)}</div>
              </li>
            ))}
          </ul>
          {needsMove(status) && !confirming && !moving && (
            <button type="button" className={BUTTON_CLASS} onClick={() => setConfirming(true)}>
              Move to this folder
            </button>
          )}
          {confirming && (
            <div role="group" aria-label="Move to this folder" className="space-y-2 rounded-md border border-[var(--kh-border,#8884)] p-2 text-xs">
              <p>{MOVE_CONFIRM_TEXT}</p>
              <div className="flex gap-2">
                <button type="button" className="kh-primary rounded-md px-2 py-1" onClick={() => void move()}>
                  Move now
                </button>
                <button type="button" className={BUTTON_CLASS} onClick={() => setConfirming(false)}>
                  Cancel
                </button>
              </div>
            </div>
          )}
          {moving && <p className="text-xs opacity-70">{MOVING_TEXT}</p>}
          {outcomes.length > 0 && (
            <ul className="text-xs">
              {outcomes.map((line) => (
                <li key={line}>{line}</li>
              ))}
            </ul>
          )}
        </>
      )}
      {error && (
        <p role="alert" className="text-xs text-red-400">
          {error}
        </p>
      )}
    </div>
  );
}
