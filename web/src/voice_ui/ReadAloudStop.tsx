// The composer's stop button for an answer being read aloud.
import { VolumeX } from "lucide-react";
import { READ_ALOUD_TEXTS, stopSpeaking, useReadAloudStore } from "./read_aloud";

export function ReadAloudStop() {
  const speaking = useReadAloudStore((state) => state.speaking);
  if (!speaking) return null;
  return (
    <button type="button" aria-label={READ_ALOUD_TEXTS.stop} title={READ_ALOUD_TEXTS.stop} data-kh-read-aloud={speaking} onClick={stopSpeaking}>
      <VolumeX size={16} />
    </button>
  );
}
