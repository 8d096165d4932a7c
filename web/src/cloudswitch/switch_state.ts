// The header switch's decision: what a click does from the current state, and
// the arm that a first click sets and that lapses after 6 s or on blur.

export const ARM_MS = 6_000;

export type SwitchEvent =
  | "cloud_switch_leave"
  | "cloud_switch_gate"
  | "cloud_switch_arm"
  | "cloud_switch_enter"
  | "cloud_gate_model_click";

export interface SwitchState {
  on: boolean;
  available: boolean;
  armed: boolean;
}

export type SwitchAction = "local" | "gate" | "arm" | "cloud";

export function switchAction(state: SwitchState): { action: SwitchAction; event: SwitchEvent } {
  if (state.on) return { action: "local", event: "cloud_switch_leave" };
  if (!state.available) return { action: "gate", event: "cloud_switch_gate" };
  if (!state.armed) return { action: "arm", event: "cloud_switch_arm" };
  return { action: "cloud", event: "cloud_switch_enter" };
}

/** The first click's arm, measured by a clock so a late second click never counts. */
export class SwitchArm {
  private armedAt: number | null = null;
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(
    private readonly onChange: (armed: boolean) => void = () => {},
    private readonly clock: () => number = () => Date.now(),
  ) {}

  isArmed(): boolean {
    return this.armedAt !== null && this.clock() - this.armedAt < ARM_MS;
  }

  arm(): void {
    clearTimeout(this.timer);
    this.armedAt = this.clock();
    this.timer = setTimeout(() => this.disarm(), ARM_MS);
    this.onChange(true);
  }

  disarm(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
    const was = this.armedAt !== null;
    this.armedAt = null;
    if (was) this.onChange(false);
  }
}

export const CLOUD_ON_TOOLTIP =
  "Cloud mode is on. Chat, image and video run on Velto AI's hosted GPUs. Click to go back to Local.";
export const ARMED_TOOLTIP =
  "Click again to move the whole app to Cloud. Answers are then billed in Velta-Cores.";
export const SWITCH_LABEL = "Cloud";
export const ARMED_LABEL = "Switch to Cloud?";
