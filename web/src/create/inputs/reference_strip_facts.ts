// The facts the reference strip needs from the store and the machine.
import { cloudModelForIntent, extraReferenceSlots, studioModelForState } from "../../cloud/roles";
import type { CreateState } from "../create_store";
import { localEditModelLimit, macEditRoom, macPackGb } from "../mac_lanes/edit_images";
import { isQwenEditModel } from "../workflows/edit_rules";
import type { ReferenceFacts } from "./reference_rules";

export interface MachineFacts {
  mac: boolean;
  /** The Mac's memory, or the graphics card's, in GB; 0 when unknown. */
  memoryGb: number;
}

/** The model's own limit of extra images for this lane and intent. */
export function modelReferenceLimit(state: CreateState): number {
  if (state.intent === "character") {
    // The use tab on the cloud sends the character's photos to a model that takes several.
    if (state.backend !== "cloud" || state.characterTab !== "use") return 0;
    try {
      return extraReferenceSlots(cloudModelForIntent("character", state, state.selectedCharacter?.family ?? null));
    } catch {
      return 0;
    }
  }
  if (state.intent !== "edit" && state.intent !== "animate") return 0;
  if (state.backend === "cloud") {
    const id = studioModelForState(state.intent, { ...state, character: null });
    return id ? extraReferenceSlots(id) : 0;
  }
  if (state.intent !== "edit") return 0;
  return localEditModelLimit(state);
}

export function referenceFacts(state: CreateState, machine: MachineFacts): ReferenceFacts {
  const modelLimit = modelReferenceLimit(state);
  const macEdit = machine.mac && state.backend === "local" && state.intent === "edit";
  const source = state.source ?? { width: state.width, height: state.height };
  const qwenComfy = !machine.mac && state.backend === "local" && state.intent === "edit" && state.imageModelType === "qwenimage1" && isQwenEditModel(state.imageModel);
  return {
    modelLimit,
    macRoom: macEdit && machine.memoryGb > 0 ? macEditRoom(source, macPackGb(state), machine.memoryGb) : null,
    macMemoryGb: machine.memoryGb,
    cloud: state.backend === "cloud",
    intent: state.intent,
    count: state.references.length,
    qwenEditGpuGb: qwenComfy ? machine.memoryGb : null,
  };
}
