// What the panel's controls do: the autonomy switch and the grip.
import { computerCall } from "../commands";
import { useComputerUseStore } from "../computer_store";
import { gripMove } from "./panel_logic";
import { applySurfaceAnswer } from "./loops";

const store = () => useComputerUseStore.getState();

/** The autonomy switch: for a running session the backend is told; a refusal switches back with its message as notice. */
export async function setAutonomous(next: boolean): Promise<void> {
  const before = store().autonomous;
  store().patch({ autonomous: next });
  const sessionId = store().session;
  if (!sessionId) return;
  const reply = await computerCall("computer_session_set_autonomous", { sessionId, autonomous: next });
  if (!reply.ok) {
    store().patch({ autonomous: before });
    store().setNotice(reply.refusal.message);
  }
}

/** The grip let go after moving by dx, dy pixels: the next corner, the corner in that direction, or nothing. */
export async function moveByGrip(dx: number, dy: number): Promise<void> {
  const move = gripMove(store().corner, dx, dy);
  if (move.kind === "none") return;
  const reply = await computerCall<{ mode?: unknown; glass?: unknown; corner?: unknown }>(
    "computer_surface_corner",
    move.kind === "corner" ? { corner: move.corner } : {},
  );
  if (reply.ok && typeof reply.corner === "string") applySurfaceAnswer(null, { ...reply, mode: reply.mode ?? store().surface });
  else if (reply.ok && move.kind === "corner") store().patch({ corner: move.corner });
}
