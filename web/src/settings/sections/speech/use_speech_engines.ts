// The two local speech engines as the Speech section sees them: probed when
// the section opens, installed one at a time each, probed again afterwards.
import { useCallback, useEffect, useRef, useState } from "react";
import { probeReadAloud, probeSpeechToText, runSpeechInstall, useVoiceStore, type SpeechEngine } from "../../../voice";

export interface EngineState {
  probe: { available: boolean } | null;
  loading: boolean;
  installing: boolean;
  installError: string | null;
}

const INITIAL: EngineState = { probe: null, loading: true, installing: false, installError: null };

/** Probed and not available: the install button shows. */
export function isInstallable(state: EngineState): boolean {
  return state.probe !== null && !state.probe.available;
}

async function probe(engine: SpeechEngine): Promise<boolean> {
  const voice = useVoiceStore.getState();
  if (engine === "stt") {
    const { available } = await probeSpeechToText();
    voice.setSttAvailable(available);
    return available;
  }
  const { available } = await probeReadAloud(voice.piperVoice);
  voice.setTtsAvailable(available, useVoiceStore.getState().ttsFallbackReason);
  return available;
}

export function useSpeechEngines() {
  const [engines, setEngines] = useState<Record<SpeechEngine, EngineState>>({ stt: INITIAL, tts: INITIAL });
  const alive = useRef(true);
  const running = useRef<Record<SpeechEngine, boolean>>({ stt: false, tts: false });

  const patch = useCallback((engine: SpeechEngine, change: Partial<EngineState>) => {
    if (alive.current) setEngines((was) => ({ ...was, [engine]: { ...was[engine], ...change } }));
  }, []);

  const reprobe = useCallback(
    async (engine: SpeechEngine) => {
      patch(engine, { loading: true });
      const available = await probe(engine);
      patch(engine, { probe: { available }, loading: false });
    },
    [patch],
  );

  useEffect(() => {
    alive.current = true;
    void reprobe("stt");
    void reprobe("tts");
    return () => {
      alive.current = false;
    };
  }, [reprobe]);

  const install = useCallback(
    async (engine: SpeechEngine) => {
      if (running.current[engine]) return;
      running.current[engine] = true;
      patch(engine, { installing: true, installError: null });
      try {
        const failure = await runSpeechInstall(engine);
        patch(engine, { installing: false, installError: failure });
      } finally {
        running.current[engine] = false;
      }
      await reprobe(engine);
    },
    [patch, reprobe],
  );

  return { engines, install, reprobe };
}
