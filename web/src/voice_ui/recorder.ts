// Records one take from the chosen microphone (the system default when the
// chosen one is not connected) until it is stopped.
import { canUseMicrophone, listMicrophones, resolveMicrophone, useVoiceStore } from "../voice";

export interface Take {
  /** Stops the recording; answers the recorded clip. */
  stop(): Promise<Blob>;
  /** Stops the recording and throws the clip away. */
  cancel(): void;
}

// The device to ask for: the stored microphone, its new id when it was
// renamed (stored at once), or the default when it is absent.
async function chosenDevice(): Promise<string | null> {
  const { micId, micLabel, updateVoiceSettings } = useVoiceStore.getState();
  if (!micId) return null;
  const resolved = resolveMicrophone({ deviceId: micId, label: micLabel }, await listMicrophones().catch(() => []));
  if (resolved.state === "renamed") updateVoiceSettings({ micId: resolved.id });
  return resolved.state === "present" || resolved.state === "renamed" ? resolved.id : null;
}

// The chosen device, or the default when it went away since it was listed.
async function openMicrophone(device: string | null): Promise<MediaStream> {
  const media = navigator.mediaDevices;
  if (!device) return media.getUserMedia({ audio: true });
  try {
    return await media.getUserMedia({ audio: { deviceId: { exact: device } } });
  } catch (error) {
    const name = (error as { name?: unknown } | null)?.name;
    if (name !== "OverconstrainedError" && name !== "NotFoundError") throw error;
    return media.getUserMedia({ audio: true });
  }
}

/** Opens the microphone and starts recording; fails with the browser's media error. */
export async function startTake(): Promise<Take> {
  if (!canUseMicrophone() || typeof MediaRecorder === "undefined") {
    throw new Error("This window cannot access a microphone.");
  }
  const device = await chosenDevice();
  const stream = await openMicrophone(device);
  const release = () => stream.getTracks().forEach((track) => track.stop());
  let recorder: MediaRecorder;
  try {
    recorder = new MediaRecorder(stream);
  } catch (error) {
    release();
    throw error;
  }
  const chunks: Blob[] = [];
  recorder.ondataavailable = (event) => {
    if (event.data.size > 0) chunks.push(event.data);
  };
  const stopped = new Promise<Blob>((resolve) => {
    recorder.onstop = () => {
      release();
      resolve(new Blob(chunks, { type: recorder.mimeType || chunks[0]?.type || "audio/webm" }));
    };
  });
  recorder.start();
  const end = () => {
    if (recorder.state !== "inactive") recorder.stop();
    else release();
  };
  return {
    stop: () => {
      end();
      return stopped;
    },
    cancel: () => {
      chunks.length = 0;
      end();
    },
  };
}
