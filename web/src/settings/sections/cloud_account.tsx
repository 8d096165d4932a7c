// The "Velto Cloud Account" section: the account panel and the switch for
// cloud previews while in local mode.
import { AccountPanel } from "../../cloud/AccountPanel";
import { useSettingsStore } from "../../stores/settings_store";
import { SwitchRow } from "../controls";

export function CloudAccountSection() {
  const teasers = useSettingsStore((state) => state.settings.cloudTeasersEnabled !== false);
  return (
    <>
      <AccountPanel />
      <SwitchRow
        label="Show Cloud features in Local mode"
        on={teasers}
        change={(on) => useSettingsStore.getState().updateSettings({ cloudTeasersEnabled: on })}
      />
      <p className="text-xs opacity-70">
        Cloud previews on Create tools and model lists, plus Try cloud tags on the tools that run both ways. Never blocks a local flow.
      </p>
    </>
  );
}
