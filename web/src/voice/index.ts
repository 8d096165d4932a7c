// Voice: the voice settings store and the availability checks.
export { useVoiceStore, DEFAULT_VOICE_SETTINGS, VOICE_STORE_KEY, type VoiceSettings, type VoiceState } from "./voice_store";
export { initWhisperCheck, initTtsCheck, probeSpeechToText, probeReadAloud } from "./voice_checks";
