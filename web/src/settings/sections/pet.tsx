// The "Velto Pet" section: the desktop pet, its roaming and its comments.
import { useSettingsStore } from "../../stores/settings_store";
import { SwitchRow } from "../controls";

export function PetSection() {
  const settings = useSettingsStore((state) => state.settings);
  const update = useSettingsStore((state) => state.updateSettings);
  const enabled = settings.petEnabled !== false;
  const roaming = settings.petRoaming !== false;
  const comments = settings.petComments !== false;
  return (
    <>
      <SwitchRow label="Show Velto Pet" on={enabled} change={() => update({ petEnabled: !enabled })} />
      <p className="text-xs opacity-70">A small companion that sits at the edge of the window and reacts to what happens in the app.</p>
      <SwitchRow
        label="Let Velto break out and roam around the app"
        on={enabled && roaming}
        disabled={!enabled}
        change={() => update({ petRoaming: !roaming })}
      />
      <p className="text-xs opacity-70">Now and then Velto leaves its corner and wanders across the window.</p>
      <SwitchRow
        label="Let Velto comment on my chats"
        on={enabled && comments}
        disabled={!enabled}
        change={() => update({ petComments: !comments })}
      />
      <p className="text-xs opacity-70">Now and then a short remark about the conversation appears in a speech bubble.</p>
    </>
  );
}
