// The "Speech" section: dictation and read-aloud, in the cloud or with the
// local engines, the microphone and the voice.
import { SITE_BASE_URL } from "../../site/site_config";
import { useSettingsStore } from "../../stores/settings_store";
import { useVoiceStore } from "../../voice";
import { HelpLine, SwitchRow } from "../controls";
import { EngineLine } from "./speech/EngineLine";
import { LocalVoicePicker } from "./speech/LocalVoicePicker";
import { MicrophoneBlock } from "./speech/MicrophoneBlock";
import { useSpeechEngines } from "./speech/use_speech_engines";
import { CLOUD_VOICES } from "./speech/voice_lists";
import { INPUT_CLASS } from "./storage/FolderField";

const SITE_NAME = SITE_BASE_URL.replace(/^https?:\/\//, "");
const ANTIVIRUS_TEXT = " If an antivirus quarantined Piper, whitelist it or reinstall the voice below.";

function ReadAloudSwitches() {
  const ttsEnabled = useVoiceStore((state) => state.ttsEnabled);
  const autoReadAloud = useVoiceStore((state) => state.autoReadAloud);
  const update = useVoiceStore((state) => state.updateVoiceSettings);
  return (
    <>
      <SwitchRow label="Enable read-aloud" on={ttsEnabled} change={(on) => update({ ttsEnabled: on })} />
      {ttsEnabled && <SwitchRow label="Auto-read new responses" on={autoReadAloud} change={(on) => update({ autoReadAloud: on })} />}
    </>
  );
}

function CloudSpeech() {
  const voice = useVoiceStore((state) => state.cloudTtsVoice);
  const update = useVoiceStore((state) => state.updateVoiceSettings);
  return (
    <>
      <p className="opacity-80">
        Dictation and read-aloud run on Velto Cloud ({SITE_NAME}): hosted Whisper speech-to-text and MiniMax text-to-speech, metered against your
        Velta-Cores. Nothing to install on this computer.
      </p>
      <MicrophoneBlock usage="Used for dictation in chat." />
      <ReadAloudSwitches />
      <label className="flex items-center justify-between gap-3">
        <span>Voice</span>
        <select className={`${INPUT_CLASS} max-w-xs`} aria-label="Voice" value={voice} onChange={(event) => update({ cloudTtsVoice: event.target.value })}>
          {CLOUD_VOICES.map((option) => (
            <option key={option.id} value={option.id}>
              {option.label}
            </option>
          ))}
        </select>
      </label>
    </>
  );
}

function ExternalEngineFields() {
  const url = useVoiceStore((state) => state.externalTtsUrl);
  const voice = useVoiceStore((state) => state.externalTtsVoice);
  const update = useVoiceStore((state) => state.updateVoiceSettings);
  return (
    <div className="space-y-2">
      <input
        className={INPUT_CLASS}
        aria-label="External speech address"
        placeholder="http://localhost:8880/v1/audio/speech"
        value={url}
        onChange={(event) => update({ externalTtsUrl: event.target.value })}
      />
      <input
        className={INPUT_CLASS}
        aria-label="External speech voice"
        placeholder="voice name (e.g. af_bella, alloy)"
        value={voice}
        onChange={(event) => update({ externalTtsVoice: event.target.value })}
      />
      <p className="text-xs opacity-70">
        Any OpenAI-compatible TTS endpoint (e.g. Kokoro-FastAPI). Used for read-aloud instead of Piper. Stays on your machine when the endpoint is local.
      </p>
    </div>
  );
}

function LocalSpeech() {
  const { engines, install, reprobe } = useSpeechEngines();
  const mode = useVoiceStore((state) => state.ttsMode);
  const fallbackReason = useVoiceStore((state) => state.ttsFallbackReason);
  const update = useVoiceStore((state) => state.updateVoiceSettings);
  return (
    <>
      <p className="opacity-80">Voice runs 100% locally, no cloud. Each engine is a one-time local install.</p>
      <EngineLine
        title="Speech-to-Text"
        engine="faster-whisper"
        state={engines.stt}
        tooltip="Download + install faster-whisper so the microphone works"
        explanation="Required for the microphone. Installs faster-whisper into Velto AI's Python; first run also downloads a small model."
        onInstall={() => void install("stt")}
      />
      <MicrophoneBlock usage="Used for dictation in chat and for Voice." />
      <EngineLine
        title="Text-to-Speech"
        engine="Piper neural"
        state={engines.tts}
        tooltip="Download + install Piper neural TTS + a voice (~63 MB)"
        explanation="Required for read-aloud. Installs Piper + a neural voice locally (~63 MB)."
        onInstall={() => void install("tts")}
        note={
          mode === "piper" && fallbackReason ? (
            <p className="text-xs text-amber-400">
              {fallbackReason}
              {ANTIVIRUS_TEXT}
            </p>
          ) : null
        }
      />
      <ReadAloudSwitches />
      <LocalVoicePicker probeReadAloud={() => reprobe("tts")} />
      <label className="flex items-center justify-between gap-3">
        <span>Engine</span>
        <select className={`${INPUT_CLASS} max-w-xs`} aria-label="Engine" value={mode} onChange={(event) => update({ ttsMode: event.target.value })}>
          <option value="piper">Piper neural</option>
          <option value="external">External HTTP</option>
        </select>
      </label>
      {mode === "external" && <ExternalEngineFields />}
    </>
  );
}

export function SpeechSection() {
  const cloud = useSettingsStore((state) => state.settings.appMode === "cloud");
  return (
    <>
      <HelpLine topic="dictation" />
      {cloud ? <CloudSpeech /> : <LocalSpeech />}
    </>
  );
}
