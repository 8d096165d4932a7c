// Voice: the voice settings store, the availability checks, the microphones,
// the local voices and the speech engine installs.
export { useVoiceStore, DEFAULT_VOICE_SETTINGS, VOICE_STORE_KEY, type VoiceSettings, type VoiceState } from "./voice_store";
export { initWhisperCheck, initTtsCheck, probeSpeechToText, probeReadAloud } from "./voice_checks";
export {
  askMicrophoneAndList,
  canUseMicrophone,
  chooseMicrophone,
  listMicrophones,
  onMicrophoneChoice,
  resolveMicrophone,
  type Microphone,
  type MicrophoneResolution,
} from "./microphones";
export { downloadPiperVoice, installedPiperVoices } from "./piper_voices";
export { voiceErrorText } from "./voice_errors";
export { runSpeechInstall, SPEECH_INSTALL_TOO_LONG_TEXT, type SpeechEngine } from "./speech_install";
