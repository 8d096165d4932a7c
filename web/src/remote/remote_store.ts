// The remote-access store: starts, restarts and stops the backend's remote
// server for one conversation, shows its pass code, QR code and tunnel,
// sends the permissions, and blocks Remote Access when memories that were
// delivered to a phone change. Kept in memory only.
//
// Ordering: every start and stop raises the start generation, so a start
// that sees another generation after an await gives up; one start at a time
// holds the gate, which a stop waits for; memory blocks run one after
// another in their own chain, which a start waits for before it reads
// memories.
import { create } from "zustand";
import { backendCall, isDesktopShell } from "../bridge/backend";
import { errorText } from "../stores/json_guards";
import { onSharedMemoryChange } from "../memory";
import { buildServerArgs } from "./server_args";
import {
  LIFECYCLE_TEXTS,
  REMOTE_BLOCK_UNCONFIRMED_TEXT,
  REMOTE_BLOCKING_TEXT,
  REMOTE_BUSY_TEXT,
  REMOTE_CANCELLED_TEXT,
  REMOTE_MEMORY_CHANGED_TEXT,
  REMOTE_OUTSIDE_SHELL_TEXT,
  REMOTE_RECOVERED_TEXT,
  REMOTE_RECOVERING_TEXT,
  REMOTE_RECOVERY_FAILED_TEXT,
} from "./texts";
import { noPermissions, normalizePermissions, type RemoteDevice, type RemotePermissions } from "./types";

export const REMOTE_DEFAULT_PORT = 11435;
export const REMOTE_CHAT_ID = "__remote__";
// Lifetime of a freshly regenerated pass code.
export const PASSCODE_LIFETIME_SECONDS = 300;

export interface RemoteState {
  enabled: boolean;
  port: number;
  passcode: string;
  passcodeExpiresAt: number;
  lanUrl: string;
  mobileUrl: string;
  qrPngBase64: string;
  connectedDevices: RemoteDevice[];
  permissions: RemotePermissions;
  tunnelActive: boolean;
  tunnelUrl: string;
  tunnelLoading: boolean;
  awaitingTunnel: boolean;
  loading: boolean;
  error: string | null;
  memoryNotice: string | null;
  dispatchedConversationId: string | null;
  qrVisible: boolean;

  startServer(modelKey: string | null, systemPrompt: string): Promise<void>;
  restart(modelKey: string | null, systemPrompt: string): Promise<void>;
  stopServer(): Promise<boolean>;
  refreshStatus(): Promise<void>;
  refreshDevices(): Promise<void>;
  regenerateToken(): Promise<void>;
  fetchQrCode(): Promise<void>;
  setPermissions(permissions?: Partial<RemotePermissions> | null): Promise<void>;
  startTunnel(): Promise<void>;
  stopTunnel(): Promise<void>;
  dispatch(conversationId: string, modelKey: string | null, systemPrompt: string): Promise<void>;
  undispatch(): Promise<void>;
  showQr(): void;
  hideQr(): void;
  clearError(): void;
}

type RemoteFields = Omit<
  RemoteState,
  | "startServer"
  | "restart"
  | "stopServer"
  | "refreshStatus"
  | "refreshDevices"
  | "regenerateToken"
  | "fetchQrCode"
  | "setPermissions"
  | "startTunnel"
  | "stopTunnel"
  | "dispatch"
  | "undispatch"
  | "showQr"
  | "hideQr"
  | "clearError"
>;

function initialFields(): RemoteFields {
  return {
    enabled: false,
    port: REMOTE_DEFAULT_PORT,
    passcode: "",
    passcodeExpiresAt: 0,
    lanUrl: "",
    mobileUrl: "",
    qrPngBase64: "",
    connectedDevices: [],
    permissions: noPermissions(),
    tunnelActive: false,
    tunnelUrl: "",
    tunnelLoading: false,
    awaitingTunnel: false,
    loading: false,
    error: null,
    memoryNotice: null,
    dispatchedConversationId: null,
    qrVisible: false,
  };
}

// What a stop leaves behind (everything but `loading` and the settings the
// server keeps: port and permissions).
function stoppedFields(): Partial<RemoteFields> {
  return {
    enabled: false,
    error: null,
    memoryNotice: null,
    passcode: "",
    passcodeExpiresAt: 0,
    lanUrl: "",
    mobileUrl: "",
    qrPngBase64: "",
    connectedDevices: [],
    tunnelActive: false,
    tunnelUrl: "",
    dispatchedConversationId: null,
    qrVisible: false,
  };
}

// ---- page lifecycle -------------------------------------------------------------

let startGeneration = 0;
let runningStops = 0;
let startGate: Promise<void> | null = null;
let memoryCounter = 0;
// Settles when every memory block queued so far has run; never rejects.
let blockChain: Promise<void> = Promise.resolve();

class LifecycleError extends Error {}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}
function numberOr(value: unknown, fallback: number): number {
  return typeof value === "number" && Number.isFinite(value) ? value : fallback;
}

export const useRemoteStore = create<RemoteState>()((set, get) => {
  async function runStart(command: "start_remote_server" | "restart_remote_server", modelKey: string | null, systemPrompt: string) {
    if (get().loading || startGate || runningStops > 0) throw new Error(REMOTE_BUSY_TEXT);
    if (!isDesktopShell()) {
      set({ enabled: false, error: REMOTE_OUTSIDE_SHELL_TEXT });
      throw new Error(REMOTE_OUTSIDE_SHELL_TEXT);
    }
    const generation = ++startGeneration;
    let releaseGate!: () => void;
    const gate = new Promise<void>((resolve) => (releaseGate = resolve));
    startGate = gate;
    set({ loading: true, error: null });
    let started = false;
    try {
      await blockChain;
      if (generation !== startGeneration) throw new LifecycleError(REMOTE_CANCELLED_TEXT);
      const counter = memoryCounter;
      const args = await buildServerArgs(modelKey, systemPrompt);
      if (generation !== startGeneration) throw new LifecycleError(REMOTE_CANCELLED_TEXT);
      if (counter !== memoryCounter) throw new LifecycleError(REMOTE_MEMORY_CHANGED_TEXT);

      const answer = (await backendCall(command, { ...args })) ?? {};
      started = true;
      if (generation !== startGeneration) {
        set({ enabled: true, qrVisible: false });
        throw new LifecycleError(REMOTE_CANCELLED_TEXT);
      }
      if (counter !== memoryCounter) {
        set({ enabled: true });
        try {
          await runMemoryBlock();
        } catch {
          throw new LifecycleError(REMOTE_BLOCK_UNCONFIRMED_TEXT);
        }
        throw new LifecycleError(REMOTE_MEMORY_CHANGED_TEXT);
      }

      set({
        memoryNotice: null,
        enabled: true,
        port: numberOr(answer.port, REMOTE_DEFAULT_PORT),
        passcode: text(answer.passcode),
        passcodeExpiresAt: numberOr(answer.passcodeExpiresAt, 0),
        lanUrl: text(answer.lanUrl),
        mobileUrl: text(answer.mobileUrl),
        permissions: normalizePermissions(answer.permissions),
        loading: false,
        qrVisible: true,
        ...(command === "restart_remote_server" ? { tunnelActive: false, tunnelUrl: "" } : {}),
      });
      void get().fetchQrCode();
    } catch (error) {
      const message = errorText(error);
      const keepEnabled = started || LIFECYCLE_TEXTS.includes(message);
      set({
        loading: runningStops > 0,
        enabled: keepEnabled ? get().enabled : false,
        error: message,
      });
      throw error instanceof Error ? error : new Error(message);
    } finally {
      if (startGate === gate) startGate = null;
      releaseGate();
    }
  }

  return {
    ...initialFields(),

    startServer: (modelKey, systemPrompt) => runStart("start_remote_server", modelKey, systemPrompt),
    restart: (modelKey, systemPrompt) => runStart("restart_remote_server", modelKey, systemPrompt),

    async stopServer() {
      startGeneration++;
      runningStops++;
      set({ loading: true, qrVisible: false });
      try {
        if (startGate) await startGate;
        await backendCall("stop_remote_server");
        await blockChain;
        blockChain = Promise.resolve();
        set(stoppedFields());
        return true;
      } catch (error) {
        set({ error: errorText(error) });
        return false;
      } finally {
        runningStops--;
        set({ loading: runningStops > 0 });
      }
    },

    async refreshStatus() {
      if (get().loading) return;
      const generation = startGeneration;
      let status: Record<string, unknown>;
      try {
        status = ((await backendCall("remote_server_status")) ?? {}) as Record<string, unknown>;
      } catch {
        return;
      }
      if (generation !== startGeneration || get().loading) return;
      if (status.lifecycleBusy === true) {
        set({ enabled: true, qrVisible: false, passcode: "", qrPngBase64: "", memoryNotice: REMOTE_RECOVERING_TEXT });
        if (await get().stopServer()) set({ memoryNotice: REMOTE_RECOVERED_TEXT });
        else set({ memoryNotice: REMOTE_RECOVERY_FAILED_TEXT, error: REMOTE_RECOVERY_FAILED_TEXT });
        return;
      }
      const knewRunning = get().enabled;
      const running = status.running === true;
      set({
        enabled: running,
        port: numberOr(status.port, REMOTE_DEFAULT_PORT),
        passcode: text(status.passcode),
        passcodeExpiresAt: numberOr(status.passcodeExpiresAt, 0),
        lanUrl: text(status.lanUrl),
        mobileUrl: text(status.mobileUrl),
        tunnelActive: status.tunnelActive === true,
        tunnelUrl: text(status.tunnelUrl),
        permissions: normalizePermissions(status.permissions),
      });
      // Memories may have changed while no page watched this server.
      if (running && !knewRunning) void runMemoryBlock().catch(() => {});
    },

    async refreshDevices() {
      try {
        const list = await backendCall("remote_connected_devices");
        const devices = Array.isArray(list) ? (list as RemoteDevice[]) : [];
        const hide = devices.length > 0 && get().qrVisible;
        set({ connectedDevices: devices, ...(hide ? { qrVisible: false } : {}) });
      } catch {
        // the list stays as it was; the panel polls again
      }
    },

    async regenerateToken() {
      try {
        const passcode = await backendCall("regenerate_remote_token");
        set({ passcode: text(passcode), passcodeExpiresAt: Math.floor(Date.now() / 1000) + PASSCODE_LIFETIME_SECONDS });
      } catch (error) {
        set({ error: errorText(error) });
        return;
      }
      await get().fetchQrCode();
      await get().refreshDevices();
    },

    async fetchQrCode() {
      try {
        const answer = await backendCall("remote_qr_code");
        set({ qrPngBase64: text(answer?.qr_png_base64) });
      } catch {
        // the old picture stays
      }
    },

    async setPermissions(permissions) {
      const normalized = normalizePermissions(permissions);
      try {
        await backendCall("set_remote_permissions", { permissions: normalized });
        set({ permissions: normalized });
      } catch (error) {
        set({ error: errorText(error) });
      }
    },

    async startTunnel() {
      if (!isDesktopShell()) {
        set({ error: REMOTE_OUTSIDE_SHELL_TEXT });
        return;
      }
      set({ tunnelLoading: true });
      try {
        const answer = await backendCall("start_tunnel");
        const url = typeof answer === "string" ? answer : text((answer as { url?: unknown } | null)?.url);
        set({ tunnelActive: true, tunnelUrl: url, tunnelLoading: false, awaitingTunnel: false });
      } catch (error) {
        set({ tunnelLoading: false, awaitingTunnel: false, error: errorText(error) });
        return;
      }
      await get().fetchQrCode();
    },

    async stopTunnel() {
      try {
        await backendCall("stop_tunnel");
      } catch (error) {
        set({ error: errorText(error) });
        return;
      }
      set({ tunnelActive: false, tunnelUrl: "" });
      await get().fetchQrCode();
    },

    async dispatch(conversationId, modelKey, systemPrompt) {
      if (get().enabled || startGate) {
        if (!(await get().stopServer())) throw new Error(get().error ?? REMOTE_BUSY_TEXT);
      }
      set({ dispatchedConversationId: conversationId });
      try {
        await get().startServer(modelKey, systemPrompt);
      } catch (error) {
        set({ dispatchedConversationId: null, error: errorText(error) });
        throw error;
      }
    },

    async undispatch() {
      if (get().enabled || startGate) await get().stopServer();
      try {
        await backendCall("set_chat_workspace_override", { chatId: REMOTE_CHAT_ID, path: null });
      } catch {
        // the override goes with the next dispatch anyway
      }
      set({ dispatchedConversationId: null });
    },

    showQr: () => set({ qrVisible: true }),
    hideQr: () => set({ qrVisible: false }),
    clearError: () => set({ error: null }),
  };
});

// ---- memory block ---------------------------------------------------------------

// Blocks the running or starting server after a change of delivered
// memories: revoke them, or stop the server when revoking fails. Rejects
// with the unconfirmed text when neither worked.
function runMemoryBlock(): Promise<void> {
  useRemoteStore.setState({ error: REMOTE_BLOCKING_TEXT, memoryNotice: REMOTE_BLOCKING_TEXT, qrVisible: false });
  const block = blockChain.then(async () => {
    try {
      await backendCall("revoke_remote_memory");
      useRemoteStore.setState({ error: REMOTE_MEMORY_CHANGED_TEXT, memoryNotice: REMOTE_MEMORY_CHANGED_TEXT });
      return;
    } catch {
      // fall back to stopping the server
    }
    try {
      await backendCall("stop_remote_server");
      useRemoteStore.setState({
        ...stoppedFields(),
        error: REMOTE_MEMORY_CHANGED_TEXT,
        memoryNotice: REMOTE_MEMORY_CHANGED_TEXT,
      });
      return;
    } catch {
      useRemoteStore.setState({ error: REMOTE_BLOCK_UNCONFIRMED_TEXT, memoryNotice: REMOTE_BLOCK_UNCONFIRMED_TEXT });
      throw new Error(REMOTE_BLOCK_UNCONFIRMED_TEXT);
    }
  });
  blockChain = block.then(
    () => {},
    () => {},
  );
  return block;
}

// A change of the memory settings, or of a shared memory that existed before
// (a copy of it may be on a phone), counts; new memories do not. A counted
// change blocks a server that is running or starting.
onSharedMemoryChange((notice) => {
  if (!notice.settingsChanged && !notice.changes.some((change) => change.existedBefore)) return;
  memoryCounter++;
  if (!isDesktopShell()) return;
  if (!useRemoteStore.getState().enabled && !startGate) return;
  void runMemoryBlock().catch(() => {});
});

// For tests: a fresh store and lifecycle.
export function resetRemoteStoreForTests(): void {
  startGeneration = 0;
  runningStops = 0;
  startGate = null;
  memoryCounter = 0;
  blockChain = Promise.resolve();
  useRemoteStore.setState(initialFields());
}
