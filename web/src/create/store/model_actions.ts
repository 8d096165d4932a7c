// The model, mode, lane, LoRA and character actions of the Create store.
import { isMacOS } from "../../bridge/shell";
import { classifyModel } from "../../comfy/models/types";
import { characterLoraFile } from "../../characters/character_files";
import type { CreateState, ModelActions, StoreGet, StorePatch, StoreSet } from "./action_types";
import { CLAMPS } from "./clamps";
import { MODEL_TYPE_DEFAULTS, imageDefaults, imageQualityLadder, typeRow, videoDefaults } from "./defaults";
import {
  INTENTS,
  backendPatch,
  deriveIntent,
  entryEdits,
  inImageLane,
  intentPatch,
  macEditSizePatch,
  restoredImageValues,
  samplingPatch,
  takesStartImage,
  videoDefaultsPatch,
  videoKindOf,
} from "./intent";
import type { Intent, ModelListEntry } from "./types";

/** 1 for a few-step turbo LoRA ("…turbo…8steps"), else 0.8. */
export function defaultLoraStrength(name: string): number {
  return /turbo.*?\d+\s*[-_ ]?\s*steps?(?![a-z])/i.test(name) ? 1 : 0.8;
}

function isLocalCharacter(state: CreateState): boolean {
  return characterLoraFile(state.selectedCharacter) !== null;
}

function baseName(path: string): string {
  return path.split(/[\\/]/).pop() ?? path;
}

export function modelActions(set: StoreSet, get: StoreGet): ModelActions {
  const withMacEditSize = (patch: StorePatch) => {
    const before = get();
    const after = { ...before, ...patch };
    return { ...patch, ...macEditSizePatch(before, after) };
  };

  return {
    setMode: (mode) => {
      const state = get();
      const patch: StorePatch = { mode };
      const next = { ...state, mode };
      if (mode === "video" && state.videoModel) Object.assign(patch, videoDefaultsPatch(next, videoKindOf(next)));
      if (mode === "image" && state.imageModel) {
        Object.assign(patch, inImageLane(state) ? samplingPatch(imageDefaults(state.imageModel, state.imageModelType), false) : restoredImageValues(state));
        if (inImageLane(next)) patch.imageLaneKept = null;
      }
      set(patch);
    },
    setImageModel: (name, type) => {
      const state = get();
      const d = imageDefaults(name, type);
      // Off the image lane the new model's values wait in the kept record for the way back.
      if (!inImageLane(state)) {
        const kept = { model: name, steps: d.steps, cfgScale: d.cfg, sampler: d.sampler, scheduler: d.scheduler, width: d.width, height: d.height };
        set({ imageModel: name, imageModelType: type, imageLaneKept: kept });
        return;
      }
      set(withMacEditSize({ imageModel: name, imageModelType: type, ...samplingPatch(d, false) }));
    },
    setVideoModel: (name) => {
      const state = get();
      const next = { ...state, videoModel: name };
      // The video defaults only replace the values on a video lane; elsewhere they would overwrite the image values.
      set(state.mode === "video" ? { videoModel: name, ...videoDefaultsPatch(next, videoKindOf(next)) } : { videoModel: name });
    },
    setImageQuality: (level) => {
      const state = get();
      const rung = imageQualityLadder(state.imageModel, state.imageModelType, state.backend)[level];
      if (!rung) return;
      set(rung.cfg === undefined ? { steps: rung.steps } : { steps: rung.steps, cfgScale: rung.cfg });
    },
    setLocalOpModel: (name) => {
      const state = get();
      const entry = state.motionModelList.find((e) => e.name === name && e.mlxVideo);
      if (entry) {
        set({ localOpModel: name, ...samplingPatch(videoDefaults(name, "motion", entry)) });
        return;
      }
      const type = classifyModel(name);
      set(type !== "unknown" && MODEL_TYPE_DEFAULTS[type] ? { localOpModel: name, ...samplingPatch(typeRow(type)) } : { localOpModel: name });
    },
    setIntent: (intent) => {
      if (!INTENTS.includes(intent as Intent)) return;
      set(intentPatch(get(), intent as Intent));
    },
    setBackend: (backend) => {
      if (backend !== "local" && backend !== "cloud") return;
      set(backendPatch(get(), backend));
    },
    resetParamsToModelDefaults: () => {
      const state = get();
      const video = state.mode === "video";
      let patch: StorePatch = video
        ? videoDefaultsPatch(state, videoKindOf(state))
        : samplingPatch(imageDefaults(state.imageModel, state.imageModelType));
      if (state.backend === "local") {
        const op = state.cloudOp;
        if (op === "lipsync") patch = { ...patch, ...samplingPatch(typeRow("wans2v")) };
        if (op === "music") {
          const { width: _w, height: _h, ...ace } = samplingPatch(typeRow("ace"), false);
          patch = { ...patch, ...ace };
        }
        if (op === "motion") {
          const entry = state.motionModelList.find((e) => e.name === state.localOpModel && e.mlxVideo);
          patch = { ...patch, ...samplingPatch(entry && isMacOS() ? videoDefaults(entry.name, "motion", entry) : typeRow("wananimate")) };
        }
      }
      patch = {
        ...patch,
        hiresFixEnabled: false,
        hiresScale: 1.5,
        hiresDenoise: 0.5,
        hiresSteps: 12,
        hiresUpscaleMethod: "nearest-exact",
        selectedLoras: [],
      };
      if (isLocalCharacter(state)) patch.selectedCharacter = null;
      set(withMacEditSize(patch));
    },
    setImageModelList: (list) => {
      const state = get();
      const patch: StorePatch = { imageModelList: list };
      const plainEdit = state.imageSubMode === "img2img" && !state.removebg && !state.utilityOp && !state.cloudOp;
      if (isMacOS() && state.backend === "local" && plainEdit && !list.some(entryEdits)) patch.imageSubMode = "text2img";
      set(patch);
    },
    setVideoModelList: (list) => {
      const state = get();
      const patch: StorePatch = { videoModelList: list };
      if (isMacOS() && state.backend === "local") {
        const startImage = list.some(takesStartImage);
        if (state.cloudOp === "extend" && !startImage) Object.assign(patch, { cloudOp: null, extendSource: null, source: null, videoSubMode: "t2v" });
        else if (state.cloudOp === "motion" && !list.some((e: ModelListEntry) => e.mlxVideo?.motion === true)) patch.cloudOp = null;
        else if (!state.cloudOp && state.mode === "video" && state.videoSubMode === "i2v" && !startImage) patch.videoSubMode = "t2v";
      }
      set(patch);
    },
    setAudioModelList: (audioModelList) => set({ audioModelList }),
    setLipsyncModelList: (lipsyncModelList) => set({ lipsyncModelList }),
    setMotionModelList: (motionModelList) => set({ motionModelList }),
    setUpscaleModelList: (upscaleModelList) => set({ upscaleModelList }),
    setTextEncoderList: (textEncoderList) => set({ textEncoderList }),
    setMlxEnhancerList: (mlxEnhancerList) => set({ mlxEnhancerList }),
    setMlxUpscale: (v) => {
      const state = get();
      const mlxUpscale = v === true;
      if (!mlxUpscale && isMacOS() && state.backend === "local" && deriveIntent(state) === "upscale") {
        set({ mlxUpscale, ...intentPatch({ ...state, mlxUpscale }, "image") });
        return;
      }
      set({ mlxUpscale });
    },
    setComfyRunning: (v) => {
      const state = get();
      const comfyRunning = v === true;
      if (comfyRunning && !state.comfyRunning) {
        const gallery = state.gallery.map((item) =>
          item.unavailable && item.unavailableReason !== "gone" && !item.jobId && !item.localPath
            ? { ...item, unavailable: false, unavailableReason: undefined, reloadKey: (item.reloadKey ?? 0) + 1 }
            : item,
        );
        set({ comfyRunning, gallery });
        return;
      }
      set({ comfyRunning });
    },
    setCaps: (caps) => set((s) => ({ caps: { ...s.caps, ...caps } })),
    setCloudImageModel: (cloudImageModel) => set({ cloudImageModel }),
    setCloudVideoModel: (cloudVideoModel) => set({ cloudVideoModel }),
    setCloudOpModel: (cloudOpModel) => set({ cloudOpModel }),
    setCloudStudioOptions: (options) => set({ cloudStudioOptions: options && typeof options === "object" ? { ...options } : {} }),
    setCloudStudioCredits: (credits) => set({ cloudStudioCredits: typeof credits === "number" && Number.isFinite(credits) ? credits : null }),
    toggleLora: (name) => {
      const state = get();
      if (state.selectedLoras.some((l) => l.name === name)) {
        set({ selectedLoras: state.selectedLoras.filter((l) => l.name !== name) });
        return;
      }
      const strength = state.loraStrengths[name] ?? defaultLoraStrength(name);
      set({ selectedLoras: [...state.selectedLoras, { name, strength }] });
    },
    clearLoras: () => {
      const state = get();
      set(isLocalCharacter(state) ? { selectedLoras: [], selectedCharacter: null } : { selectedLoras: [] });
    },
    keepListedLoras: (names) => {
      const state = get();
      const listed = new Set(names);
      const listedBase = new Set(names.map(baseName));
      const selectedLoras = state.selectedLoras.filter((l) => listed.has(l.name));
      const loraStrengths = Object.fromEntries(Object.entries(state.loraStrengths).filter(([name]) => listed.has(name)));
      const file = characterLoraFile(state.selectedCharacter);
      const dropCharacter = file !== null && !listed.has(file) && !listedBase.has(baseName(file));
      const patch: StorePatch = {};
      if (selectedLoras.length !== state.selectedLoras.length) patch.selectedLoras = selectedLoras;
      if (Object.keys(loraStrengths).length !== Object.keys(state.loraStrengths).length) patch.loraStrengths = loraStrengths;
      if (dropCharacter) patch.selectedCharacter = null;
      if (Object.keys(patch).length) set(patch);
    },
    setLoraStrengthFor: (name, v) => {
      const strength = CLAMPS.loraStrength(v);
      if (strength === null) return;
      set((s) => ({
        selectedLoras: s.selectedLoras.map((l) => (l.name === name ? { ...l, strength } : l)),
        loraStrengths: { ...s.loraStrengths, [name]: strength },
      }));
    },
    setSelectedCharacter: (selectedCharacter) => set({ selectedCharacter }),
    setCharacterTab: (tab) => set({ characterTab: tab === "use" ? "use" : "train" }),
    bumpCharactersVersion: () => set((s) => ({ charactersVersion: s.charactersVersion + 1 })),
    setLoraListKey: (names) => {
      const key = names.join("\n");
      if (key !== get().loraListKey) set({ loraListKey: key });
    },
  };
}
