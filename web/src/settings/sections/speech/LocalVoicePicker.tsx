// The local read-aloud voice: chosen at once, downloaded when it is not
// installed yet; a failed download puts the previous voice back.
import { useEffect, useState } from "react";
import { downloadPiperVoice, installedPiperVoices, useVoiceStore, voiceErrorText } from "../../../voice";
import { INPUT_CLASS } from "../storage/FolderField";
import { LOCAL_VOICES } from "./voice_lists";

export async function chooseLocalVoice(
  voice: string,
  installed: readonly string[],
  after: { setInstalled(list: string[]): void; probeReadAloud(): Promise<void> },
): Promise<string | null> {
  const store = useVoiceStore.getState();
  const previous = store.piperVoice;
  store.setPiperVoice(voice);
  if (installed.includes(voice)) {
    await after.probeReadAloud();
    return null;
  }
  try {
    await downloadPiperVoice(voice);
  } catch (error) {
    useVoiceStore.getState().setPiperVoice(previous);
    return voiceErrorText(error).message;
  }
  after.setInstalled(await installedPiperVoices());
  await after.probeReadAloud();
  return null;
}

export function LocalVoicePicker({ probeReadAloud }: { probeReadAloud: () => Promise<void> }) {
  const voice = useVoiceStore((state) => state.piperVoice);
  const [installed, setInstalled] = useState<string[] | null>(null);
  const [downloading, setDownloading] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let alive = true;
    void installedPiperVoices().then((list) => alive && setInstalled(list));
    return () => {
      alive = false;
    };
  }, []);

  const choose = async (next: string) => {
    setError(null);
    const known = installed ?? [];
    if (!known.includes(next)) setDownloading(true);
    try {
      setError(await chooseLocalVoice(next, known, { setInstalled, probeReadAloud }));
    } finally {
      setDownloading(false);
    }
  };

  return (
    <div className="space-y-1">
      <label className="flex items-center justify-between gap-3">
        <span>Voice</span>
        <select
          className={`${INPUT_CLASS} max-w-xs`}
          aria-label="Voice"
          disabled={downloading}
          value={voice}
          onChange={(event) => void choose(event.target.value)}
        >
          {LOCAL_VOICES.map((option) => (
            <option key={option.id} value={option.id}>
              {option.label}
              {installed && !installed.includes(option.id) ? ", download" : ""}
            </option>
          ))}
        </select>
      </label>
      {downloading && <p className="text-xs opacity-70">Downloading voice (~63 MB)…</p>}
      {error && (
        <p role="alert" className="text-xs text-red-400">
          {error}
        </p>
      )}
    </div>
  );
}
