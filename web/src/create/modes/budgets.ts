// How long a ComfyUI render may go without progress, and how long each of
// the chat agent's tools may run.
import { useSettingsStore } from "../../stores/settings_store";

export interface GenTimeouts {
  imageGenTimeoutMinutes?: number;
  videoGenTimeoutMinutes?: number;
}

function currentTimeouts(): GenTimeouts {
  return useSettingsStore.getState().settings;
}

function minutesOr(value: unknown, fallback: number): number {
  return typeof value === "number" && Number.isFinite(value) && value !== 0 ? value : fallback;
}

/** The stall budget of a render in ms: the kind's time-out setting (20 or 60 minutes by default), at least a minute. */
export function renderStallBudgetMs(kind: "image" | "video" | string, settings: GenTimeouts = currentTimeouts()): number {
  const minutes = kind === "video" ? minutesOr(settings.videoGenTimeoutMinutes, 60) : minutesOr(settings.imageGenTimeoutMinutes, 20);
  return Math.max(1, minutes) * 60_000;
}

export function stallText(budgetMs: number): string {
  const minutes = Math.max(1, Math.round(budgetMs / 60_000));
  return `Generation stalled: no progress from ComfyUI for ${minutes} minute${minutes === 1 ? "" : "s"}.`;
}

/** For the tools that hand work to a person or another agent: no practical limit. */
export const UNLIMITED_TOOL_MS = 2_147_483_000;
export const DEFAULT_TOOL_MS = 60_000;
const RENDER_GRACE_MS = 120_000;
const SHELL_GRACE_MS = 15_000;
const SHELL_DEFAULT_MS = 615_000;

export function toolTimeLimitMs(tool: string, args: Record<string, unknown> | null | undefined, settings: GenTimeouts = currentTimeouts()): number {
  const a = args ?? {};
  switch (tool) {
    case "image_generate":
      return Math.max(1, minutesOr(settings.imageGenTimeoutMinutes, 20)) * 60_000 + RENDER_GRACE_MS;
    case "video_generate":
      return Math.max(1, minutesOr(settings.videoGenTimeoutMinutes, 60)) * 60_000 + RENDER_GRACE_MS;
    case "run_workflow":
      return a.background === true ? DEFAULT_TOOL_MS : UNLIMITED_TOOL_MS;
    case "delegate_task":
    case "computer_use":
    case "computer_task":
      return UNLIMITED_TOOL_MS;
    case "shell_execute": {
      const timeout = a.timeout;
      return typeof timeout === "number" && Number.isFinite(timeout) && timeout > 0 ? timeout + SHELL_GRACE_MS : SHELL_DEFAULT_MS;
    }
    default:
      return DEFAULT_TOOL_MS;
  }
}

export function toolTimeoutText(tool: string, limitMs: number): string {
  return `Tool execution timed out: ${tool} (${Math.round(limitMs / 1000)}s)`;
}

/**
 * Runs a tool with its own abort signal, which follows the outer one. When
 * the limit passes first the run is aborted and the call fails with the
 * time-out text. The timer and the link to the outer signal are released
 * when the call settles, either way.
 */
export function runToolWithLimit<T>(tool: string, limitMs: number, run: (signal: AbortSignal) => Promise<T>, outer?: AbortSignal): Promise<T> {
  const inner = new AbortController();
  const follow = () => inner.abort(outer?.reason);
  if (outer?.aborted) inner.abort(outer.reason);
  else outer?.addEventListener("abort", follow, { once: true });
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timedOut = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      const error = new Error(toolTimeoutText(tool, limitMs));
      inner.abort(error);
      reject(error);
    }, limitMs);
  });
  const release = () => {
    clearTimeout(timer);
    outer?.removeEventListener("abort", follow);
  };
  let running: Promise<T>;
  try {
    running = Promise.resolve(run(inner.signal));
  } catch (error) {
    running = Promise.reject(error);
  }
  return Promise.race([running, timedOut]).finally(release);
}
