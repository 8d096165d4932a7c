// Rules that hold after every change of the Create store, whichever action
// made it: the intent, the cloud operation model remembered per slot, the
// studio options of a changed studio model, and the session addresses of
// dropped inputs and results.
import { studioModelForState } from "../../cloud/roles";
import type { CreateFields } from "./fields";
import { deriveIntent, opSlot, type LaneState, type Patch } from "./intent";

type StudioFields = LaneState &
  Pick<CreateFields, "cloudImageModel" | "cloudVideoModel" | "cloudOpModel" | "selectedCharacter" | "characterTab">;

/** The studio model these fields pick for the cloud lane, when it is one. */
export function studioModelOf(state: StudioFields): string | undefined {
  try {
    const character = state.selectedCharacter ? { id: state.selectedCharacter.id, family: state.selectedCharacter.family } : null;
    return studioModelForState(deriveIntent(state), {
      cloudImageModel: state.cloudImageModel,
      cloudVideoModel: state.cloudVideoModel,
      cloudOpModel: state.cloudOpModel,
      character,
      characterTab: state.characterTab,
    });
  } catch {
    return undefined;
  }
}

function studioKey(state: CreateFields): string {
  return studioModelOf(state) ?? "";
}

const LANE_KEYS = [
  "removebg",
  "utilityOp",
  "cloudOp",
  "mode",
  "videoSubMode",
  "imageSubMode",
  "characterTab",
  "cloudImageModel",
  "cloudVideoModel",
  "cloudOpModel",
  "selectedCharacter",
] as const satisfies readonly (keyof CreateFields)[];

const MEDIA_KEYS = ["trainImages", "audioInput", "videoInput", "batchSources", "gallery", "source", "mask", "references", "batchRun"] as const;

function laneChanged(before: CreateFields, after: CreateFields): boolean {
  return LANE_KEYS.some((key) => !Object.is(before[key], after[key]));
}

/** The fix-ups that follow a change from `before` to `after`, or null when none. */
export function derivedPatch(before: CreateFields, after: CreateFields): Patch | null {
  if (!laneChanged(before, after)) return null;
  const patch: Patch = {};
  const intent = deriveIntent(after);
  if (intent !== after.intent) patch.intent = intent;
  let next = after;
  const slot = opSlot(after);
  if (slot !== opSlot(before)) {
    const remembered = after.cloudOpPicks[slot] ?? "";
    if (remembered !== after.cloudOpModel) {
      patch.cloudOpModel = remembered;
      next = { ...after, cloudOpModel: remembered };
    }
  } else if (after.cloudOpModel !== before.cloudOpModel) {
    patch.cloudOpPicks = { ...after.cloudOpPicks, [slot]: after.cloudOpModel };
  }
  if (studioKey(before) !== studioKey(next) && Object.keys(next.cloudStudioOptions).length) patch.cloudStudioOptions = {};
  return Object.keys(patch).length ? patch : null;
}

function heldUrls(state: CreateFields): { owned: Set<string>; all: Set<string> } {
  const owned = new Set<string>();
  const all = new Set<string>();
  const own = (url: unknown) => {
    if (typeof url === "string" && url.startsWith("blob:")) owned.add(url);
  };
  for (const image of state.trainImages) own(image.url);
  for (const input of state.batchSources) own(input.url);
  own(state.audioInput?.url);
  own(state.videoInput?.url);
  for (const item of state.gallery) own(item.dataUrl);
  for (const url of owned) all.add(url);
  for (const url of [state.source?.url, state.mask?.url, ...state.references.map((r) => r.url), ...(state.batchRun?.thumbs ?? [])]) {
    if (typeof url === "string") all.add(url);
  }
  return { owned, all };
}

/** Session addresses of media inputs and results that the change dropped and nothing still holds. */
export function droppedUrls(before: CreateFields, after: CreateFields): string[] {
  if (MEDIA_KEYS.every((key) => Object.is(before[key], after[key]))) return [];
  const was = heldUrls(before).owned;
  const still = heldUrls(after).all;
  return [...was].filter((url) => !still.has(url));
}
