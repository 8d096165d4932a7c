// The composer's microphone button and the line above the composer that says
// what dictation is doing, with the install of speech recognition when it is
// missing.
import { Loader2, Mic, Square } from "lucide-react";
import { useEffect, useState } from "react";
import { StatusLine } from "../ui/StatusLine";
import { DICTATION_TEXTS, recordingText } from "./dictation";
import type { Dictation } from "./use_dictation";

export function MicButton({ dictation }: { dictation: Dictation }) {
  if (!dictation.shown) return null;
  const { phase } = dictation;
  const recording = phase === "recording";
  const busy = phase === "checking" || phase === "transcribing" || phase === "installing";
  const label = recording ? DICTATION_TEXTS.stop : phase === "transcribing" ? DICTATION_TEXTS.transcribing : DICTATION_TEXTS.start;
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      aria-pressed={recording}
      disabled={busy}
      data-kh-dictation={phase}
      onClick={dictation.toggle}
      className={recording ? "text-red-400" : undefined}
    >
      {busy ? <Loader2 size={16} className="animate-spin" /> : recording ? <Square size={16} /> : <Mic size={16} />}
    </button>
  );
}

// "Recording… 0:07", counting while the take runs.
function RecordingClock({ since }: { since: number }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 250);
    return () => clearInterval(timer);
  }, []);
  return <StatusLine message={recordingText(now - since)} />;
}

export function DictationStatus({ dictation }: { dictation: Dictation }) {
  if (!dictation.shown) return null;
  const { notice, offerInstall, phase, recordingSince } = dictation;
  if (phase === "recording" && recordingSince !== null) {
    return (
      <div className="mb-1" data-kh-dictation-status>
        <RecordingClock since={recordingSince} />
      </div>
    );
  }
  if (!notice && !offerInstall) return null;
  return (
    <div className="mb-1 flex items-center gap-2" data-kh-dictation-status>
      {notice && (
        <StatusLine
          message={notice.text}
          tone={notice.tone === "error" ? "fehler" : "ruhig"}
          onDismiss={phase === "idle" ? dictation.dismiss : undefined}
          className="whitespace-pre-wrap"
        />
      )}
      {offerInstall && (
        <button type="button" className="kh-tonal shrink-0" disabled={phase !== "idle"} onClick={dictation.install}>
          {phase === "installing" ? "Installing…" : DICTATION_TEXTS.install}
        </button>
      )}
    </div>
  );
}
