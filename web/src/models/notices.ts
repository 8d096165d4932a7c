// Notices of the model store and the inventory (a replaced model, a pick that
// failed, the engine switching). The shell renders `useModelNotices`; each
// notice has a key, and showing a key again replaces the earlier notice.
import { create } from "zustand";

export interface ModelNotice {
  key: string;
  text: string;
  kind: "info" | "error";
  // How long it stays; null until dismissed.
  durationMs: number | null;
}

interface NoticeState {
  notices: ModelNotice[];
}

export const useModelNotices = create<NoticeState>()(() => ({ notices: [] }));

const timers = new Map<string, ReturnType<typeof setTimeout>>();

export function dismissModelNotice(key: string): void {
  const timer = timers.get(key);
  if (timer) clearTimeout(timer);
  timers.delete(key);
  const notices = useModelNotices.getState().notices;
  if (notices.some((notice) => notice.key === key)) {
    useModelNotices.setState({ notices: notices.filter((notice) => notice.key !== key) });
  }
}

export function showModelNotice(notice: ModelNotice): void {
  dismissModelNotice(notice.key);
  useModelNotices.setState({ notices: [...useModelNotices.getState().notices, notice] });
  if (notice.durationMs !== null) {
    timers.set(
      notice.key,
      setTimeout(() => dismissModelNotice(notice.key), notice.durationMs),
    );
  }
}

export function modelNoticeText(key: string): string | null {
  return useModelNotices.getState().notices.find((notice) => notice.key === key)?.text ?? null;
}

export function resetModelNoticesForTests(): void {
  for (const timer of timers.values()) clearTimeout(timer);
  timers.clear();
  useModelNotices.setState({ notices: [] });
}
