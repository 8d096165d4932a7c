// What the switch and the gate change: the mode, and the model picked in the
// gate once cloud access is granted.
import { useSettingsStore } from "../stores/settings_store";
import { useUiStore } from "../stores/ui_store";
import { CLOUD_PROVIDER_ID } from "../app/logic/mode_rules";
import { useCreateStore, type CreateState } from "../create/create_store";
import type { CreateKind } from "./gate_catalog";
import { freshPick, useGateStore } from "./gate_store";

// The Create store keeps one cloud pick per kind, by the catalogue's model id
// (a chat model key with its provider prefix would not resolve there).
const CREATE_PICK_FIELD: Record<CreateKind, keyof Pick<CreateState, "cloudImageModel" | "cloudVideoModel" | "cloudOpModel">> = {
  image: "cloudImageModel",
  video: "cloudVideoModel",
  other: "cloudOpModel",
};

export function applyCreatePick(kind: CreateKind, model: string): void {
  useCreateStore.setState({ [CREATE_PICK_FIELD[kind]]: model });
}

export function setAppMode(mode: "local" | "cloud"): void {
  useSettingsStore.getState().updateSettings({ appMode: mode });
}

export function cloudModelKey(id: string): string {
  return id.startsWith(`${CLOUD_PROVIDER_ID}::`) ? id : `${CLOUD_PROVIDER_ID}::${id}`;
}

/** Access arrived while the gate was open: close it, go to cloud and apply a recent pick. */
export function enterCloudFromGate(now: number = Date.now()): void {
  const ui = useUiStore.getState();
  ui.setCloudGateOpen(false);
  setAppMode("cloud");
  const pick = freshPick(useGateStore.getState().pick, now);
  if (!pick) return;
  useGateStore.getState().setPick(null);
  if (pick.category === "chat") {
    ui.setPendingCloudModel(cloudModelKey(pick.model));
    ui.setView("chat");
  } else {
    applyCreatePick(pick.kind, pick.model);
    ui.setView("create");
  }
}

export function stayOnLocal(): void {
  useUiStore.getState().setCloudGateOpen(false);
  setAppMode("local");
}
