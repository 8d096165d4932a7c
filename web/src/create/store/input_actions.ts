// The input actions of the Create store: source, mask, references, media
// inputs and training photos.
import type { InputActions, StoreGet, StoreSet } from "./action_types";
import { REFERENCE_LIMIT } from "./fields";

const TRAIN_LIMIT = { cloud: 30, local: 100 } as const;

export function inputActions(set: StoreSet, get: StoreGet): InputActions {
  return {
    setSource: (img) =>
      set(img ? { source: img, sourceSetAt: Date.now() } : { source: null, sourceSetAt: 0, batchSources: [], mask: null, references: [] }),
    addReference: (img) => set((s) => ({ references: [...s.references, img].slice(0, REFERENCE_LIMIT) })),
    removeReference: (index) => set((s) => ({ references: s.references.filter((_, i) => i !== index) })),
    setReferences: (list) => set({ references: (Array.isArray(list) ? list : []).slice(0, REFERENCE_LIMIT) }),
    setMask: (mask) => set({ mask }),
    setBatchSources: (list) => set({ batchSources: Array.isArray(list) ? list : [] }),
    setBatchRun: (batchRun) => set({ batchRun }),
    setAudioInput: (audioInput) => set(audioInput ? { audioInput, voiceFromJob: null } : { audioInput }),
    setVoiceFromJob: (voiceFromJob) => set(voiceFromJob ? { voiceFromJob, audioInput: null } : { voiceFromJob }),
    setVideoInput: (videoInput) => set({ videoInput }),
    setExtendSource: (extendSource) => set({ extendSource }),
    addTrainImages: (list) => {
      const state = get();
      const limit = TRAIN_LIMIT[state.backend];
      const names = new Set(state.trainImages.map((image) => image.name));
      const added = [];
      for (const image of list) {
        if (state.trainImages.length + added.length >= limit) break;
        if (names.has(image.name)) continue;
        names.add(image.name);
        added.push(image);
      }
      if (added.length) set({ trainImages: [...state.trainImages, ...added] });
    },
    removeTrainImage: (name) => {
      const state = get();
      if (!state.trainImages.some((image) => image.name === name)) return;
      const { [name]: _dropped, ...trainCaptions } = state.trainCaptions;
      set({ trainImages: state.trainImages.filter((image) => image.name !== name), trainCaptions });
    },
    clearTrainImages: () => set({ trainImages: [], trainCaptions: {} }),
  };
}
