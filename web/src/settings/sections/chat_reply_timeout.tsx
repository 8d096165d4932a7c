// The "Chat Reply Timeout" section: how long a chat waits for a local
// backend's first word.
import { clampFirstReplySeconds } from "../../bridge/timing";
import { useSettingsStore } from "../../stores/settings_store";
import { DraftNumberField } from "../number_field";
import { CHAT_REPLY_DEFAULT_SECONDS, chatReplySeconds } from "./field_rules";

export function ChatReplyTimeoutSection() {
  const seconds = useSettingsStore((state) => clampFirstReplySeconds(state.settings.chatFirstReplyTimeoutSeconds));
  const update = useSettingsStore((state) => state.updateSettings);
  const off = seconds === 0;
  return (
    <>
      <p className="opacity-80">
        Seconds a chat waits for the first word of an answer from a local backend before Velto AI gives up. Loading a large model or reading a very
        long prompt can take longer than the default of 10 minutes. Off waits as long as the connection stays open. Stop always ends the wait.
      </p>
      <label className="flex items-center gap-2">
        <input
          type="checkbox"
          checked={off}
          onChange={(event) => update({ chatFirstReplyTimeoutSeconds: event.target.checked ? 0 : CHAT_REPLY_DEFAULT_SECONDS })}
        />
        Off
      </label>
      <DraftNumberField
        label="Chat reply timeout (s)"
        value={off ? "" : seconds}
        placeholder="600"
        disabled={off}
        min={30}
        max={86400}
        step={1}
        commit={(text) => update({ chatFirstReplyTimeoutSeconds: chatReplySeconds(text) })}
      />
    </>
  );
}
