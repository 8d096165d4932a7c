// The ComfyUI install store: starts the install, update and repair jobs (with
// Python first when an install needs it), polls their status every 2 seconds
// and turns the outcome into a notice or an error. One store for the whole
// interface, so a view opened later still sees a running job.
//
// Only one poll timer exists at a time. Every stop raises a generation
// number, and a tick or answer of an older generation changes nothing, so a
// late answer of a stopped poll is harmless.
import { create } from "zustand";
import { backendCall } from "../bridge/backend";
import { withInstallerOutput } from "../onboarding/installer_text";
import { thrownText } from "./thrown_text";

export type InstallPhase = "idle" | "checking" | "python" | "comfyui" | "repair" | "error";
export type InstallKind = "install" | "update" | "repair";

export interface InstallDownload {
  progress: number;
  total: number;
  speed: number;
}

export interface ComfyInstallState {
  phase: InstallPhase;
  kind: InstallKind | null;
  logs: string[];
  dl: InstallDownload;
  error: string;
  cancelling: boolean;
  notice: string;
  noticeKind: "ok" | "warn";
}

export interface ComfyInstallActions {
  runInstall: (folder?: string) => Promise<void>;
  runUpdate: () => Promise<void>;
  runRepair: () => Promise<void>;
  cancel: () => Promise<void>;
  clearNotice: () => void;
  reset: () => void;
}

export const INSTALL_POLL_MS = 2000;
export const MAX_FAILED_POLLS = 30;

export const LOST_CONTACT_TEXT = "Lost contact with the installer. Check the log and try again.";
export const LOST_PYTHON_CONTACT_TEXT = "Lost contact with the Python installer. Check the log and try again.";
export const PYTHON_INSTALL_LINE = "Looking for Python 3, else setting up Velto AI's own Python 3.12…";
export const PYTHON_DID_NOT_FINISH = "Installing Python did not finish.";

export const CANCELLED_NOTICES: Record<InstallKind, string> = {
  install: "Install cancelled. ComfyUI is not set up yet, you can start the install again at any time.",
  update: "Update cancelled. ComfyUI may be updated only in part, so run Update ComfyUI again to finish it.",
  repair: "Repair cancelled. The environment is only half rebuilt, so run Repair environment again before you start ComfyUI.",
};

export const DID_NOT_FINISH_TITLES: Record<InstallKind, string> = {
  install: "Installing ComfyUI did not finish.",
  update: "Updating ComfyUI did not finish.",
  repair: "Repairing the environment did not finish.",
};

const ZERO_DOWNLOAD: InstallDownload = { progress: 0, total: 0, speed: 0 };

export const INITIAL_INSTALL_STATE: ComfyInstallState = {
  phase: "idle",
  kind: null,
  logs: [],
  dl: ZERO_DOWNLOAD,
  error: "",
  cancelling: false,
  notice: "",
  noticeKind: "ok",
};

/** Whether the store has something to show: a job, its failure or a notice. */
export const hasInstallActivity = (state: ComfyInstallState): boolean => state.phase !== "idle" || state.notice !== "";

type StatusAnswer = Record<string, unknown>;

const figure = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);
const linesOf = (value: unknown): string[] => (Array.isArray(value) ? value.map((line) => String(line)) : []);

let generation = 0;
let timer: ReturnType<typeof setInterval> | null = null;
// Told when the running poll is stopped from outside (a reset, another job).
let abandon: (() => void) | null = null;

function stopPolling(): void {
  generation += 1;
  if (timer !== null) clearInterval(timer);
  timer = null;
  const told = abandon;
  abandon = null;
  told?.();
}

/**
 * Calls `read` every 2 seconds until `onAnswer` answers true (done) or 30
 * calls in a row failed. Answers of a stopped poll are dropped.
 */
function startPolling(read: () => Promise<StatusAnswer>, onAnswer: (answer: StatusAnswer) => boolean, onLost: () => void): void {
  stopPolling();
  const mine = generation;
  let failures = 0;
  let inFlight = false;
  timer = setInterval(() => {
    if (mine !== generation || inFlight) return;
    inFlight = true;
    read().then(
      (answer) => {
        inFlight = false;
        if (mine !== generation) return;
        failures = 0;
        if (onAnswer(answer ?? {})) stopPolling();
      },
      () => {
        inFlight = false;
        if (mine !== generation) return;
        failures += 1;
        if (failures >= MAX_FAILED_POLLS) {
          stopPolling();
          onLost();
        }
      },
    );
  }, INSTALL_POLL_MS);
}

export const useComfyInstallStore = create<ComfyInstallState & ComfyInstallActions>()((set, get) => {
  const fail = (error: string) => set({ phase: "error", cancelling: false, error });

  // Follows a ComfyUI job of kind `kind` to its end.
  const pollJob = (kind: InstallKind) =>
    startPolling(
      () => backendCall("install_comfyui_status") as Promise<StatusAnswer>,
      (answer) => {
        set({
          logs: linesOf(answer.logs),
          dl: { progress: figure(answer.download_progress), total: figure(answer.download_total), speed: figure(answer.download_speed) },
        });
        const status = answer.status;
        if (status === "complete") {
          set({
            phase: "idle",
            kind: null,
            cancelling: false,
            notice: typeof answer.notice === "string" ? answer.notice : "",
            noticeKind: answer.notice_kind === "warn" ? "warn" : "ok",
          });
          return true;
        }
        if (status === "cancelled") {
          set({ phase: "idle", kind: null, cancelling: false, notice: CANCELLED_NOTICES[kind], noticeKind: "warn" });
          return true;
        }
        if (status === "error") {
          const logs = get().logs;
          fail(withInstallerOutput(DID_NOT_FINISH_TITLES[kind], logs.length ? [logs[logs.length - 1]] : []));
          return true;
        }
        return false;
      },
      () => fail(LOST_CONTACT_TEXT),
    );

  // Installs Python and answers whether the ComfyUI install may go on.
  const installPython = async (): Promise<boolean> => {
    set({ phase: "python", logs: [PYTHON_INSTALL_LINE] });
    try {
      await backendCall("install_python");
    } catch (error) {
      fail(thrownText(error) || "Could not start Python install");
      return false;
    }
    return new Promise<boolean>((resolve) => {
      startPolling(
        () => backendCall("install_python_status") as Promise<StatusAnswer>,
        (answer) => {
          set({ logs: linesOf(answer.logs) });
          if (answer.status === "complete" || answer.status === "already_installed") {
            resolve(true);
            return true;
          }
          if (answer.status === "error") {
            const logs = get().logs;
            fail(withInstallerOutput(PYTHON_DID_NOT_FINISH, logs.length ? [logs[logs.length - 1]] : []));
            resolve(false);
            return true;
          }
          return false;
        },
        () => {
          fail(LOST_PYTHON_CONTACT_TEXT);
          resolve(false);
        },
      );
      // A reset or another job stops this poll: the install does not go on.
      abandon = () => resolve(false);
    });
  };

  return {
    ...INITIAL_INSTALL_STATE,

    runInstall: async (folder) => {
      stopPolling();
      const mine = generation;
      set({ ...INITIAL_INSTALL_STATE, phase: "checking", kind: "install" });
      let hasPython = false;
      try {
        hasPython = (await backendCall("python_check"))?.available === true;
      } catch {
        hasPython = false;
      }
      if (mine !== generation) return;
      if (!hasPython && !(await installPython())) return;
      stopPolling();
      const next = generation;
      set({ phase: "comfyui", logs: ["Installing ComfyUI…"] });
      try {
        await backendCall("install_comfyui", folder ? { installPath: folder } : {});
      } catch (error) {
        if (next === generation) fail(thrownText(error) || "Failed to start");
        return;
      }
      if (next === generation) pollJob("install");
    },

    runUpdate: async () => {
      stopPolling();
      const mine = generation;
      set({ ...INITIAL_INSTALL_STATE, phase: "comfyui", kind: "update", logs: ["Updating ComfyUI…"] });
      try {
        await backendCall("update_comfyui");
      } catch (error) {
        if (mine === generation) fail(thrownText(error) || "Failed to start the update");
        return;
      }
      if (mine === generation) pollJob("update");
    },

    runRepair: async () => {
      stopPolling();
      const mine = generation;
      set({ ...INITIAL_INSTALL_STATE, phase: "repair", kind: "repair", logs: ["Repairing the ComfyUI environment…"] });
      try {
        await backendCall("repair_comfyui_env");
      } catch (error) {
        if (mine === generation) fail(thrownText(error) || "Failed to start the repair");
        return;
      }
      if (mine === generation) pollJob("repair");
    },

    cancel: async () => {
      if (get().cancelling) return;
      set({ cancelling: true });
      try {
        await backendCall("cancel_comfyui_install");
      } catch (error) {
        set({ cancelling: false, error: thrownText(error) || "Could not cancel the run" });
      }
    },

    clearNotice: () => set({ notice: "", noticeKind: "ok" }),

    reset: () => {
      stopPolling();
      set({ ...INITIAL_INSTALL_STATE });
    },
  };
});

/** The same store, under the name the views share it by. */
export const comfyInstallStore = useComfyInstallStore;
