// The Mac engine installs the interface follows: one visible entry per
// install kind, polled on its own, picked up when an install was already
// running before the page started, and the lane-wide stop.
//
// A stop raises the lane's stop counter at once; orchestrations remember the
// counter they started with and give up at their next poll when it moved. A
// stop first waits for the start requests already sent, then cancels, so the
// backend never keeps an install the user stopped.
import { create } from "zustand";
import type { CommandAnswer } from "../bridge/commands";
import {
  cancelVideoModelInstall,
  getVideoEngineInstallStatus,
  getVideoModelInstallStatus,
} from "./mac_media";
import { callMacCommand } from "./mac_command";
import { cancelMlxImageInstall, getMlxImageEngineStatus, getMlxImageInstallStatus } from "./mlx_image";

export type InstallLane = "image" | "video" | "music";
export type InstallKind = "image-engine" | "image-model" | "video-engine" | "video-model" | "music-model";
export type InstallEntryStatus = "installing" | "complete" | "error";

/** A backend install record: {"status", "logs", "download_progress", "download_total", "download_speed", "error"}. */
export interface InstallRecord {
  status?: string;
  logs?: string[];
  download_progress?: number;
  download_total?: number;
  download_speed?: number;
  error?: string | null;
  [member: string]: unknown;
}

export interface InstallEntry {
  kind: InstallKind;
  label: string;
  modelId?: string;
  status: InstallEntryStatus;
  progress: number;
  total: number;
  speed: number;
  lastLog: string;
  error: string | null;
  pending?: boolean;
  run?: number;
}

// ---- music commands ------------------------------------------------------------

/** `mlx_music_status`, as the install flows read it. */
export interface MacMusicStatus {
  available?: boolean;
  appleSilicon?: boolean;
  [member: string]: unknown;
}

export function musicStatus(): Promise<MacMusicStatus> {
  return callMacCommand("mlx_music_status") as Promise<MacMusicStatus>;
}

export function installMusicEngine(): Promise<CommandAnswer<"mlx_music_install">> {
  return callMacCommand("mlx_music_install");
}

export function getMusicInstallStatus(): Promise<CommandAnswer<"mlx_music_install_status">> {
  return callMacCommand("mlx_music_install_status");
}

export function cancelMusicInstall(): Promise<CommandAnswer<"mlx_music_cancel_install">> {
  return callMacCommand("mlx_music_cancel_install");
}

// ---- kinds and lanes -------------------------------------------------------------

interface KindInfo {
  label: string;
  lane: InstallLane;
  status: () => Promise<InstallRecord>;
}

export const INSTALL_KINDS: Record<InstallKind, KindInfo> = {
  "image-engine": { label: "MLX image engine", lane: "image", status: getMlxImageEngineStatus },
  "image-model": { label: "Image model", lane: "image", status: getMlxImageInstallStatus },
  "video-engine": { label: "MLX video engine", lane: "video", status: getVideoEngineInstallStatus },
  "video-model": { label: "Video model", lane: "video", status: getVideoModelInstallStatus },
  "music-model": { label: "Music engine", lane: "music", status: getMusicInstallStatus },
};

const LANE_CANCEL: Record<InstallLane, () => Promise<unknown>> = {
  image: cancelMlxImageInstall,
  video: cancelVideoModelInstall,
  music: cancelMusicInstall,
};

const ALL_KINDS = Object.keys(INSTALL_KINDS) as InstallKind[];

export function kindsOfLane(lane: InstallLane): InstallKind[] {
  return ALL_KINDS.filter((kind) => INSTALL_KINDS[kind].lane === lane);
}

export const WATCH_POLL_MS = 1200;
export const STOP_POLL_MS = 150;
export const STOP_LIMIT_MS = 35_000;

// ---- the store -------------------------------------------------------------------

export interface MlxInstallState {
  entries: Partial<Record<InstallKind, InstallEntry>>;
  stopCounts: Record<InstallLane, number>;
  /** Shows a pending entry at once, before the start command answered. */
  begin(kind: InstallKind, label: string, modelId?: string, run?: number): void;
  /** Removes a pending entry of this run (of any run when none is given). */
  abandon(kind: InstallKind, run?: number): void;
  /** Follows the kind's backend status every 1.2 s while it is installing. */
  watch(kind: InstallKind, label?: string, modelId?: string): void;
  /** Picks up installs that were running before the page started. */
  adopt(): Promise<void>;
  dismiss(kind: InstallKind): void;
  /** Stops every install of the lane; a second press while it runs answers the same stop. */
  stop(lane: InstallLane): Promise<void>;
  /** Resolves once no stop of the lane is under way. */
  settled(lane: InstallLane): Promise<void>;
  /** Registers a start request of the lane until it settles, so a stop waits for it. */
  starting<T>(lane: InstallLane, request: Promise<T>): Promise<T>;
}

// What is not state to render: the pollers, the stops under way and the
// start requests in flight.
const pollers = new Map<InstallKind, { timer: ReturnType<typeof setTimeout> | null }>();
const stops = new Map<InstallLane, Promise<void>>();
const inFlight: Record<InstallLane, Set<Promise<unknown>>> = { image: new Set(), video: new Set(), music: new Set() };

function stopPolling(kind: InstallKind): void {
  const poller = pollers.get(kind);
  if (poller?.timer) clearTimeout(poller.timer);
  pollers.delete(kind);
}

const isInstallState = (status: unknown): status is InstallEntryStatus =>
  status === "installing" || status === "complete" || status === "error";

const num = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);

/** The last log line of a record, or "". */
export function lastLogLine(record: InstallRecord | null | undefined): string {
  const logs = Array.isArray(record?.logs) ? record.logs : [];
  const last = logs[logs.length - 1];
  return typeof last === "string" ? last : "";
}

async function fetchStatus(kind: InstallKind): Promise<InstallRecord | null> {
  try {
    return (await INSTALL_KINDS[kind].status()) ?? null;
  } catch {
    return null;
  }
}

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export const useMlxInstallStore = create<MlxInstallState>()((set, get) => {
  const setEntry = (kind: InstallKind, entry: InstallEntry | undefined) =>
    set((state) => {
      const entries = { ...state.entries };
      if (entry) entries[kind] = entry;
      else delete entries[kind];
      return { entries };
    });

  const poll = async (kind: InstallKind, poller: { timer: ReturnType<typeof setTimeout> | null }) => {
    const record = await fetchStatus(kind);
    if (pollers.get(kind) !== poller) return;
    if (record) {
      if (!isInstallState(record.status)) {
        stopPolling(kind);
        setEntry(kind, undefined);
        return;
      }
      const before = get().entries[kind];
      setEntry(kind, {
        kind,
        label: before?.label ?? INSTALL_KINDS[kind].label,
        modelId: before?.modelId,
        status: record.status,
        progress: num(record.download_progress),
        total: num(record.download_total),
        speed: num(record.download_speed),
        lastLog: lastLogLine(record),
        error: record.status === "error" ? (typeof record.error === "string" ? record.error : null) : null,
      });
      if (record.status !== "installing") {
        stopPolling(kind);
        return;
      }
    }
    poller.timer = setTimeout(() => void poll(kind, poller), WATCH_POLL_MS);
  };

  const watch = (kind: InstallKind, label?: string, modelId?: string) => {
    if (pollers.has(kind)) return;
    const before = get().entries[kind];
    setEntry(kind, {
      kind,
      label: label ?? before?.label ?? INSTALL_KINDS[kind].label,
      modelId: modelId ?? before?.modelId,
      status: "installing",
      progress: 0,
      total: 0,
      speed: 0,
      lastLog: "",
      error: null,
    });
    const poller = { timer: null };
    pollers.set(kind, poller);
    void poll(kind, poller);
  };

  const runStop = async (lane: InstallLane, removed: InstallEntry[]) => {
    await Promise.allSettled([...inFlight[lane]]);
    try {
      await LANE_CANCEL[lane]();
    } catch (error) {
      for (const entry of removed) watch(entry.kind, entry.label, entry.modelId);
      throw error;
    }
    const deadline = Date.now() + STOP_LIMIT_MS;
    const kinds = kindsOfLane(lane);
    for (;;) {
      const records = await Promise.all(kinds.map(fetchStatus));
      if (!records.some((record) => record?.status === "installing")) return;
      if (Date.now() >= deadline) return;
      await pause(STOP_POLL_MS);
    }
  };

  return {
    entries: {},
    stopCounts: { image: 0, video: 0, music: 0 },

    begin(kind, label, modelId, run) {
      if (pollers.has(kind) || get().entries[kind]?.status === "installing") return;
      setEntry(kind, { kind, label, modelId, status: "installing", progress: 0, total: 0, speed: 0, lastLog: "", error: null, pending: true, run });
    },

    abandon(kind, run) {
      const entry = get().entries[kind];
      if (entry?.pending && (run === undefined || entry.run === run)) setEntry(kind, undefined);
    },

    watch,

    async adopt() {
      const candidates = ALL_KINDS.filter((kind) => !pollers.has(kind) && !get().entries[kind] && !stops.has(INSTALL_KINDS[kind].lane));
      await Promise.all(
        candidates.map(async (kind) => {
          const record = await fetchStatus(kind);
          if (record?.status !== "installing") return;
          if (pollers.has(kind) || get().entries[kind] || stops.has(INSTALL_KINDS[kind].lane)) return;
          watch(kind, INSTALL_KINDS[kind].label);
        }),
      );
    },

    dismiss(kind) {
      stopPolling(kind);
      setEntry(kind, undefined);
    },

    stop(lane) {
      const running = stops.get(lane);
      if (running) return running;
      const removed: InstallEntry[] = [];
      for (const kind of kindsOfLane(lane)) {
        stopPolling(kind);
        const entry = get().entries[kind];
        if (entry?.status === "installing") {
          removed.push(entry);
          setEntry(kind, undefined);
        }
      }
      set((state) => ({ stopCounts: { ...state.stopCounts, [lane]: state.stopCounts[lane] + 1 } }));
      const stop = runStop(lane, removed).finally(() => stops.delete(lane));
      stops.set(lane, stop);
      return stop;
    },

    async settled(lane) {
      await stops.get(lane)?.catch(() => undefined);
    },

    starting(lane, request) {
      inFlight[lane].add(request);
      const forget = () => inFlight[lane].delete(request);
      request.then(forget, forget);
      return request;
    },
  };
});

/** For tests: no entries, no pollers, no stops. */
export function resetMlxInstallStoreForTests(): void {
  for (const kind of [...pollers.keys()]) stopPolling(kind);
  stops.clear();
  for (const lane of Object.keys(inFlight) as InstallLane[]) inFlight[lane].clear();
  useMlxInstallStore.setState({ entries: {}, stopCounts: { image: 0, video: 0, music: 0 } });
}
