// The pet's settings: everything is off when the pet is switched off.
import { useSettingsStore } from "../stores/settings_store";

const settings = () => useSettingsStore.getState().settings as { petEnabled?: boolean; petRoaming?: boolean; petComments?: boolean };

export const petEnabled = () => settings().petEnabled !== false;
export const petRoams = () => petEnabled() && settings().petRoaming !== false;
export const petComments = () => petEnabled() && settings().petComments !== false;
