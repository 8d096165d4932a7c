// The "Appearance" section: theme, profile picture and the emoji switch.
import { UserRound } from "lucide-react";
import { useRef, useState } from "react";
import { errorMessage } from "../../cloud/errors";
import { useSettingsStore } from "../../stores/settings_store";
import { SwitchRow } from "../controls";
import { AVATAR_TYPES, avatarDataUrl } from "./avatar_image";

function ThemeButtons() {
  const theme = useSettingsStore((state) => state.settings.theme);
  const choose = (next: "light" | "dark") => useSettingsStore.getState().updateSettings({ theme: next });
  return (
    <div className="flex items-center gap-2">
      <span className="mr-2">Theme</span>
      {(["light", "dark"] as const).map((value) => (
        <button key={value} type="button" className="kh-control" aria-pressed={theme === value} onClick={() => choose(value)}>
          {value === "light" ? "Light" : "Dark"}
        </button>
      ))}
    </div>
  );
}

function ProfilePicture() {
  const avatar = useSettingsStore((state) => state.settings.userAvatarDataUrl);
  const input = useRef<HTMLInputElement>(null);
  const [error, setError] = useState("");
  const pick = async (file: File | undefined) => {
    if (!file) return;
    setError("");
    try {
      const dataUrl = await avatarDataUrl(file);
      useSettingsStore.getState().updateSettings({ userAvatarDataUrl: dataUrl });
    } catch (failure) {
      setError(errorMessage(failure));
    }
  };
  return (
    <div className="space-y-1">
      <span className="block">Profile picture</span>
      <div className="flex items-center gap-3">
        {avatar ? (
          <img src={avatar} alt="Your profile picture" data-kh-avatar className="h-12 w-12 rounded-full object-cover" />
        ) : (
          <span className="flex h-12 w-12 items-center justify-center rounded-full bg-white/10" aria-hidden="true">
            <UserRound size={22} />
          </span>
        )}
        <button type="button" className="kh-control" onClick={() => input.current?.click()}>
          {avatar ? "Change" : "Upload"}
        </button>
        {avatar && (
          <button type="button" className="kh-control" onClick={() => useSettingsStore.getState().updateSettings({ userAvatarDataUrl: "" })}>
            Remove
          </button>
        )}
        <input
          ref={input}
          type="file"
          hidden
          aria-label="Profile picture file"
          accept={AVATAR_TYPES.join(",")}
          onChange={(event) => {
            const file = event.target.files?.[0];
            event.target.value = "";
            void pick(file);
          }}
        />
      </div>
      {error && <p className="text-xs text-red-400">{error}</p>}
    </div>
  );
}

export function AppearanceSection() {
  const emoji = useSettingsStore((state) => state.settings.emojiAutoReplace !== false);
  return (
    <>
      <ThemeButtons />
      <ProfilePicture />
      <SwitchRow
        label="Turn :) into 🙂 while typing"
        on={emoji}
        change={(on) => useSettingsStore.getState().updateSettings({ emojiAutoReplace: on })}
      />
    </>
  );
}
