// The Create row of the chat's Plugins menu: a switch for the setting, held
// off with the reason when the chat's model cannot use Create. Shown only in
// cloud mode with cloud access.
import { useModelStore } from "../../models/model_store";
import { useCloudAccountStore } from "../../stores/cloud_account_store";
import { useSettingsStore } from "../../stores/settings_store";
import { createAvailabilityFor } from "./create_state";

export const CREATE_ROW_TEXTS = {
  name: "Create",
  what: "images, clips, music and voice",
  title: "Create: the model can order images, clips, music and voice for you; nothing runs before you approve the order",
} as const;

export function CreatePluginRow() {
  const enabled = useSettingsStore((s) => s.settings.createEnabled === true);
  const update = useSettingsStore((s) => s.updateSettings);
  // Re-read when the mode, the account or the model changes.
  useSettingsStore((s) => s.settings.appMode);
  useCloudAccountStore((s) => s.status);
  useCloudAccountStore((s) => s.accessGranted);
  useModelStore((s) => s.models);
  const activeModel = useModelStore((s) => s.activeModel);
  const availability = createAvailabilityFor(activeModel);
  if (!availability.shown) return null;
  const reason = availability.available ? null : availability.reason;
  const checked = enabled && !reason;
  return (
    <div className="flex flex-col gap-1 px-3 py-2" data-testid="create-plugin-row">
      <div className="flex items-center justify-between gap-3">
        <div>
          <span className="font-medium">{CREATE_ROW_TEXTS.name}</span> <span className="text-xs opacity-70">{CREATE_ROW_TEXTS.what}</span>
        </div>
        <button
          type="button"
          role="switch"
          aria-checked={checked}
          aria-label={CREATE_ROW_TEXTS.name}
          title={reason ?? CREATE_ROW_TEXTS.title}
          disabled={reason !== null}
          onClick={() => update({ createEnabled: !enabled })}
          className={`h-5 w-9 rounded-full transition-colors disabled:opacity-50 ${checked ? "bg-blue-600" : "bg-gray-400"}`}
        >
          <span className={`block h-4 w-4 rounded-full bg-white transition-transform ${checked ? "translate-x-4" : "translate-x-0.5"}`} />
        </button>
      </div>
      {reason && <p className="text-xs opacity-80">{reason}</p>}
    </div>
  );
}
