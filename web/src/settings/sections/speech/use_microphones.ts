// The microphones of this window, read when the block opens and on every
// device change, and the stored choice resolved against them. A choice that
// came back under a new id with the same label is taken over at once.
import { useCallback, useEffect, useState } from "react";
import {
  askMicrophoneAndList,
  canUseMicrophone,
  chooseMicrophone,
  listMicrophones,
  resolveMicrophone,
  useVoiceStore,
  voiceErrorText,
  type Microphone,
} from "../../../voice";

export function useMicrophones() {
  const usable = canUseMicrophone();
  const micId = useVoiceStore((state) => state.micId);
  const micLabel = useVoiceStore((state) => state.micLabel);
  // null: not read yet.
  const [list, setList] = useState<Microphone[] | null>(null);
  const [askError, setAskError] = useState<string | null>(null);

  useEffect(() => {
    if (!usable) return;
    let alive = true;
    const read = () =>
      listMicrophones().then(
        (mics) => alive && setList(mics),
        () => alive && setList([]),
      );
    void read();
    const devices = navigator.mediaDevices;
    devices.addEventListener?.("devicechange", read);
    return () => {
      alive = false;
      devices.removeEventListener?.("devicechange", read);
    };
  }, [usable]);

  const resolution = list === null ? null : resolveMicrophone({ deviceId: micId, label: micLabel }, list);

  useEffect(() => {
    if (resolution?.state === "renamed") chooseMicrophone(resolution.id, micLabel);
  }, [resolution?.state, resolution && "id" in resolution ? resolution.id : null, micLabel]);

  const ask = useCallback(async () => {
    setAskError(null);
    try {
      setList(await askMicrophoneAndList());
    } catch (error) {
      setAskError(voiceErrorText(error).message);
    }
  }, []);

  return { usable, list, resolution, micId, micLabel, ask, askError };
}
