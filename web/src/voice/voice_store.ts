// The voice settings ("velto-ai-voice") and, in memory, whether speech
// recognition and read-aloud are available on this machine.
import { create } from "zustand";
import { persist } from "zustand/middleware";
import { quotaStorage } from "../stores/quota_storage";

export const VOICE_STORE_KEY = "velto-ai-voice";

export interface VoiceSettings {
  sttEnabled: boolean;
  ttsEnabled: boolean;
  autoReadAloud: boolean;
  piperVoice: string;
  ttsVoice: string;
  ttsRate: number;
  ttsPitch: number;
  ttsMode: string;
  externalTtsUrl: string;
  externalTtsVoice: string;
  cloudTtsVoice: string;
  micId: string;
  micLabel: string;
}

export const DEFAULT_VOICE_SETTINGS: Readonly<VoiceSettings> = Object.freeze({
  sttEnabled: false,
  ttsEnabled: false,
  autoReadAloud: false,
  piperVoice: "en_US-lessac-medium",
  ttsVoice: "",
  ttsRate: 1,
  ttsPitch: 1,
  ttsMode: "piper",
  externalTtsUrl: "",
  externalTtsVoice: "",
  cloudTtsVoice: "Wise_Woman",
  micId: "",
  micLabel: "",
});

export interface VoiceState extends VoiceSettings {
  sttAvailable: boolean;
  ttsAvailable: boolean;
  ttsFallbackReason: string | null;
  updateVoiceSettings: (patch: Partial<VoiceSettings>) => void;
  setPiperVoice: (voice: string) => void;
  setSttAvailable: (available: boolean) => void;
  setTtsAvailable: (available: boolean, reason?: string | null) => void;
  resetVoiceDefaults: () => void;
}

const SETTING_KEYS = Object.keys(DEFAULT_VOICE_SETTINGS) as (keyof VoiceSettings)[];

export const useVoiceStore = create<VoiceState>()(
  persist(
    (set) => ({
      ...DEFAULT_VOICE_SETTINGS,
      sttAvailable: false,
      ttsAvailable: false,
      ttsFallbackReason: null,
      updateVoiceSettings: (patch) => {
        const next: Partial<VoiceSettings> = {};
        for (const key of SETTING_KEYS) if (key in patch) (next as Record<string, unknown>)[key] = patch[key];
        set(next);
      },
      setPiperVoice: (voice) => set({ piperVoice: voice }),
      setSttAvailable: (available) => set({ sttAvailable: available }),
      setTtsAvailable: (available, reason = null) => set({ ttsAvailable: available, ttsFallbackReason: available ? null : reason }),
      resetVoiceDefaults: () => set({ ...DEFAULT_VOICE_SETTINGS }),
    }),
    {
      name: VOICE_STORE_KEY,
      version: 0,
      storage: quotaStorage<VoiceSettings>(),
      partialize: (state): VoiceSettings => {
        const kept = {} as Record<string, unknown>;
        for (const key of SETTING_KEYS) kept[key] = state[key];
        return kept as unknown as VoiceSettings;
      },
      merge: (persisted, current) => {
        const stored = (persisted && typeof persisted === "object" ? persisted : {}) as Record<string, unknown>;
        const merged = { ...current };
        for (const key of SETTING_KEYS) {
          const value = stored[key];
          if (typeof value === typeof DEFAULT_VOICE_SETTINGS[key]) (merged as Record<string, unknown>)[key] = value;
        }
        return merged;
      },
    },
  ),
);
