// The composer's dictation: the microphone button's state, the take, its
// transcription and the one-time install of speech recognition when it is
// missing. The composer's text is only ever added to, never replaced.
import { useCallback, useEffect, useRef, useState } from "react";
import { useSettingsStore } from "../stores/settings_store";
import { initWhisperCheck, probeSpeechToText, runSpeechInstall, useVoiceStore, voiceErrorText } from "../voice";
import { onAppHidden } from "./app_hidden";
import { DICTATION_TEXTS, transcribeClip } from "./dictation";
import { startTake, type Take } from "./recorder";

export type DictationPhase = "idle" | "checking" | "recording" | "transcribing" | "installing";

export interface DictationNotice {
  text: string;
  tone: "info" | "error";
}

export interface Dictation {
  /** False in cloud mode, where the local speech recognition is not used. */
  shown: boolean;
  phase: DictationPhase;
  /** When the running take started (ms), or null. */
  recordingSince: number | null;
  notice: DictationNotice | null;
  /** Speech recognition is missing: the install is offered. */
  offerInstall: boolean;
  toggle: () => void;
  install: () => void;
  dismiss: () => void;
}

export function useDictation(onText: (text: string) => void): Dictation {
  const cloudMode = useSettingsStore((state) => state.settings.appMode === "cloud");
  const [phase, setPhase] = useState<DictationPhase>("idle");
  const [notice, setNotice] = useState<DictationNotice | null>(null);
  const [offerInstall, setOfferInstall] = useState(false);
  const [recordingSince, setRecordingSince] = useState<number | null>(null);
  const take = useRef<Take | null>(null);
  const textSink = useRef(onText);
  textSink.current = onText;
  const mounted = useRef(true);

  const finishTake = useCallback(async () => {
    const current = take.current;
    if (!current) return;
    take.current = null;
    setRecordingSince(null);
    setPhase("transcribing");
    setNotice({ text: DICTATION_TEXTS.transcribing, tone: "info" });
    const outcome = await transcribeClip(await current.stop());
    if (!mounted.current) return;
    setPhase("idle");
    if (outcome.kind === "text") {
      setNotice(null);
      textSink.current(outcome.text);
    } else if (outcome.kind === "empty") {
      setNotice({ text: DICTATION_TEXTS.noSpeech, tone: "info" });
    } else if (outcome.kind === "not-installed") {
      useVoiceStore.getState().setSttAvailable(false);
      setOfferInstall(true);
      setNotice({ text: DICTATION_TEXTS.notInstalled, tone: "error" });
    } else {
      setNotice({ text: outcome.message, tone: "error" });
    }
  }, []);

  const beginTake = useCallback(async () => {
    setPhase("checking");
    if (!useVoiceStore.getState().sttAvailable) {
      setNotice({ text: DICTATION_TEXTS.checking, tone: "info" });
      const { available } = await probeSpeechToText();
      useVoiceStore.getState().setSttAvailable(available);
      if (!mounted.current) return;
      if (!available) {
        setPhase("idle");
        setOfferInstall(true);
        setNotice({ text: DICTATION_TEXTS.notInstalled, tone: "error" });
        return;
      }
    }
    try {
      const started = await startTake();
      if (!mounted.current) {
        started.cancel();
        return;
      }
      take.current = started;
      setOfferInstall(false);
      setNotice(null);
      setRecordingSince(Date.now());
      setPhase("recording");
    } catch (error) {
      if (!mounted.current) return;
      setPhase("idle");
      setNotice({ text: voiceErrorText(error).message, tone: "error" });
    }
  }, []);

  const toggle = useCallback(() => {
    if (phase === "idle") void beginTake();
    else if (phase === "recording") void finishTake();
  }, [phase, beginTake, finishTake]);

  const install = useCallback(async () => {
    if (phase !== "idle") return;
    setPhase("installing");
    setNotice({ text: DICTATION_TEXTS.installing, tone: "info" });
    const failure = await runSpeechInstall("stt");
    const available = failure ? false : await initWhisperCheck();
    if (!mounted.current) return;
    setPhase("idle");
    if (failure) {
      setNotice({ text: failure, tone: "error" });
    } else if (available) {
      setOfferInstall(false);
      setNotice({ text: DICTATION_TEXTS.installed, tone: "info" });
    } else {
      setNotice({ text: DICTATION_TEXTS.notInstalled, tone: "error" });
    }
  }, [phase]);

  // Hiding the window ends the take as if it had been stopped.
  useEffect(() => onAppHidden(() => void finishTake()), [finishTake]);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      take.current?.cancel();
      take.current = null;
    };
  }, []);

  return {
    shown: !cloudMode,
    phase,
    recordingSince,
    notice,
    offerInstall,
    toggle,
    install: () => void install(),
    dismiss: () => setNotice(null),
  };
}
