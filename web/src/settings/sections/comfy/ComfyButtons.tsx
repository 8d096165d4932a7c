// The ComfyUI section's buttons: start (watched until ComfyUI answers or its
// process ends), stop, restart, repair, install and update.
import { useEffect, useRef, useState, type MutableRefObject } from "react";
import { backendCall } from "../../../bridge/backend";
import { isWindows } from "../../../bridge/shell";
import { useComfyInstallStore } from "../../../comfy/install_store";
import { brokenEnvHint, comfyStartFailureText, DID_NOT_COME_UP_TITLE } from "../../../comfy/start_texts";
import { thrownText } from "../../../comfy/thrown_text";
import { Modal, ModalActions, ModalButton } from "../../../ui/Modal";
import { BUTTON_CLASS } from "../storage/FolderField";
import type { ComfyStatus } from "./comfy_rules";
import type { useFlash } from "./use_flash";

export const WATCH_MS = 2000;
export const RESTART_GAP_MS = 2000;
export const STOP_FAILED_TEXT = "ComfyUI did not stop. It may still be running, try again, or close it in its own window.";
export const FOREIGN_COMFY_TEXT =
  "A ComfyUI this app did not start is using this folder. Close that ComfyUI first, then try Update ComfyUI again.";
/** Where a ComfyUI install goes, with an example path of this platform's kind. */
export function installNote(windows: boolean): string {
  const example = windows ? "D:\\ComfyUI" : "/mnt/data/ComfyUI";
  return `Installs to your home folder by default. Set Path above (e.g. ${example}) to install on another drive.`;
}
export const REPAIR_TOOLTIP = "Rebuild the Python environment in an isolated venv (~2 GB). Models, outputs and custom nodes are left alone.";

interface LastOutput {
  lines: string[];
  exited: boolean;
  answer: unknown;
}

async function readLastOutput(): Promise<LastOutput | null> {
  try {
    const answer = (await backendCall("comfyui_last_output")) as Record<string, unknown> | null;
    const lines = Array.isArray(answer?.lines) ? answer.lines.map((line) => String(line)) : [];
    return { lines, exited: answer?.exited === true, answer };
  } catch {
    return null;
  }
}

interface Props {
  status: ComfyStatus;
  patch: (fields: Partial<ComfyStatus>) => void;
  answers: MutableRefObject<number>;
  latest: MutableRefObject<ComfyStatus | null>;
  flash: ReturnType<typeof useFlash>;
  typedPath: string | null;
}

export function ComfyButtons({ status, patch, answers, latest, flash, typedPath }: Props) {
  const install = useComfyInstallStore();
  const [confirmUpdate, setConfirmUpdate] = useState(false);
  const watch = useRef<ReturnType<typeof setInterval> | null>(null);
  const restartTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const stopWatching = () => {
    if (watch.current !== null) clearInterval(watch.current);
    watch.current = null;
  };
  useEffect(
    () => () => {
      stopWatching();
      if (restartTimer.current !== null) clearTimeout(restartTimer.current);
    },
    [],
  );

  const start = async () => {
    flash.clear();
    install.clearNotice();
    stopWatching();
    try {
      await backendCall("start_comfyui");
    } catch (error) {
      const output = await readLastOutput();
      flash.error(comfyStartFailureText(DID_NOT_COME_UP_TITLE, output?.lines ?? [], [thrownText(error), brokenEnvHint(output?.answer)].filter(Boolean).join("\n\n")));
      return;
    }
    patch({ starting: true });
    const since = answers.current;
    watch.current = setInterval(async () => {
      if (answers.current <= since) return;
      const now = latest.current;
      if (now?.running || now?.stalled) {
        stopWatching();
        return;
      }
      const output = await readLastOutput();
      if (output?.exited && watch.current !== null) {
        stopWatching();
        patch({ starting: false });
        flash.error(comfyStartFailureText(DID_NOT_COME_UP_TITLE, output.lines, brokenEnvHint(output.answer)));
      }
    }, WATCH_MS);
  };

  const stop = async (): Promise<boolean> => {
    flash.clear();
    stopWatching();
    try {
      await backendCall("stop_comfyui");
      patch({ running: false, ownedByApp: false, starting: false, stalled: false });
      return true;
    } catch (error) {
      flash.error(`${STOP_FAILED_TEXT}\n\nDetails:\n${thrownText(error)}`);
      return false;
    }
  };

  const restart = async () => {
    if (!(await stop())) return;
    restartTimer.current = setTimeout(() => void start(), RESTART_GAP_MS);
  };

  const installFree = install.phase === "idle" || install.phase === "error";
  const incomplete = !status.found || !status.complete;
  const askUpdate = () => {
    if (status.running && !status.ownedByApp) {
      flash.error(FOREIGN_COMFY_TEXT);
      return;
    }
    setConfirmUpdate(true);
  };

  return (
    <div className="space-y-2">
      <div className="flex flex-wrap gap-2">
        {status.found && !status.running && (
          <button type="button" className={BUTTON_CLASS} onClick={() => void start()}>
            Start
          </button>
        )}
        {status.running && (
          <>
            <button type="button" className={BUTTON_CLASS} onClick={() => void stop()}>
              Stop
            </button>
            <button type="button" className={BUTTON_CLASS} onClick={() => void restart()}>
              Restart
            </button>
          </>
        )}
        {status.found && !status.running && installFree && (
          <button type="button" className={BUTTON_CLASS} title={REPAIR_TOOLTIP} onClick={() => void install.runRepair()}>
            Repair environment
          </button>
        )}
        {incomplete && installFree && (
          <button type="button" className={BUTTON_CLASS} onClick={() => void install.runInstall((typedPath ?? "").trim() || status.path || undefined)}>
            {status.found ? "Re-install ComfyUI" : "Install ComfyUI"}
          </button>
        )}
        {!incomplete && installFree && (
          <button type="button" className={BUTTON_CLASS} onClick={askUpdate}>
            Update ComfyUI
          </button>
        )}
      </div>
      {incomplete && installFree && <p className="text-xs opacity-70">{installNote(isWindows())}</p>}
      <Modal open={confirmUpdate} onClose={() => setConfirmUpdate(false)} title="Update ComfyUI?">
        <p className="text-sm">
          Velto AI pulls the newest ComfyUI into this folder and brings its Python packages up to date. Models, outputs and custom nodes stay where they
          are. ComfyUI must be stopped while it updates.
        </p>
        <p className="mt-2 break-all text-xs opacity-70">ComfyUI folder: {status.path}</p>
        <ModalActions>
          <ModalButton onClick={() => setConfirmUpdate(false)}>Cancel</ModalButton>
          <ModalButton
            variant="primary"
            onClick={() => {
              setConfirmUpdate(false);
              void install.runUpdate();
            }}
          >
            Update
          </ModalButton>
        </ModalActions>
      </Modal>
    </div>
  );
}
