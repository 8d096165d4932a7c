// The "Image / Video Generation Timeouts" section: how long a ComfyUI render
// may go without progress.
import { useSettingsStore } from "../../stores/settings_store";
import { DraftNumberField } from "../number_field";
import { IMAGE_TIMEOUT_DEFAULT_MIN, mediaTimeoutMinutes, shownMediaTimeout, VIDEO_TIMEOUT_DEFAULT_MIN } from "./field_rules";

export function MediaTimeoutsSection() {
  const settings = useSettingsStore((state) => state.settings);
  const update = useSettingsStore((state) => state.updateSettings);
  return (
    <>
      <p className="opacity-80">
        Minutes a ComfyUI generation may go without any progress before Velto AI stops it. Raise them when big video models stop while they are
        still loading.
      </p>
      <DraftNumberField
        label="Image timeout (min)"
        value={shownMediaTimeout(settings.imageGenTimeoutMinutes, IMAGE_TIMEOUT_DEFAULT_MIN)}
        min={1}
        max={480}
        step={1}
        commit={(text) => update({ imageGenTimeoutMinutes: mediaTimeoutMinutes(text, IMAGE_TIMEOUT_DEFAULT_MIN) })}
      />
      <DraftNumberField
        label="Video timeout (min)"
        value={shownMediaTimeout(settings.videoGenTimeoutMinutes, VIDEO_TIMEOUT_DEFAULT_MIN)}
        min={1}
        max={480}
        step={1}
        commit={(text) => update({ videoGenTimeoutMinutes: mediaTimeoutMinutes(text, VIDEO_TIMEOUT_DEFAULT_MIN) })}
      />
    </>
  );
}
