// The focus timer's rules: the three modes and what follows each.
export type FocusMode = "focus" | "short" | "long";

export const FOCUS_MODES: Record<FocusMode, { label: string; minutes: number }> = {
  focus: { label: "Focus", minutes: 25 },
  short: { label: "Short break", minutes: 5 },
  long: { label: "Long break", minutes: 15 },
};

export const BEEP_HZ = 660;
export const BEEP_SECONDS = 0.5;

/**
 * What comes after a mode runs out: a break after focus (every fourth finished
 * focus block a long one), focus after a break. `blocksDone` already counts a
 * focus block that just finished.
 */
export function nextMode(finished: FocusMode, blocksDone: number): FocusMode {
  if (finished !== "focus") return "focus";
  return blocksDone > 0 && blocksDone % 4 === 0 ? "long" : "short";
}

/** "mm:ss" for the clock and the page title. */
export function clock(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${String(Math.floor(s / 60)).padStart(2, "0")}:${String(s % 60).padStart(2, "0")}`;
}
