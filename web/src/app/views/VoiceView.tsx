// The Voice view: sets up the voice loop, starts and stops it, picks its
// voice, and shows its state, its last error and its log.
import { Loader2 } from "lucide-react";
import { useState } from "react";
import { StatusDot, StatusLine, type DotTone } from "../../ui/StatusLine";
import { useVoiceLoop, type VoiceLoop } from "../../voice_ui/use_voice_loop";
import {
  setupNeedsText,
  setupProgressText,
  stateLine,
  voiceOptionLabel,
  VOICE_VIEW_TEXTS as T,
  type SidecarState,
} from "../../voice_ui/voice_loop";

const BUTTON = "kh-tonal shrink-0 disabled:opacity-40";
const DOT: Record<SidecarState, DotTone> = { stopped: "aus", starting: "aus", ready: "an", failed: "kaputt" };

function SetupBlock({ loop }: { loop: VoiceLoop }) {
  const { requirements, setup, busy } = loop;
  const running = setup?.status === "running" || loop.status?.installing === true;
  const needs = requirements ? setupNeedsText(requirements) : null;
  return (
    <section className="space-y-2" aria-label="Setup" data-kh-voice-setup={setup?.status ?? "idle"}>
      {running ? (
        <>
          <p className="flex items-center gap-2 text-sm">
            <Loader2 size={14} className="animate-spin" />
            {setup ? setupProgressText(setup) : "Setting up…"}
          </p>
          {setup?.currentFile && <p className="text-xs opacity-70">{setup.currentFile}</p>}
          <button type="button" className={BUTTON} disabled={busy === "cancel"} onClick={loop.cancelSetup}>
            {T.cancel}
          </button>
        </>
      ) : (
        <>
          <p className="text-sm">{T.notInstalled}</p>
          {needs && <p className="text-xs opacity-70">{needs}</p>}
          {setup?.status === "error" && setup.error && <StatusLine tone="fehler" message={setup.error} className="whitespace-pre-wrap" />}
          {setup?.status === "cancelled" && <StatusLine message={T.cancelled} />}
          <button
            type="button"
            className={BUTTON}
            disabled={busy !== null || requirements?.enoughSpace === false}
            onClick={loop.install}
          >
            {setup?.status === "error" || setup?.status === "cancelled" ? T.setUpAgain : T.setUp}
          </button>
        </>
      )}
    </section>
  );
}

function RunBlock({ loop }: { loop: VoiceLoop }) {
  const { status, requirements, busy } = loop;
  const [confirmRemove, setConfirmRemove] = useState(false);
  if (!status) return null;
  const up = status.state === "ready" || status.state === "starting";
  return (
    <section className="space-y-3" aria-label="Voice loop">
      <div className="flex items-center gap-3">
        <StatusDot tone={DOT[status.state]} />
        <span className="text-sm" data-kh-voice-state={status.state}>
          {stateLine(status)}
        </span>
        {up ? (
          <button type="button" className={BUTTON} disabled={busy !== null} onClick={loop.stop}>
            {busy === "stop" ? "Stopping…" : T.stop}
          </button>
        ) : (
          <button type="button" className={BUTTON} disabled={busy !== null} onClick={loop.start}>
            {busy === "start" ? "Starting…" : T.start}
          </button>
        )}
      </div>
      {status.error && <StatusLine tone="fehler" message={status.error.message || status.error.code} />}
      {requirements && requirements.voices.length > 0 && (
        <label className="flex items-center gap-2 text-sm">
          {T.voice}
          <select
            aria-label={T.voice}
            className="rounded bg-white/5 p-1"
            value={requirements.voice}
            disabled={busy !== null}
            onChange={(event) => loop.setVoice(event.target.value)}
          >
            {requirements.voices.map((voice) => (
              <option key={voice.name} value={voice.name}>
                {voiceOptionLabel(voice)}
              </option>
            ))}
          </select>
        </label>
      )}
      {status.logTail.length > 0 && (
        <details>
          <summary className="cursor-pointer text-xs opacity-70">{T.log}</summary>
          <pre className="mt-1 max-h-64 overflow-auto whitespace-pre-wrap rounded bg-black/30 p-2 text-xs" data-kh-voice-log>
            {status.logTail.join("\n")}
          </pre>
        </details>
      )}
      <button
        type="button"
        className={BUTTON}
        disabled={busy !== null}
        onClick={() => {
          if (!confirmRemove) {
            setConfirmRemove(true);
            return;
          }
          setConfirmRemove(false);
          loop.uninstall();
        }}
        onBlur={() => setConfirmRemove(false)}
      >
        {confirmRemove ? T.confirmRemove : T.remove}
      </button>
    </section>
  );
}

export default function VoiceView() {
  const loop = useVoiceLoop();
  const { status, requirements, readError } = loop;
  const unsupported = requirements && !requirements.supported;
  return (
    <div data-kh-view="VoiceView" className="mx-auto max-w-2xl space-y-4 p-6">
      <header className="space-y-1">
        <h1 className="text-lg font-semibold">{T.title}</h1>
        <p className="text-sm opacity-70">{T.intro}</p>
      </header>
      {readError && (
        <div className="flex items-center gap-2">
          <StatusLine tone="fehler" message={readError} />
          <button type="button" className={BUTTON} onClick={loop.refresh}>
            {T.retry}
          </button>
        </div>
      )}
      {!status && !readError && <Loader2 size={16} className="animate-spin" aria-label="Loading" />}
      {unsupported && <StatusLine tone="fehler" message={requirements.unsupportedReason ?? "The voice loop does not run on this machine."} />}
      {status && !unsupported && (status.installed && !status.installing ? <RunBlock loop={loop} /> : <SetupBlock loop={loop} />)}
      {loop.actionError && loop.actionError !== status?.error?.message && <StatusLine tone="fehler" message={loop.actionError} className="whitespace-pre-wrap" />}
    </div>
  );
}
