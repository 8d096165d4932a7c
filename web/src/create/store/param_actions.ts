// The value setters of the Create store, each bounded by its clamp.
import type { ParamActions, StoreGet, StoreSet } from "./action_types";
import { CLAMPS } from "./clamps";

export function paramActions(set: StoreSet, get: StoreGet): ParamActions {
  return {
    setPrompt: (prompt) => set({ prompt: String(prompt ?? "") }),
    setNegativePrompt: (negativePrompt) => set({ negativePrompt: String(negativePrompt ?? "") }),
    setSampler: (sampler) => set({ sampler }),
    setScheduler: (scheduler) => set({ scheduler }),
    setSteps: (v) => set({ steps: CLAMPS.steps(v) }),
    setHiresSteps: (v) => set({ hiresSteps: CLAMPS.hiresSteps(v) }),
    setCfgScale: (v) => set({ cfgScale: CLAMPS.cfgScale(v) }),
    setSize: (w, h) => set({ width: CLAMPS.side(w), height: CLAMPS.side(h) }),
    setSeed: (v) => set({ seed: CLAMPS.seed(v) }),
    setBatchSize: (v) => set({ batchSize: CLAMPS.batchSize(v) }),
    setFrames: (v) => set({ frames: CLAMPS.frames(v) }),
    setFps: (v) => set({ fps: CLAMPS.fps(v) }),
    setCloudFps: (v) => set({ cloudFps: CLAMPS.fps(v) }),
    setCloudFrames: (v) => set({ cloudFrames: CLAMPS.cloudFrames(v) }),
    setDenoise: (v) => set({ denoise: CLAMPS.denoise(v) }),
    setEditStrength: (v) => set({ editStrength: CLAMPS.editStrength(v) }),
    setHiresFixEnabled: (v) => set({ hiresFixEnabled: CLAMPS.flag(v) }),
    setHiresScale: (v) => set({ hiresScale: CLAMPS.hiresScale(v) }),
    setHiresDenoise: (v) => set({ hiresDenoise: CLAMPS.hiresDenoise(v) }),
    setHiresUpscaleMethod: (hiresUpscaleMethod) => set({ hiresUpscaleMethod }),
    setClipSkip: (v) => set({ clipSkip: CLAMPS.clipSkip(v) }),
    setGrowMaskBy: (v) => set({ growMaskBy: CLAMPS.growMaskBy(v) }),
    setMusicDuration: (v) => set({ musicDuration: CLAMPS.musicDuration(v) }),
    setMusicLyrics: (v) => set({ musicLyrics: CLAMPS.musicLyrics(v) }),
    setTalkingWords: (v) => set({ talkingWords: CLAMPS.talkingWords(v) }),
    setMusicHowtoSeen: (v) => set({ musicHowtoSeen: CLAMPS.flag(v) }),
    setCloudImageCount: (v) => set({ cloudImageCount: CLAMPS.cloudImageCount(v) }),
    setImproveWith: (v) => set({ improveWith: CLAMPS.improveWith(v) }),
    setQwenTextEncoder: (v) => set({ qwenTextEncoder: CLAMPS.qwenTextEncoder(v) }),
    setImprovePrompt: (v) => set({ improvePrompt: CLAMPS.flag(v) }),
    setTransparentBackground: (v) => set({ transparentBackground: CLAMPS.flag(v) }),
    setVideoShotCount: (n) => {
      const extra = CLAMPS.videoShotCount(n) - 1;
      const shots = get().videoShots;
      set({ videoShots: Array.from({ length: extra }, (_, i) => shots[i] ?? "") });
    },
    setVideoShot: (index, text) => {
      const shots = get().videoShots;
      if (!Number.isInteger(index) || index < 0 || index >= shots.length) return;
      set({ videoShots: shots.map((shot, i) => (i === index ? CLAMPS.videoShot(text) : shot)) });
    },
    setTriggerWord: (v) => set({ triggerWord: CLAMPS.triggerWord(v) }),
    setTrainSteps: (v) => set({ trainSteps: CLAMPS.trainSteps(v) }),
    setTrainCaption: (name, text) => {
      const state = get();
      if (!state.trainImages.some((image) => image.name === name)) return;
      const caption = CLAMPS.trainCaption(text);
      const captions = { ...state.trainCaptions };
      if (caption.trim()) captions[name] = caption;
      else delete captions[name];
      set({ trainCaptions: captions });
    },
    setTrainVramPreset: (v) => set({ trainVramPreset: CLAMPS.trainVramPreset(v) }),
    setUpscaleFactor: (v) => set({ upscaleFactor: CLAMPS.upscaleFactor(v) }),
    setTargetResolution: (targetResolution) => set({ targetResolution }),
    setMacUpscaleScale: (v) => {
      if (typeof v === "number" && Number.isFinite(v)) set({ macUpscaleScale: v });
    },
    setSelectedVae: (v) => set({ selectedVae: CLAMPS.selectedVae(v) }),
    setShowNegative: (v) => set({ showNegative: CLAMPS.flag(v) }),
    setExpertOpen: (v) => set({ expertOpen: CLAMPS.flag(v) }),
    setVideoBackend: (videoBackend) => set({ videoBackend, videoBackendInitialized: true }),
  };
}
