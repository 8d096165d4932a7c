// The model picker of the cloud lane: the cloud models of the mode's slot,
// grouped by family, with their price and an adult mark.
import { useShallow } from "zustand/react/shallow";
import { useCloudCatalogStore } from "../../cloud/catalogue/store";
import {
  animatePickerModels,
  editCapableModels,
  modelsForOp,
  opPickerModels,
  studioEntries,
  studioTextToImageIds,
  videoPickerModels,
} from "../../cloud/catalogue/selection";
import { modelCostHint } from "../../cloud/catalogue/prices";
import { INTENT_ROLES, cloudModelForIntent, intentKindOp, intentModels } from "../../cloud/roles";
import { useCreateStore } from "../create_store";
import { groupCloudModels } from "../presentation/model_presentation";

interface PickerModel {
  id: string;
  label: string;
  adult?: boolean;
  tier?: string;
  weights?: string;
  credits?: unknown;
  quote_required?: boolean;
}

/** The cloud models a mode picks from. */
export function cloudSlotModels(intent: string): PickerModel[] {
  if (INTENT_ROLES[intent]) return intentModels(intent);
  switch (intent) {
    case "image":
      return [...modelsForOp("image", "generate"), ...studioEntries(studioTextToImageIds())];
    case "edit":
      return editCapableModels();
    case "video":
      return videoPickerModels();
    case "animate":
      return animatePickerModels();
    default:
      return opPickerModels(intentKindOp(intent).op);
  }
}

type Slot = "image" | "video" | "op";

export function cloudSlot(intent: string): Slot {
  if (INTENT_ROLES[intent] || !["image", "edit", "video", "animate"].includes(intent)) return "op";
  return intent === "video" || intent === "animate" ? "video" : "image";
}

export function cloudOptionLabel(model: PickerModel, seconds?: number): string {
  const price = modelCostHint(model as never, undefined, seconds);
  return [model.label, price, model.adult ? "18+" : ""].filter(Boolean).join(" · ");
}

export function CloudModelPicker({ intent }: { intent: string }) {
  useCloudCatalogStore((s) => s.models);
  const selection = useCreateStore(useShallow((s) => ({ cloudImageModel: s.cloudImageModel, cloudVideoModel: s.cloudVideoModel, cloudOpModel: s.cloudOpModel })));
  const seconds = useCreateStore((s) => s.musicDuration);
  const models = cloudSlotModels(intent);
  if (models.length === 0) return null;
  const value = cloudModelForIntent(intent, selection);
  const slot = cloudSlot(intent);
  const pick = (id: string) => {
    const store = useCreateStore.getState();
    if (slot === "image") store.setCloudImageModel(id);
    else if (slot === "video") store.setCloudVideoModel(id);
    else store.setCloudOpModel(id);
  };
  const grouped = groupCloudModels(models);
  const groups = [...new Set(grouped.map((entry) => entry.group))];
  return (
    <select aria-label="Cloud model" className="kh-control max-w-[16rem]" value={value} onChange={(event) => pick(event.target.value)}>
      {!models.some((model) => model.id === value) && <option value={value}>{value || "No model"}</option>}
      {groups.map((group) => {
        const options = grouped
          .filter((entry) => entry.group === group)
          .map(({ model }) => (
            <option key={model.id} value={model.id}>
              {cloudOptionLabel(model, intent === "music" ? seconds : undefined)}
            </option>
          ));
        return group ? (
          <optgroup key={group} label={group}>
            {options}
          </optgroup>
        ) : (
          options
        );
      })}
    </select>
  );
}
