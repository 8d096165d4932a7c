// The Create view's one store ("create-store"): mode and lane, model lists,
// every generation value, the inputs, the run state, the gallery with its
// folders and the prompt history. The rules live in ./store; this module
// puts them together and persists the stored subset (version 2).
import { create, type StateCreator, type StoreMutatorIdentifier } from "zustand";
import { persist } from "zustand/middleware";
import { quotaStorage } from "../stores/quota_storage";
import type { CreateState, StoreSet } from "./store/action_types";
import { derivedPatch, droppedUrls } from "./store/derived";
import { initialFields, GALLERY_LIMIT } from "./store/fields";
import { galleryActions } from "./store/gallery_actions";
import { inputActions } from "./store/input_actions";
import { modelActions } from "./store/model_actions";
import { paramActions } from "./store/param_actions";
import {
  CREATE_STORE_KEY,
  CREATE_STORE_VERSION,
  mergeStoredState,
  migrateCreateState,
  persistedSubset,
  type PersistedCreateState,
} from "./store/persistence";
import { runActions } from "./store/run_actions";

export * from "./store/types";
export type { CreateState, CreateActions } from "./store/action_types";
export type { CreateFields } from "./store/fields";
export { CREATE_STORE_KEY, CREATE_STORE_VERSION, GALLERY_LIMIT };
export { FOLDER_LIMIT, PROMPT_HISTORY_LIMIT, REFERENCE_LIMIT } from "./store/fields";
export { deriveIntent, opSlot, macFacts, LOCAL_LANE_OPS, LOCAL_UTILITY_OPS } from "./store/intent";
export {
  MODEL_TYPE_DEFAULTS,
  distilledImageCheckpoint,
  hidreamDefaults,
  imageDefaults,
  imageQualityLadder,
  videoDefaults,
  type QualityLevel,
} from "./store/defaults";
export { folderCounts, folderItems } from "./store/gallery";
export { frameRule, joinVideoShots, runsMultiShot, shotPrompt, snapFrames, wanLengthWarning, SHOT_CUT, WAN_LENGTH_WARNING } from "./store/video_rules";

function revokeAll(urls: readonly string[]): void {
  for (const url of urls) {
    try {
      URL.revokeObjectURL(url);
    } catch {
      // an address this page no longer knows
    }
  }
}

type Derive = <T extends CreateState, Mps extends [StoreMutatorIdentifier, unknown][] = [], Mcs extends [StoreMutatorIdentifier, unknown][] = []>(
  creator: StateCreator<T, Mps, Mcs>,
) => StateCreator<T, Mps, Mcs>;

// Every change, from an action or from setState outside, is followed by the
// store's standing rules.
const withStandingRules: Derive = (creator) => (set, get, api) => {
  const apply = ((partial: unknown, replace?: boolean) => {
    const before = get();
    (set as (p: unknown, r?: boolean) => void)(partial, replace);
    const after = get();
    const extra = derivedPatch(before, after);
    if (extra) (set as (p: unknown) => void)(extra);
    revokeAll(droppedUrls(before, get()));
  }) as typeof set;
  api.setState = apply as typeof api.setState;
  return creator(apply, get, api);
};

export const useCreateStore = create<CreateState>()(
  persist(
    withStandingRules((set, get) => {
      const patch = set as unknown as StoreSet;
      return {
        ...initialFields(),
        ...paramActions(patch, get),
        ...modelActions(patch, get),
        ...inputActions(patch, get),
        ...runActions(patch),
        ...galleryActions(patch, get),
      };
    }),
    {
      name: CREATE_STORE_KEY,
      version: CREATE_STORE_VERSION,
      storage: quotaStorage<PersistedCreateState>(),
      partialize: (state) => persistedSubset(state),
      migrate: (persisted) => migrateCreateState(persisted) as PersistedCreateState,
      merge: (persisted, current) => mergeStoredState(migrateCreateState(persisted), current),
    },
  ),
);

export function resetCreateStoreForTests(): void {
  useCreateStore.setState({ ...initialFields() });
}
