// Places in the frame that other features fill: the pet launcher, the cloud
// switch, the downloads menu, the update notifier, the restore banner, the
// sidebar and the chat view. Each registers its component here.
import { create } from "zustand";
import type { ComponentType } from "react";

export type SlotName = "petLauncher" | "cloudSwitch" | "downloadsMenu" | "updateNotifier" | "restoreBanner" | "sidebar" | "chatView" | "overlays" | "releaseNotes";

interface SlotState {
  slots: Partial<Record<SlotName, ComponentType>>;
}

export const useSlotStore = create<SlotState>()(() => ({ slots: {} }));

export function fillSlot(name: SlotName, component: ComponentType | null): void {
  const slots = { ...useSlotStore.getState().slots };
  if (component) slots[name] = component;
  else delete slots[name];
  useSlotStore.setState({ slots });
}

export function Slot({ name }: { name: SlotName }) {
  const Filled = useSlotStore((state) => state.slots[name]);
  return Filled ? <Filled /> : null;
}
