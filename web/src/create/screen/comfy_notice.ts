// The CORS notice's memory ("kh_comfy_notice"): for which ComfyUI the user
// dismissed it. A dismissal before the ComfyUI is known is kept as
// "pending" and takes that ComfyUI's signature once it is read, so an update
// of ComfyUI to another version brings the notice back.
import { create } from "zustand";

export const COMFY_NOTICE_KEY = "kh_comfy_notice";
export const PENDING = "pending";

/** host:port|version, with "localhost" and "unknown" standing in for what is not known. */
export function comfySignature(host: string | null | undefined, port: number | string, version: string | null | undefined): string {
  return `${host?.trim() || "localhost"}:${port}|${version?.trim() || "unknown"}`;
}

function readStored(): string | null {
  try {
    const raw = localStorage.getItem(COMFY_NOTICE_KEY);
    if (!raw) return null;
    const value = (JSON.parse(raw) as { corsNoticeDismissedFor?: unknown } | null)?.corsNoticeDismissedFor;
    return typeof value === "string" && value ? value : null;
  } catch {
    return null;
  }
}

function writeStored(value: string | null): void {
  try {
    localStorage.setItem(COMFY_NOTICE_KEY, JSON.stringify({ corsNoticeDismissedFor: value }));
  } catch {
    // a full or blocked storage only costs the memory of the dismissal
  }
}

interface ComfyNoticeState {
  corsNoticeDismissedFor: string | null;
  dismiss: (signature: string | null) => void;
  /** A pending dismissal becomes this ComfyUI's. */
  adopt: (signature: string) => void;
  reload: () => void;
}

export const useComfyNoticeStore = create<ComfyNoticeState>((set, get) => ({
  corsNoticeDismissedFor: readStored(),
  dismiss: (signature) => {
    const value = signature ?? PENDING;
    writeStored(value);
    set({ corsNoticeDismissedFor: value });
  },
  adopt: (signature) => {
    if (get().corsNoticeDismissedFor !== PENDING) return;
    writeStored(signature);
    set({ corsNoticeDismissedFor: signature });
  },
  reload: () => set({ corsNoticeDismissedFor: readStored() }),
}));

/** Whether the notice shows for this ComfyUI; null while its signature is unknown. */
export function corsNoticeVisible(dismissedFor: string | null, signature: string | null): boolean {
  if (dismissedFor === null) return true;
  if (dismissedFor === PENDING) return false;
  return signature !== null && dismissedFor !== signature;
}
