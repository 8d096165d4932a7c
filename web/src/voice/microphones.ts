// The microphones this window can use, the stored choice resolved against
// them, and storing a new choice.
import { useVoiceStore } from "./voice_store";

export interface Microphone {
  deviceId: string;
  label: string;
}

export type MicrophoneResolution =
  | { state: "default" }
  | { state: "present"; id: string }
  | { state: "renamed"; id: string }
  | { state: "absent" };

function mediaDevices(): MediaDevices | null {
  if (typeof navigator === "undefined") return null;
  return navigator.mediaDevices ?? null;
}

/** Whether the window has a microphone interface at all. */
export function canUseMicrophone(): boolean {
  const devices = mediaDevices();
  return !!devices && typeof devices.enumerateDevices === "function" && typeof devices.getUserMedia === "function";
}

/** The audio inputs that have an id and a label (none before the permission is granted). */
export async function listMicrophones(): Promise<Microphone[]> {
  const devices = mediaDevices();
  if (!devices || typeof devices.enumerateDevices !== "function") return [];
  const all = await devices.enumerateDevices();
  return all
    .filter((device) => device.kind === "audioinput" && device.deviceId && device.label)
    .map((device) => ({ deviceId: device.deviceId, label: device.label }));
}

/** Opens and closes the microphone once to obtain the permission, then lists again. */
export async function askMicrophoneAndList(): Promise<Microphone[]> {
  const devices = mediaDevices();
  if (!devices || typeof devices.getUserMedia !== "function") throw new Error("This window cannot access a microphone.");
  const stream = await devices.getUserMedia({ audio: true });
  for (const track of stream.getTracks()) track.stop();
  return listMicrophones();
}

export function resolveMicrophone(stored: { deviceId: string; label: string }, list: readonly Microphone[]): MicrophoneResolution {
  if (!stored.deviceId) return { state: "default" };
  if (list.some((mic) => mic.deviceId === stored.deviceId)) return { state: "present", id: stored.deviceId };
  const renamed = stored.label ? list.find((mic) => mic.label === stored.label) : undefined;
  if (renamed) return { state: "renamed", id: renamed.deviceId };
  return { state: "absent" };
}

type ChoiceListener = (choice: Microphone) => void;
const listeners = new Set<ChoiceListener>();

/** Tells the listener about every new choice; answers the function that stops it. */
export function onMicrophoneChoice(listener: ChoiceListener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Stores the choice (the label is cleared for the system default) and tells the listeners. */
export function chooseMicrophone(id: string, label: string): void {
  const choice = { deviceId: id, label: id ? label : "" };
  useVoiceStore.getState().updateVoiceSettings({ micId: choice.deviceId, micLabel: choice.label });
  for (const listener of [...listeners]) listener(choice);
}
